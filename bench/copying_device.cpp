#include "bench/memory_device.h"

#include <cstring>

void memory_device::destroy() { delete this; }

uint32_t memory_device::operation_1(uint32_t, void*) { return 0; }

uint32_t memory_device::get_unit_size() { return unit_size_; }

void memory_device::set_unit_size(uint32_t unit_size) { unit_size_ = unit_size; }

bool memory_device::read(uint64_t position, void* buffer, uint32_t count) {
  const uint64_t at = position * unit_size_;
  const uint64_t length = uint64_t(count) * unit_size_;
  if (at > size_ || length > size_ - at) return false;
  std::memcpy(buffer, bytes_ + at, length);
  return true;
}

uint64_t memory_device::size() { return size_; }
