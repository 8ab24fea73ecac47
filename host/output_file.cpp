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

output_file::output_file() : name_("standard output") {
  writer_ = std::thread(&output_file::run_writer, this);
}

output_file::output_file(const std::string& path) : name_(path) {
  int flags = O_WRONLY | kBinary;
  std::string opened = path;
  if (is_regular_or_missing(path)) {
    file_.reset(new partial_file(path));
    flags |= O_CREAT | O_TRUNC;
    opened = file_->path();
  }
  descriptor_ = ::open(opened.c_str(), flags, kCreatedMode);
  if (descriptor_ < 0) throw failure("open", opened);
  owns_descriptor_ = true;
  writer_ = std::thread(&output_file::run_writer, this);
}

output_file::~output_file() {
  stop_writer();
  close_descriptor();
}

void output_file::write(const uint8_t* data, size_t length) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    wait_until(lock, waiting_limit_);
    queued_.push_back(queued_write{data, length});
  }
  changed_.notify_all();
}

void output_file::commit() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    wait_until(lock, 0);
  }
  stop_writer();
  if (!close_descriptor()) throw failure("close", name_);
  // A trailing stretch of zeros was never written: the length makes it.
  if (file_) file_->complete(length_);
}

void output_file::abandon() noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  abandoned_ = true;
  changed_.wait(lock, [this] { return queued_.empty(); });
}

void output_file::run_writer() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queued_.empty() || stopping_; });
    if (stopping_) return;
    const queued_write next = queued_.front();
    // After a failure nothing more is written; the caller hears of it.
    const bool skip = failure_ || abandoned_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      if (!skip) write_now(next.data, next.length);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure) failure_ = failure;
    queued_.pop_front();
    changed_.notify_all();
  }
}

// Waits until at most most_queued writes wait or are in progress, or one has
// failed.
void output_file::wait_until(std::unique_lock<std::mutex>& lock, size_t most_queued) {
  changed_.wait(lock, [this, most_queued] { return queued_.size() <= most_queued || failure_; });
  if (failure_) std::rethrow_exception(failure_);
}

void output_file::stop_writer() {
  if (!writer_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void output_file::write_now(const uint8_t* data, size_t length) {
  if (!file_) {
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

void output_file::write_run(const uint8_t* data, size_t length, uint64_t at) {
  if (length == 0) return;
  if (at != position_ && !seek_to(descriptor_, at)) throw failure("seek in", name_);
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
