#include "host/sparse_writer.h"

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

// Each write call is kept below this, which every system accepts.
const size_t kLargestWrite = 1u << 30;

// Zeros are looked for in pieces of this size, aligned in the output: big
// enough to be worth a hole, small enough to find the zero stretches inside
// a chunk.
const uint64_t kHoleSize = 64 * 1024;

bool all_zero(const uint8_t* data, size_t length) {
  // The range equals itself shifted by one byte exactly when every byte
  // equals the first.
  return data[0] == 0 && std::memcmp(data, data + 1, length - 1) == 0;
}

bool is_regular_or_missing(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::file_status status = std::filesystem::status(path, ignored);
  return !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
}

std::runtime_error failure(const std::string& what, const std::string& name) {
  return std::runtime_error("cannot " + what + " " + name + ": " + std::strerror(errno));
}

}  // namespace

sparse_writer::sparse_writer() : name_("standard output") {}

sparse_writer::sparse_writer(const std::string& path) : name_(path) {
  int flags = O_WRONLY | kBinary;
  std::string opened = path;
  if (is_regular_or_missing(path)) {
    partial_path_ = path + ".partial";
    flags |= O_CREAT | O_TRUNC;
    opened = partial_path_;
  }
  descriptor_ = ::open(opened.c_str(), flags, kCreatedMode);
  if (descriptor_ < 0) throw failure("open", opened);
  owns_descriptor_ = true;
}

sparse_writer::~sparse_writer() {
  close_descriptor();
  if (!finished_) remove_partial();
}

void sparse_writer::write(const uint8_t* data, size_t length) {
  if (partial_path_.empty()) {
    write_all(data, length);
    length_ += length;
    return;
  }
  // Data pieces are gathered into runs so that each run is one write.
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

void sparse_writer::finish() {
  if (!close_descriptor()) throw failure("close", name_);
  if (!partial_path_.empty()) {
    std::error_code error;
    std::filesystem::resize_file(partial_path_, length_, error);
    if (!error) std::filesystem::rename(partial_path_, name_, error);
    if (error) throw std::runtime_error("cannot complete " + name_ + ": " + error.message());
  }
  finished_ = true;
}

void sparse_writer::write_run(const uint8_t* data, size_t length, uint64_t at) {
  if (length == 0) return;
  if (at != position_ && !seek_to(descriptor_, at)) throw failure("seek in", name_);
  write_all(data, length);
  position_ = at + length;
}

void sparse_writer::write_all(const uint8_t* data, size_t length) {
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

bool sparse_writer::close_descriptor() {
  if (!owns_descriptor_) return true;
  owns_descriptor_ = false;
  return ::close(descriptor_) == 0;
}

void sparse_writer::remove_partial() noexcept {
  if (partial_path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(partial_path_, ignored);
}
