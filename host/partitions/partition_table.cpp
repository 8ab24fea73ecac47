#include "host/partitions/partition_table.h"

#include <algorithm>
#include <map>
#include <utility>

#include "host/disks/disk_range_read.h"
#include "host/disks/range_plan.h"
#include "host/partitions/table_reading.h"

namespace {

std::string named(const partition& each) { return "partition " + std::to_string(each.number); }

// Overlaps named one a line up to this many; the rest are counted, so
// that a table of thousands of identical entries costs no more lines than
// a table of two.
const size_t kOverlapsNamed = 4;
// Problems of single partitions (past the disk's end, outside the usable
// sectors) noted one a line up to this many.
const uint64_t kPartitionProblemsNoted = 16;

bool logical(const partition& each) { return each.scheme == "mbr" && each.number > 4; }

bool excused(const partition& a, const partition& b) {
  return (a.extended && logical(b)) || (b.extended && logical(a));
}

// Partitions that share bytes, except an MBR extended partition and the
// logical partitions, which it holds: one sort by start, then a sweep that
// keeps the partitions still open by their end, so that the cost grows
// with the table, not with the pairs in it.
void note_overlaps(table_reading& reading) {
  std::vector<const partition*> by_start;
  for (const partition& each : reading.table.partitions)
    if (each.length != 0) by_start.push_back(&each);
  std::stable_sort(by_start.begin(), by_start.end(),
                   [](const partition* a, const partition* b) { return a->start < b->start; });
  std::multimap<uint64_t, const partition*> open;
  uint64_t open_extended = 0;
  uint64_t open_logical = 0;
  uint64_t overlaps = 0;
  uint64_t named = 0;
  for (const partition* each : by_start) {
    while (!open.empty() && open.begin()->first <= each->start) {
      open_extended -= open.begin()->second->extended;
      open_logical -= logical(*open.begin()->second);
      open.erase(open.begin());
    }
    overlaps +=
        open.size() - (logical(*each) ? open_extended : 0) - (each->extended ? open_logical : 0);
    for (auto other = open.begin(); other != open.end() && named < kOverlapsNamed; ++other) {
      if (excused(*other->second, *each)) continue;
      const uint32_t first = std::min(other->second->number, each->number);
      const uint32_t second = std::max(other->second->number, each->number);
      reading.note("partitions " + std::to_string(first) + " and " + std::to_string(second) +
                   " overlap");
      ++named;
    }
    open.emplace(each->start + each->length, each);
    open_extended += each->extended;
    open_logical += logical(*each);
  }
  if (overlaps > named)
    reading.note("and " + std::to_string(overlaps - named) + " more pairs of partitions overlap");
}

}  // namespace

void table_reading::note_partition(const std::string& problem) {
  if (++partition_problems_ <= kPartitionProblemsNoted) note(problem);
}

void table_reading::note_partitions_counted() {
  if (partition_problems_ > kPartitionProblemsNoted)
    note("and " + std::to_string(partition_problems_ - kPartitionProblemsNoted) +
         " more problems of single partitions like these");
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
    note_partition(name + " starts at sector " + std::to_string(first_sector) +
                   ", past the disk's end (" + std::to_string(sector_count()) +
                   " sectors); not offered");
    return;
  }
  found.start = first_sector * kSectorBytes;
  // Compared in sectors, so that no product wraps for a table's wild values.
  const uint64_t room = disk_size_ - found.start;
  found.length = sectors * kSectorBytes;
  if (sectors > room / kSectorBytes) {
    note_partition(name + " ends past the disk's end (sector " +
                   std::to_string(first_sector + sectors - 1) + " of " +
                   std::to_string(sector_count()) + "); cut at it");
    found.length = room;
  }
  table.partitions.push_back(std::move(found));
}

partition_table read_partition_table(device& disk) {
  table_reading reading(disk);
  read_mbr(reading);
  std::sort(reading.table.partitions.begin(), reading.table.partitions.end(),
            [](const partition& a, const partition& b) { return a.number < b.number; });
  reading.note_partitions_counted();
  note_overlaps(reading);
  return reading.table;
}

const partition* find_partition(const partition_table& table, uint32_t number) {
  for (const partition& each : table.partitions)
    if (each.number == number) return &each;
  return nullptr;
}
