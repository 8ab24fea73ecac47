#ifndef HOST_DISKS_RANGE_PLAN_H_
#define HOST_DISKS_RANGE_PLAN_H_

#include <cstdint>
#include <vector>

// One read of a plan: the bytes [from, to), a whole number of units of unit
// bytes, from a unit boundary.
struct planned_read {
  uint64_t from;
  uint64_t to;
  uint32_t unit;
  bool operator==(const planned_read& other) const {
    return from == other.from && to == other.to && unit == other.unit;
  }
};

// The units a range is read in: the unit asked for first, then each smaller
// one of 512 and 1 that can fill what the larger leave at the ends.
std::vector<uint32_t> read_units_for(uint32_t unit);

// How cat and the mount read the bytes [from, to) of a disk: as much as
// whole units of the first size allow, the pieces left at either end in the
// next size, and so on down to the last, which must be 1. So no read asks
// for a byte outside the range, and none reaches past a disk's end. The
// reads are given in the order of their bytes; none is empty.
std::vector<planned_read> plan_range(uint64_t from, uint64_t to,
                                     const std::vector<uint32_t>& units);

#endif  // HOST_DISKS_RANGE_PLAN_H_
