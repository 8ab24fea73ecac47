#include "bench/copying_device.h"

#include <cstring>

#include "tests/support/read_range.h"

void copying_device::destroy() { delete this; }

uint32_t copying_device::operation_1(uint32_t, void*) { return 0; }

uint32_t copying_device::get_unit_size() { return unit_size_; }

void copying_device::set_unit_size(uint32_t unit_size) { unit_size_ = unit_size; }

bool copying_device::read(uint64_t position, void* buffer, uint32_t count) {
  read_range range;
  if (!read_range_within(size_, position, count, unit_size_, &range)) return false;
  std::memcpy(buffer, bytes_ + range.from, size_t(range.length));
  return true;
}

uint64_t copying_device::size() { return size_; }
