#ifndef TESTS_FAKES_READ_RANGE_H_
#define TESTS_FAKES_READ_RANGE_H_

#include <cstdint>

// The bytes a device read of count units at a unit position asks for.
struct read_range {
  uint64_t from = 0;
  uint64_t length = 0;
};

// False when any byte of the read lies past the end of size bytes. The
// position is checked by division first, so that no product can wrap past
// the end.
inline bool read_range_within(uint64_t size, uint64_t position, uint32_t count, uint32_t unit,
                              read_range* range) {
  if (unit != 0 && position > size / unit) return false;
  range->from = position * unit;
  range->length = uint64_t(count) * unit;
  return range->length <= size - range->from;
}

#endif  // TESTS_FAKES_READ_RANGE_H_
