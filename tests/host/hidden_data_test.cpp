#include "host/report/hidden_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

hidden_range sector_at(uint64_t file_offset, uint64_t disk_offset) {
  hidden_range sector;
  sector.kind = hidden_kind::outside_partitions;
  sector.length = 512;
  sector.in_file = true;
  sector.file_offset = file_offset;
  sector.on_disk = true;
  sector.disk_offset = disk_offset;
  return sector;
}

// A sector continues a range only where it follows it in the file and on
// the disk alike.
TEST(HiddenRanges, SectorsThatFollowInFileAndDiskMakeOneRange) {
  hidden_ranges ranges;
  ranges.add(sector_at(4096, 0));
  ranges.add(sector_at(4608, 512));
  ranges.add(sector_at(8192, 1024));  // on in the disk, elsewhere in the file
  ranges.finish();
  const std::vector<hidden_range> listed = ranges.listed();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].length, 1024u);
  EXPECT_EQ(listed[1].file_offset, 8192u);
  EXPECT_EQ(ranges.tally(hidden_kind::outside_partitions).bytes, 1536u);
}

// Scattered data cannot grow the list without bound: past kListed ranges
// of a kind they are counted, not kept.
TEST(HiddenRanges, ListsABoundedNumberAndCountsAll) {
  hidden_ranges ranges;
  const uint64_t scattered = hidden_ranges::kListed + 5;
  for (uint64_t index = 0; index < scattered; ++index)
    ranges.add(sector_at(index * 1024, index * 1024));
  ranges.finish();
  EXPECT_EQ(ranges.listed().size(), hidden_ranges::kListed);
  EXPECT_EQ(ranges.tally(hidden_kind::outside_partitions).ranges, scattered);
  EXPECT_EQ(ranges.tally(hidden_kind::outside_partitions).bytes, scattered * 512);
}

TEST(HiddenRanges, OnlySectorsThatAreNotZeroCount) {
  std::vector<uint8_t> bytes(3 * 512 + 100, 0);
  bytes[600] = 1;           // the second sector
  bytes[3 * 512 + 99] = 7;  // the short last one
  hidden_ranges ranges;
  ranges.add_nonzero(hidden_kind::unreferenced, bytes.data(), bytes.size(), sector_at(0, 0));
  ranges.finish();
  const std::vector<hidden_range> listed = ranges.listed();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].file_offset, 512u);
  EXPECT_EQ(listed[0].kind, hidden_kind::unreferenced);
  EXPECT_EQ(listed[1].file_offset, 1536u);
  EXPECT_EQ(listed[1].length, 100u);
}

}  // namespace
