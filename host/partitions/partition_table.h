#ifndef HOST_PARTITIONS_PARTITION_TABLE_H_
#define HOST_PARTITIONS_PARTITION_TABLE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/device.h"

// One partition as the table gives it, in bytes of the disk. A partition
// that reaches past the disk's end is cut at it.
struct partition {
  // As Linux numbers them: MBR primary slots 1-4, then from 5 the logical
  // partitions of each extended partition's chain in order, only slots with
  // sectors counting; GPT entries by their place in the array, from 1.
  uint32_t number = 0;
  // "mbr" or "gpt".
  std::string scheme;
  // The MBR type byte as "0x83", or the GPT type GUID in capitals.
  std::string type;
  // A short name for a common type ("Linux", "EFI system"); empty otherwise.
  std::string type_name;
  uint64_t start = 0;
  uint64_t length = 0;
  // The GPT entry's name; empty for MBR.
  std::string name;
  // The GPT entry's unique partition GUID in capitals; empty for MBR.
  std::string guid;
  // The GPT entry's attribute bits; 0 for MBR.
  uint64_t attributes = 0;
  // An MBR extended partition, which holds the logical ones.
  bool extended = false;
};

// Bytes of the disk, from start on.
struct disk_area {
  uint64_t start = 0;
  uint64_t length = 0;
};

struct partition_table {
  // "mbr", "gpt", or empty when the disk holds no table.
  std::string scheme;
  // In number order; only those that start within the disk.
  std::vector<partition> partitions;
  // Where the table lies or is damaged, one sentence each: a partition past
  // the disk's end, overlapping partitions, a bad CRC, a header that cannot
  // be read.
  std::vector<std::string> problems;
  // The sectors the table's own records were read from: the MBR, each
  // extended boot record, the GPT headers and their entries, in the order
  // read.
  std::vector<disk_area> areas;
};

// Reads the MBR, its extended partitions' chains and a GPT (the backup
// header when the primary is damaged) through disk, in 512-byte sectors. A
// protective MBR is not listed. Changes the disk's read unit.
partition_table read_partition_table(device& disk);

// The attribute bits sfdisk names, as it names them: "RequiredPartition
// NoBlockIOProtocol LegacyBIOSBootable GUID:48,60"; empty when none is set.
std::string gpt_attribute_names(uint64_t attributes);

// The partition numbered number, or null.
const partition* find_partition(const partition_table& table, uint32_t number);
// A table that is gone would leave the answer dangling.
const partition* find_partition(const partition_table&& table, uint32_t number) = delete;

#endif  // HOST_PARTITIONS_PARTITION_TABLE_H_
