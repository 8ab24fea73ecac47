#include <cstdio>
#include <set>

#include "host/partitions/table_reading.h"

namespace {

// The MBR's four slots of 16 bytes sit before its last two bytes, 55 AA.
const size_t kSlots = 446;
const size_t kSlotBytes = 16;
const uint8_t kProtective = 0xEE;
// Far more logical partitions than Linux offers of a disk; the rest are
// taken for a damaged chain.
const uint32_t kMostLogical = 128;

struct slot {
  uint8_t type;
  uint32_t first;
  uint32_t count;
};

slot slot_at(const std::vector<uint8_t>& sector, size_t index) {
  const uint8_t* entry = sector.data() + kSlots + index * kSlotBytes;
  return {entry[4], vhd_format::load_le32(entry + 8), vhd_format::load_le32(entry + 12)};
}

bool is_extended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool has_signature(const std::vector<uint8_t>& sector) {
  return sector[510] == 0x55 && sector[511] == 0xAA;
}

// A file system's boot sector ends in 55 AA too, with code where the slots
// are; a slot's first byte is 0 or 80 (the boot flag) only in a table.
bool has_boot_flags(const std::vector<uint8_t>& sector) {
  for (size_t index = 0; index < 4; ++index) {
    const uint8_t flag = sector[kSlots + index * kSlotBytes];
    if (flag != 0x00 && flag != 0x80) return false;
  }
  return true;
}

std::string type_text(uint8_t type) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", type);
  return text;
}

const char* type_name(uint8_t type) {
  switch (type) {
    case 0x00:
      return "empty";
    case 0x01:
      return "FAT12";
    case 0x04:
    case 0x06:
    case 0x0E:
      return "FAT16";
    case 0x05:
    case 0x0F:
    case 0x85:
      return "extended";
    case 0x07:
      return "NTFS/exFAT";
    case 0x0B:
    case 0x0C:
      return "FAT32";
    case 0x82:
      return "Linux swap";
    case 0x83:
      return "Linux";
    case 0x8E:
      return "Linux LVM";
    case 0xEF:
      return "EFI system";
    case 0xFD:
      return "Linux RAID";
  }
  return "";
}

partition mbr_partition(uint32_t number, uint8_t type) {
  partition found;
  found.number = number;
  found.scheme = "mbr";
  found.type = type_text(type);
  found.type_name = type_name(type);
  found.extended = is_extended(type);
  return found;
}

// Links followed without a logical partition, past which a chain that
// does not loop is taken for one that goes on without end (Linux stops
// there too).
const uint32_t kMostEmptyLinks = 100;

// An extended boot record's slots 3 and 4 often hold stray bytes: Linux
// takes a partition there only when it lies within the record's own room
// and the extended partition.
bool within_record(const slot& logical, uint64_t record, uint64_t room, uint64_t extended_first,
                   uint64_t extended_count) {
  const uint64_t first = record + logical.first;
  return uint64_t(logical.first) + logical.count <= room && first >= extended_first &&
         first + logical.count <= extended_first + extended_count;
}

// The first slot with sectors that is an extended partition: the link to
// the next extended boot record.
bool find_link(const std::vector<uint8_t>& sector, slot& link) {
  for (size_t index = 0; index < 4; ++index) {
    link = slot_at(sector, index);
    if (link.count != 0 && is_extended(link.type)) return true;
  }
  return false;
}

// The chain of extended boot records in one extended partition. Each holds
// its logical partitions relative to itself, and a link to the next record
// relative to the extended partition's start. As Linux reads them: every
// slot with sectors that is not a link is a logical partition, numbered on
// from number, so that an empty slot or a record with only a link takes no
// number; the first slot with sectors that is a link leads on.
void read_logical(table_reading& reading, uint64_t extended_first, uint64_t extended_count,
                  uint32_t& number, std::set<uint64_t>& visited) {
  uint64_t record = extended_first;
  uint64_t room = extended_count;
  std::vector<uint8_t> sector;
  uint32_t records_without_partition = 0;
  for (;;) {
    if (records_without_partition > kMostEmptyLinks) {
      reading.note("more than " + std::to_string(kMostEmptyLinks) +
                   " extended boot records in a row hold no partition; the rest are not read");
      return;
    }
    if (!visited.insert(record).second) {
      reading.note("the chain of logical partitions loops at sector " + std::to_string(record));
      return;
    }
    if (!reading.read_sectors(record, 1, sector)) return;
    if (!has_signature(sector)) {
      reading.note("the extended boot record at sector " + std::to_string(record) +
                   " has no 55 AA signature");
      return;
    }
    ++records_without_partition;
    for (size_t index = 0; index < 4; ++index) {
      const slot logical = slot_at(sector, index);
      if (logical.count == 0 || is_extended(logical.type)) continue;
      if (index >= 2 && !within_record(logical, record, room, extended_first, extended_count))
        continue;
      if (number >= 5 + kMostLogical) {
        reading.note("more than " + std::to_string(kMostLogical) +
                     " logical partitions; the rest are not read");
        return;
      }
      reading.add(mbr_partition(number++, logical.type), record + logical.first, logical.count);
      records_without_partition = 0;
    }
    slot next{};
    if (!find_link(sector, next)) return;
    record = extended_first + next.first;
    room = next.count;
  }
}

}  // namespace

void read_mbr(table_reading& reading) {
  std::vector<uint8_t> sector;
  if (reading.sector_count() == 0 || !reading.read_sectors(0, 1, sector)) return;
  if (!has_signature(sector) || !has_boot_flags(sector)) return;
  for (size_t index = 0; index < 4; ++index)
    if (slot_at(sector, index).type == kProtective) {
      read_gpt(reading);
      return;
    }
  reading.table.scheme = "mbr";
  // As Linux reads it: a slot counts by its sectors, not its type, and
  // every extended partition's chain is read, the logical partitions of a
  // second numbered on from those of the first.
  uint32_t logical_number = 5;
  std::set<uint64_t> visited;
  bool extended_seen = false;
  for (size_t index = 0; index < 4; ++index) {
    const slot primary = slot_at(sector, index);
    if (primary.count == 0) continue;
    const uint32_t number = uint32_t(index + 1);
    reading.add(mbr_partition(number, primary.type), primary.first, primary.count);
    if (!is_extended(primary.type)) continue;
    if (extended_seen)
      reading.note("partition " + std::to_string(number) +
                   " is a second extended partition; its logical partitions are numbered on "
                   "from " +
                   std::to_string(logical_number) +
                   " as Linux numbers them (fdisk reads only the first)");
    extended_seen = true;
    if (primary.first == 0) {
      reading.note("partition " + std::to_string(number) +
                   " is an extended partition at sector 0; its chain is not read");
      continue;
    }
    read_logical(reading, primary.first, primary.count, logical_number, visited);
  }
}
