#include <cstdio>
#include <set>

#include "host/partitions/table_reading.h"

namespace {

// The MBR's four slots of 16 bytes sit before its last two bytes, 55 AA.
const size_t kSlots = 446;
const size_t kSlotBytes = 16;
const uint8_t kProtective = 0xEE;
// Logical partitions beyond these are taken for a chain that loops.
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

// Each extended boot record holds a logical partition, relative to itself,
// and the next record, relative to the extended partition's start.
void read_logical(table_reading& reading, uint64_t extended_first) {
  std::set<uint64_t> visited;
  uint64_t record = extended_first;
  std::vector<uint8_t> sector;
  for (uint32_t number = 5; number < 5 + kMostLogical; ++number) {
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
    const slot logical = slot_at(sector, 0);
    if (logical.type != 0)
      reading.add(mbr_partition(number, logical.type), record + logical.first, logical.count);
    const slot next = slot_at(sector, 1);
    if (next.type == 0 || next.first == 0) return;
    record = extended_first + next.first;
  }
  reading.note("more than " + std::to_string(kMostLogical) +
               " logical partitions; the rest are not read");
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
  bool extended_seen = false;
  for (size_t index = 0; index < 4; ++index) {
    const slot primary = slot_at(sector, index);
    if (primary.type == 0) continue;
    reading.add(mbr_partition(uint32_t(index + 1), primary.type), primary.first, primary.count);
    if (!is_extended(primary.type)) continue;
    if (extended_seen) {
      reading.note("more than one extended partition; only the first is read");
      continue;
    }
    extended_seen = true;
    read_logical(reading, primary.first);
  }
}
