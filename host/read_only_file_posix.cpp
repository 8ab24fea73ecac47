#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/read_only_file.h"

namespace {

std::runtime_error open_failure(const std::string& path, const std::string& reason) {
  return std::runtime_error("cannot open " + path + ": " + reason);
}

// Each read call is kept below this, which every system accepts.
const size_t kLargestRead = 1u << 30;

}  // namespace

read_only_file::read_only_file(const std::string& path) : path_(path) {
  // Non-blocking, so that naming a FIFO fails below instead of waiting for a
  // writer.
  descriptor_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor_ < 0) throw open_failure(path, std::strerror(errno));
  struct stat status;
  if (fstat(descriptor_, &status) != 0) {
    const int error = errno;
    close(descriptor_);
    throw open_failure(path, std::strerror(error));
  }
  if (S_ISREG(status.st_mode)) {
    size_ = uint64_t(status.st_size);
  } else if (S_ISBLK(status.st_mode)) {
    const off_t end = lseek(descriptor_, 0, SEEK_END);
    if (end < 0) {
      const int error = errno;
      close(descriptor_);
      throw open_failure(path, std::strerror(error));
    }
    size_ = uint64_t(end);
  } else {
    close(descriptor_);
    throw open_failure(
        path, S_ISDIR(status.st_mode) ? "is a directory" : "not a regular file or block device");
  }
}

read_only_file::~read_only_file() { close(descriptor_); }

bool read_only_file::read_at(uint64_t offset, uint8_t* buffer, size_t length) const {
  while (length > 0) {
    const ssize_t done =
        pread(descriptor_, buffer, length < kLargestRead ? length : kLargestRead, off_t(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    buffer += done;
    offset += uint64_t(done);
    length -= size_t(done);
  }
  return true;
}
