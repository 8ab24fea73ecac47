#ifndef HOST_OFFERED_DISK_RECORD_H_
#define HOST_OFFERED_DISK_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/input/allocation_map.h"
#include "host/input/input_files.h"
#include "host/input/known_zeros.h"
#include "host/input/zeros_by_region.h"
#include "host/partitions/partition_table.h"
#include "host/platform/made_once.h"
#include "sdk/device.h"

// What a run knows of one virtual disk the module offers: its number, its
// size, the FILE it is read from with that FILE's examination, and, made
// the first time they are asked for and then shared read-only, its
// allocation map, its known zeros and its partition table. Every command,
// the mount and serve take a disk's facts from its record, so that each is
// made once per run (or per server) however many readers (the mount's
// workers, serve's connections) use it. offered_disks makes the records.
class disk_record {
 public:
  // disk is the disk as the run's first opening of the module offers it;
  // input the FILE it reads, or null when the module does not say. Both
  // outlive the record.
  disk_record(size_t number, device& disk, const input_file* input);
  disk_record(const disk_record&) = delete;
  disk_record& operator=(const disk_record&) = delete;

  size_t number() const { return number_; }
  uint64_t size() const { return size_; }
  // The FILE, examined when it was opened; null when the module does not
  // say which file the disk reads.
  const input_file* input() const { return input_; }
  // The disk of the first opening, for a reader on the thread that made
  // the records; readers on other threads borrow openings of their own
  // (parallel_disks).
  device& disk() const { return disk_; }

  // The following may be asked for from several threads at once.

  // Where the disk's bytes come from, as vhdhost reads the FILE's table;
  // null for a disk of no FILE, or where the table cannot be read
  // (map_failure says why).
  std::shared_ptr<const allocation_map> map() const;
  const std::string& map_failure() const;
  // Stretches that read as zeros without asking the module, the holes of
  // the FILE under the disk's bytes among them; none where there is no
  // map. For readers of any part of the disk (the mount, serve): the table
  // read and the FILE's holes looked up a region at a time as readers ask
  // about each (zeros_by_region), for all of them, not through map().
  const zeros_source& zeros() const;
  // The same for the bytes [from, to) of the disk alone, made anew for a
  // reader of those bytes only (cat, hash), which so looks up the FILE's
  // holes there and nowhere else.
  known_zeros zeros_within(uint64_t from, uint64_t to) const;
  // The disk's partition table, read through disk() the first time: ask
  // before the first opening is lent to another thread.
  const partition_table& partitions() const;

 private:
  const size_t number_;
  device& disk_;
  const uint64_t size_;
  const input_file* const input_;

  mutable made_once map_made_;
  mutable std::shared_ptr<const allocation_map> map_;
  mutable std::string map_failure_;
  mutable made_once zeros_made_;
  mutable std::unique_ptr<const zeros_by_region> zeros_;
  mutable made_once table_read_;
  mutable std::optional<partition_table> table_;
};

#endif  // HOST_OFFERED_DISK_RECORD_H_
