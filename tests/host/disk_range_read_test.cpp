#include "host/disks/disk_range_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fakes/call_log.h"
#include "tests/fakes/fake_device.h"
#include "tools/byte_pattern/byte_pattern.h"

namespace {

struct range_case {
  const char* name;
  uint64_t disk_size;
  uint64_t offset;
  uint64_t length;
  // The disk's calls, in order: whole sectors where the range allows, single
  // bytes at its ends, nothing outside it.
  std::vector<std::string> calls;
};

const range_case kRanges[] = {
    {"whole_sectors", 4096, 1024, 2048, {"disk.set_unit_size(512)", "disk.read(2,4)"}},
    {"both_ends_inside_sectors",
     4096,
     510,
     1027,
     {"disk.set_unit_size(1)", "disk.read(510,2)", "disk.set_unit_size(512)", "disk.read(1,2)",
      "disk.set_unit_size(1)", "disk.read(1536,1)"}},
    {"inside_one_sector", 4096, 700, 100, {"disk.set_unit_size(1)", "disk.read(700,100)"}},
    {"up_to_an_odd_end",
     2000,
     0,
     2000,
     {"disk.set_unit_size(512)", "disk.read(0,3)", "disk.set_unit_size(1)", "disk.read(1536,464)"}},
    {"last_byte", 2000, 1999, 1, {"disk.set_unit_size(1)", "disk.read(1999,1)"}},
    {"nothing", 2000, 2000, 0, {}},
};

void expect_range_read(const range_case& c) {
  call_log log;
  const std::vector<uint8_t> bytes = patterned_disk(c.disk_size);
  fake_device disk("disk", bytes, &log);
  std::vector<uint8_t> buffer(c.length + 1, 0xEE);
  failed_read failure;
  ASSERT_TRUE(read_disk_range(disk, {512, 1}, c.offset, c.length, buffer.data(), &failure));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + c.offset, bytes.begin() + c.offset + c.length),
            std::vector<uint8_t>(buffer.begin(), buffer.end() - 1));
  EXPECT_EQ(0xEE, buffer.back()) << "a byte written past the range";
  EXPECT_EQ(c.calls, log.entries());
}

TEST(DiskRangeRead, ReadsSectorsWhereTheRangeAllowsAndBytesAtItsEnds) {
  for (const range_case& c : kRanges) {
    SCOPED_TRACE(c.name);
    expect_range_read(c);
  }
}

TEST(DiskRangeRead, NamesTheFailingReadAndReadsNoFurther) {
  call_log log;
  fake_device disk("disk", patterned_disk(4096), &log);
  disk.fail_reads_touching(1024, 1025);
  std::vector<uint8_t> buffer(4096);
  failed_read failure;
  EXPECT_FALSE(read_disk_range(disk, {512, 1}, 100, 3000, buffer.data(), &failure));
  EXPECT_EQ(512u, failure.byte);
  EXPECT_EQ(2560u, failure.bytes);
  // Nothing is read after the failure.
  EXPECT_EQ("disk.read(1,5)", log.entries().back());
}

}  // namespace
