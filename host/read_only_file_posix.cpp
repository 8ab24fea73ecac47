#include <fcntl.h>
#include <sys/mman.h>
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

uint64_t read_only_file::view_alignment() { return uint64_t(sysconf(_SC_PAGESIZE)); }

const uint8_t* read_only_file::map(uint64_t offset, size_t length) const {
  // Populating at once costs one walk over the view instead of a fault for
  // every few pages.
  void* view =
      mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor_, off_t(offset));
  return view == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(view);
}

void read_only_file::unmap(const uint8_t* view, size_t length) const {
  munmap(const_cast<uint8_t*>(view), length);
}
