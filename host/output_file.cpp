#include "host/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
const int kBinary = O_BINARY;
const int kCreatedMode = S_IREAD | S_IWRITE;
int write_some(int descriptor, const uint8_t* data, size_t length) {
  return _write(descriptor, data, unsigned(length));
}
bool seek_to(int descriptor, uint64_t position) {
  return _lseeki64(descriptor, int64_t(position), SEEK_SET) >= 0;
}
#else
const int kBinary = 0;
const int kCreatedMode = 0666;
ssize_t write_some(int descriptor, const uint8_t* data, size_t length) {
  return ::write(descriptor, data, length);
}
bool seek_to(int descriptor, uint64_t position) {
  return lseek(descriptor, off_t(position), SEEK_SET) >= 0;
}
#endif

// Zeros are looked for in aligned pieces of this size: big enough to be
// worth a hole, small enough to find the zero stretches inside a chunk.
const uint64_t kHoleSize = 64 * 1024;

// Each write call is kept below this, which every system accepts.
const size_t kLargestWrite = 1u << 30;

bool all_zero(const uint8_t* data, size_t length) {
  // The range equals itself shifted by one byte exactly when every byte
  // equals the first.
  return data[0] == 0 && std::memcmp(data, data + 1, length - 1) == 0;
}

bool written_in_place(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::file_status status = std::filesystem::status(path, ignored);
  return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

std::runtime_error failure(const std::string& what, const std::string& name) {
  return std::runtime_error("cannot " + what + " " + name + ": " + std::strerror(errno));
}

}  // namespace

output_file::output_file() : name_("standard output"), descriptor_(1) {
#if defined(_WIN32)
  _setmode(descriptor_, O_BINARY);
#endif
}

output_file::output_file(const std::string& path)
    : name_(path), partial_path_(written_in_place(path) ? "" : path + ".partial") {
  const std::string& opened = partial_path_.empty() ? name_ : partial_path_;
  const int flags = partial_path_.empty() ? O_WRONLY : O_WRONLY | O_CREAT | O_TRUNC;
  descriptor_ = ::open(opened.c_str(), flags | kBinary, kCreatedMode);
  if (descriptor_ < 0) throw failure("create", opened);
  owns_descriptor_ = true;
}

output_file::~output_file() {
  close_descriptor();
  if (!committed_ && !partial_path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(partial_path_, ignored);
  }
}

void output_file::write(const uint8_t* data, size_t length) {
  if (partial_path_.empty()) {
    write_all(data, length);
    length_ += length;
    return;
  }
  // Non-zero pieces are gathered into runs so that each run is one write.
  size_t run_start = 0;
  for (size_t done = 0; done < length;) {
    const size_t piece =
        size_t(std::min<uint64_t>(length - done, kHoleSize - (length_ + done) % kHoleSize));
    if (all_zero(data + done, piece)) {
      write_run(data + run_start, done - run_start, length_ + run_start);
      run_start = done + piece;
    }
    done += piece;
  }
  write_run(data + run_start, length - run_start, length_ + run_start);
  length_ += length;
}

void output_file::commit() {
  if (!close_descriptor()) throw failure("close", name_);
  if (!partial_path_.empty()) {
    // A stretch of zeros at the end was never written: the length makes it.
    std::error_code error;
    std::filesystem::resize_file(partial_path_, length_, error);
    if (!error) std::filesystem::rename(partial_path_, name_, error);
    if (error) throw std::runtime_error("cannot complete " + name_ + ": " + error.message());
  }
  committed_ = true;
}

void output_file::write_run(const uint8_t* data, size_t length, uint64_t at) {
  if (length == 0) return;
  if (at != position_ && !seek_to(descriptor_, at)) throw failure("seek in", partial_path_);
  write_all(data, length);
  position_ = at + length;
}

void output_file::write_all(const uint8_t* data, size_t length) {
  while (length > 0) {
    const auto written = write_some(descriptor_, data, std::min(length, kLargestWrite));
    if (written < 0) {
      if (errno == EINTR) continue;
      throw failure("write", name_);
    }
    data += written;
    length -= size_t(written);
  }
}

bool output_file::close_descriptor() {
  if (!owns_descriptor_) return true;
  owns_descriptor_ = false;
  return ::close(descriptor_) == 0;
}
