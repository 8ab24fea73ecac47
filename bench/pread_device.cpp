#include "bench/pread_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/read_range.h"

pread_device::pread_device(const std::string& path)
    : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  struct stat status;
  if (descriptor_ < 0 || fstat(descriptor_, &status) != 0) {
    const int error = errno;
    if (descriptor_ >= 0) close(descriptor_);
    throw std::runtime_error("cannot open " + path + ": " + std::strerror(error));
  }
  size_ = uint64_t(status.st_size);
}

pread_device::~pread_device() { close(descriptor_); }

void pread_device::destroy() { delete this; }

uint32_t pread_device::operation_1(uint32_t, void*) { return 0; }

uint32_t pread_device::get_unit_size() { return unit_size_; }

void pread_device::set_unit_size(uint32_t unit_size) { unit_size_ = unit_size; }

bool pread_device::read(uint64_t position, void* buffer, uint32_t count) {
  ++reads_;
  read_range range;
  if (!read_range_within(size_, position, count, unit_size_, &range)) return false;
  // One call, as a plain host makes it; a short answer is a failed read.
  return pread(descriptor_, buffer, size_t(range.length), off_t(range.from)) ==
         ssize_t(range.length);
}

uint64_t pread_device::size() { return size_; }
