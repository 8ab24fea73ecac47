#include "host/progress_bar.h"

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

const auto kQuietStart = std::chrono::seconds(1);
const auto kRedrawInterval = std::chrono::milliseconds(200);
const int kBarWidth = 30;
const int kLineWidth = 64;

bool standard_error_is_terminal() {
#if defined(_WIN32)
  return _isatty(2) != 0;
#else
  return isatty(2) != 0;
#endif
}

}  // namespace

progress_bar::progress_bar(uint64_t total)
    : total_(total), enabled_(standard_error_is_terminal()), start_(clock::now()) {}

progress_bar::~progress_bar() {
  if (drawn_) std::fprintf(stderr, "\r%*s\r", kLineWidth, "");
}

void progress_bar::update(uint64_t done) {
  if (!enabled_ || total_ == 0) return;
  const clock::time_point now = clock::now();
  if (now - start_ < kQuietStart || (drawn_ && now - drawn_at_ < kRedrawInterval)) return;
  const double fraction = double(done) / double(total_);
  const int filled = int(fraction * kBarWidth);
  const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '.');
  std::fprintf(stderr, "\r[%s] %3d%%  %llu of %llu MiB", bar.c_str(), int(fraction * 100),
               static_cast<unsigned long long>(done >> 20),
               static_cast<unsigned long long>(total_ >> 20));
  std::fflush(stderr);
  drawn_at_ = now;
  drawn_ = true;
}
