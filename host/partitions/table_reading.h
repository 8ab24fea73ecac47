#ifndef HOST_PARTITIONS_TABLE_READING_H_
#define HOST_PARTITIONS_TABLE_READING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/coding.h"
#include "format/vhd_constants.h"
#include "host/partitions/partition_table.h"
#include "sdk/device.h"

// What the MBR and GPT readers share: sectors read through the disk, the one
// way a partition is added and the way problems are noted. Their
// little-endian fields are read by format/coding.h. The tables count in the
// disk's sectors, which are the format's.
const uint64_t kSectorBytes = vhd_format::kSectorSize;

class table_reading {
 public:
  explicit table_reading(device& disk);

  uint64_t disk_size() const { return disk_size_; }
  uint64_t sector_count() const { return disk_size_ / kSectorBytes; }
  // count sectors from sector; false, with a problem noted, when they lie
  // past the disk's end or the read fails.
  bool read_sectors(uint64_t sector, uint64_t count, std::vector<uint8_t>& bytes);

  void note(const std::string& problem) { table.problems.push_back(problem); }
  // A problem of one partition: the first few are noted, the rest counted,
  // so that a table of thousands of entries that all lie costs a few lines.
  void note_partition(const std::string& problem);
  // "and N more ..." for the partitions' problems only counted; none when
  // all were noted.
  void note_partitions_counted();
  // Adds a partition of the sectors given, cut at the disk's end; one that
  // starts past it is only noted.
  void add(partition found, uint64_t first_sector, uint64_t sector_count);

  partition_table table;

 private:
  device& disk_;
  const uint64_t disk_size_;
  uint64_t partition_problems_ = 0;
};

// Each fills reading.table, scheme first; read_mbr hands a disk whose MBR
// is protective to read_gpt.
void read_mbr(table_reading& reading);
void read_gpt(table_reading& reading);

#endif  // HOST_PARTITIONS_TABLE_READING_H_
