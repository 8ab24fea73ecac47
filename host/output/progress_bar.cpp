#include "host/output/progress_bar.h"

#include <algorithm>
#include <cstdio>

#include "host/platform/platform.h"

namespace {

const auto kQuietStart = std::chrono::seconds(1);
const auto kRedrawInterval = std::chrono::milliseconds(100);
// Where the terminal cannot tell its width.
const size_t kDefaultWidth = 80;
const size_t kWidestBar = 30;
const size_t kNarrowestBar = 10;

std::string readable_duration(double seconds) {
  const unsigned long total = static_cast<unsigned long>(seconds + 0.5);
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%lu:%02lu", total / 60, total % 60);
  return text;
}

}  // namespace

std::string readable_bytes(uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = double(bytes);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  else
    std::snprintf(text, sizeof text,
                  value < 10    ? "%.2f %s"
                  : value < 100 ? "%.1f %s"
                                : "%.0f %s",
                  value, kUnits[unit]);
  return text;
}

progress_bar::progress_bar(uint64_t total, bool enabled)
    : total_(total),
      enabled_(enabled && total > 0 && platform::standard_error_is_terminal()),
      start_(clock::now()) {}

progress_bar::~progress_bar() { erase(); }

void progress_bar::update(uint64_t done, uint64_t lost) {
  if (!enabled_) return;
  const clock::time_point now = clock::now();
  if (now - start_ < kQuietStart || (drawn_width_ > 0 && now - drawn_at_ < kRedrawInterval)) return;
  // The last column stays free: a line that fills it wraps on some
  // terminals.
  const int columns = platform::terminal_width();
  const size_t width = (columns > 1 ? size_t(columns) : kDefaultWidth) - 1;
  const std::string text =
      line(done, lost, std::chrono::duration<double>(now - start_).count(), width);
  platform::write_text(stderr, "\r" + text + std::string(width - text.size(), ' '));
  std::fflush(stderr);
  drawn_at_ = now;
  drawn_width_ = width;
  platform::write_on_interrupt("\r" + std::string(width, ' ') + "\r");
}

// The fullest line that fits: with a bar where there is room for one, then
// shorter forms of the same figures, giving up the rate and then the time
// left only where nothing else fits.
std::string progress_bar::line(uint64_t done, uint64_t lost, double seconds, size_t width) const {
  const double fraction = double(done) / double(total_);
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", int(fraction * 100));
  const double rate = seconds > 0 ? double(done) / seconds : 0;
  const std::string speed = readable_bytes(uint64_t(rate)) + "/s";
  const std::string left =
      "ETA " + (rate > 0 ? readable_duration(double(total_ - done) / rate) : "--:--");
  const std::string done_text = readable_bytes(done);
  const std::string total_text = readable_bytes(total_);
  // "72.0/256 MiB" where both are in the same unit.
  const size_t unit_at = total_text.find(' ');
  const std::string short_amount =
      done_text.compare(done_text.find(' '), std::string::npos, total_text, unit_at) == 0
          ? done_text.substr(0, done_text.find(' ')) + "/" + total_text
          : done_text + "/" + total_text;

  const std::string lost_text = lost > 0 ? "  " + readable_bytes(lost) + " unreadable" : "";
  const std::string full = std::string(percent) + "  " + done_text + " of " + total_text +
                           lost_text + "  " + speed + "  " + left;
  if (width >= full.size() + 3 + kNarrowestBar) {
    const size_t bar_width = std::min(kWidestBar, width - full.size() - 3);
    const size_t filled = size_t(fraction * double(bar_width));
    return "[" + std::string(filled, '#') + std::string(bar_width - filled, '.') + "] " + full;
  }
  const std::string shorter[] = {
      full,
      std::string(percent) + " " + short_amount + lost_text + " " + speed + " " + left,
      std::string(percent) + " " + short_amount + lost_text + " " + left,
      std::string(percent) + " " + short_amount + " " + left,
      std::string(percent) + " " + left,
  };
  for (const std::string& text : shorter)
    if (text.size() <= width) return text;
  return shorter[3].substr(0, width);
}

void progress_bar::erase() {
  if (drawn_width_ == 0) return;
  platform::write_on_interrupt("");
  platform::write_text(stderr, "\r" + std::string(drawn_width_, ' ') + "\r");
  std::fflush(stderr);
  drawn_width_ = 0;
}
