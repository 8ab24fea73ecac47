#include "host/disks/range_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(ReadUnits, TheUnitThenEachSmallerOfASectorAndAByte) {
  EXPECT_EQ(read_units_for(4096), (std::vector<uint32_t>{4096, 512, 1}));
  EXPECT_EQ(read_units_for(1000), (std::vector<uint32_t>{1000, 512, 1}));
  EXPECT_EQ(read_units_for(512), (std::vector<uint32_t>{512, 1}));
  EXPECT_EQ(read_units_for(100), (std::vector<uint32_t>{100, 1}));
  EXPECT_EQ(read_units_for(1), (std::vector<uint32_t>{1}));
}

struct plan_case {
  const char* name;
  uint64_t from;
  uint64_t to;
  uint32_t unit;
  std::vector<planned_read> reads;
};

const uint64_t kTop = UINT64_MAX;

const plan_case kPlans[] = {
    {"whole_sectors", 1024, 3072, 512, {{1024, 3072, 512}}},
    {"both_ends_inside_sectors",
     510,
     1537,
     512,
     {{510, 512, 1}, {512, 1536, 512}, {1536, 1537, 1}}},
    {"inside_one_sector", 700, 800, 512, {{700, 800, 1}}},
    {"less_than_a_unit_past_a_boundary", 100, 700, 512, {{100, 700, 1}}},
    {"every_size_at_both_ends",
     100,
     20000,
     4096,
     {{100, 512, 1},
      {512, 4096, 512},
      {4096, 16384, 4096},
      {16384, 19968, 512},
      {19968, 20000, 1}}},
    {"shorter_than_a_unit", 0, 4095, 4096, {{0, 3584, 512}, {3584, 4095, 1}}},
    {"unit_no_multiple_of_a_sector",
     3,
     99993,
     1000,
     {{3, 1000, 1},
      {1000, 99000, 1000},
      {99000, 99328, 1},
      {99328, 99840, 512},
      {99840, 99993, 1}}},
    {"single_bytes", 1, 4999, 1, {{1, 4999, 1}}},
    {"nothing", 1024, 1024, 4096, {}},
    {"at_the_top_of_the_range",
     kTop - 2000,
     kTop,
     512,
     {{kTop - 2000, kTop - 1535, 1}, {kTop - 1535, kTop - 511, 512}, {kTop - 511, kTop, 1}}},
};

TEST(RangePlan, ReadsTheMiddleInTheUnitAndTheEndsInSmallerOnes) {
  for (const plan_case& c : kPlans) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan_range(c.from, c.to, read_units_for(c.unit)), c.reads);
  }
}

// For every unit: the reads follow one another over the whole range, each a
// whole number of its units from a boundary of them, and a smaller unit is
// used only where the range holds no whole unit of the larger.
TEST(RangePlan, CoversTheRangeInWholeUnitsForEveryUnit) {
  for (const uint32_t unit : {1u, 2u, 3u, 511u, 512u, 513u, 1000u, 4096u, 65536u}) {
    for (const uint64_t from : {0ull, 1ull, 511ull, 512ull, 4097ull, 70000ull}) {
      for (const uint64_t length : {0ull, 1ull, 511ull, 1024ull, 5000ull, 200000ull}) {
        SCOPED_TRACE(testing::Message() << unit << " " << from << " " << length);
        const std::vector<planned_read> plan =
            plan_range(from, from + length, read_units_for(unit));
        uint64_t next = from;
        for (const planned_read& read : plan) {
          EXPECT_EQ(read.from, next);
          EXPECT_LT(read.from, read.to);
          EXPECT_EQ(read.from % read.unit, 0u);
          EXPECT_EQ((read.to - read.from) % read.unit, 0u);
          if (read.unit != unit) {
            const uint64_t first_boundary = (from + unit - 1) / unit * unit;
            const uint64_t last_boundary = (from + length) / unit * unit;
            EXPECT_TRUE(read.to <= first_boundary || read.from >= last_boundary ||
                        last_boundary <= first_boundary)
                << "unit " << read.unit << " at " << read.from;
          }
          next = read.to;
        }
        EXPECT_EQ(next, from + length);
      }
    }
  }
}

}  // namespace
