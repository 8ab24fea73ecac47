#ifndef HOST_DISKS_DISK_RANGE_READ_H_
#define HOST_DISKS_DISK_RANGE_READ_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/disks/range_plan.h"
#include "host/input/known_zeros.h"
#include "sdk/device.h"

// Where a range read stopped: the first byte and the byte count of the read
// the disk answered false.
struct failed_read {
  uint64_t byte = 0;
  uint64_t bytes = 0;
};

// "IMG: reading disk N failed at byte B: file byte F: REASON", the image file
// and what failed in it as the disk tells them, or "reading disk N failed at
// byte B (L bytes asked for)" where it does not: the one wording of a failed
// read of disk, for cat's error and the mount's report alike. Asks the disk,
// so is called before it is read again.
std::string failed_read_message(device& disk, size_t disk_index, const failed_read& failure);

// Reads the length bytes of disk from offset into buffer as cat does, by
// plan_range over units (see read_units_for), each planned read in one call.
// The range must lie within the disk, and hold fewer than 2^32 of each unit.
// Answers false, and where it stopped in failure, when a read fails.
bool read_disk_range(device& disk, const std::vector<uint32_t>& units, uint64_t offset,
                     uint64_t length, void* buffer, failed_read* failure);

// The same, but the whole first units of the range that lie in known zeros
// are zeroed in buffer, not read: the mount's and the NBD server's reads.
bool read_disk_range(device& disk, const std::vector<uint32_t>& units, const zeros_source& zeros,
                     uint64_t offset, uint64_t length, void* buffer, failed_read* failure);

#endif  // HOST_DISKS_DISK_RANGE_READ_H_
