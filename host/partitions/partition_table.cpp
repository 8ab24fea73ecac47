#include "host/partitions/partition_table.h"

#include <algorithm>

#include "host/disks/disk_range_read.h"
#include "host/disks/range_plan.h"
#include "host/partitions/table_reading.h"

namespace {

std::string named(const partition& each) { return "partition " + std::to_string(each.number); }

// Partitions that share bytes, except an MBR extended partition and the
// logical partitions it holds.
void note_overlaps(table_reading& reading) {
  const std::vector<partition>& all = reading.table.partitions;
  for (size_t first = 0; first < all.size(); ++first) {
    for (size_t second = first + 1; second < all.size(); ++second) {
      const partition& a = all[first];
      const partition& b = all[second];
      const bool container = a.extended && b.number > 4;
      if (container || a.start + a.length <= b.start || b.start + b.length <= a.start) continue;
      reading.note("partitions " + std::to_string(a.number) + " and " + std::to_string(b.number) +
                   " overlap");
    }
  }
}

}  // namespace

uint16_t little16(const uint8_t* bytes) { return uint16_t(bytes[0] | bytes[1] << 8); }
uint32_t little32(const uint8_t* bytes) {
  return little16(bytes) | uint32_t(little16(bytes + 2)) << 16;
}
uint64_t little64(const uint8_t* bytes) {
  return little32(bytes) | uint64_t(little32(bytes + 4)) << 32;
}

table_reading::table_reading(device& disk) : disk_(disk), disk_size_(disk.size()) {}

bool table_reading::read_sectors(uint64_t sector, uint64_t count, std::vector<uint8_t>& bytes) {
  if (sector > sector_count() || count > sector_count() - sector) {
    note("sectors " + std::to_string(sector) + " to " + std::to_string(sector + count - 1) +
         " of the table lie past the disk's end");
    return false;
  }
  bytes.resize(size_t(count * kSectorBytes));
  failed_read failure;
  if (read_disk_range(disk_, read_units_for(uint32_t(kSectorBytes)), sector * kSectorBytes,
                      count * kSectorBytes, bytes.data(), &failure)) {
    table.areas.push_back({sector * kSectorBytes, count * kSectorBytes});
    return true;
  }
  note("reading the table failed at byte " + std::to_string(failure.byte));
  return false;
}

void table_reading::add(partition found, uint64_t first_sector, uint64_t sectors) {
  const std::string name = named(found);
  if (sectors == 0) return;
  if (first_sector >= sector_count()) {
    note(name + " starts at sector " + std::to_string(first_sector) + ", past the disk's end (" +
         std::to_string(sector_count()) + " sectors); not offered");
    return;
  }
  found.start = first_sector * kSectorBytes;
  // Compared in sectors, so that no product wraps for a table's wild values.
  const uint64_t room = disk_size_ - found.start;
  found.length = sectors * kSectorBytes;
  if (sectors > room / kSectorBytes) {
    note(name + " ends past the disk's end (sector " + std::to_string(first_sector + sectors - 1) +
         " of " + std::to_string(sector_count()) + "); cut at it");
    found.length = room;
  }
  table.partitions.push_back(found);
}

partition_table read_partition_table(device& disk) {
  table_reading reading(disk);
  read_mbr(reading);
  std::sort(reading.table.partitions.begin(), reading.table.partitions.end(),
            [](const partition& a, const partition& b) { return a.number < b.number; });
  note_overlaps(reading);
  return reading.table;
}

const partition* find_partition(const partition_table& table, uint32_t number) {
  for (const partition& each : table.partitions)
    if (each.number == number) return &each;
  return nullptr;
}
