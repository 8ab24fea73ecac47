#ifndef TESTS_SUPPORT_READ_RANGE_H_
#define TESTS_SUPPORT_READ_RANGE_H_

// The one check of the test devices that a read lies inside the device: the
// host's contract, answered without a product that could wrap. Plain C, so
// that the C hosts use it too.

#include <stdbool.h>
#include <stdint.h>

// The bytes a device read of count units at a unit position asks for.
struct read_range {
  uint64_t from;
  uint64_t length;
};

// False when any byte of the read lies past the end of size bytes. The
// position is checked by division first, so that no product can wrap past
// the end. A unit of 0 asks for nothing, anywhere.
static inline bool read_range_within(uint64_t size, uint64_t position, uint32_t count,
                                     uint32_t unit, struct read_range* range) {
  if (unit != 0 && position > size / unit) return false;
  range->from = position * unit;
  range->length = (uint64_t)count * unit;
  return range->length <= size - range->from;
}

#endif  // TESTS_SUPPORT_READ_RANGE_H_
