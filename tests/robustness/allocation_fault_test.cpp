#include <gtest/gtest.h>

#include <string>

#include "tests/robustness/full_walk.h"

namespace {

class AllocationFaults : public testing::TestWithParam<walk_step> {};

bool allocates(walk_step step) { return step != walk_step::name && step != walk_step::disk_use; }

// Every allocation that one boundary call of a whole walk makes fails in
// turn, in one walk each; one past the last, nothing fails.
TEST_P(AllocationFaults, EachAllocationOfTheCallFailsInTurn) {
  const long made = run_full_walk(walk_fault()).allocations[int(GetParam())];
  if (allocates(GetParam())) {
    ASSERT_GT(made, 0);
  } else {
    EXPECT_EQ(0, made) << "the call allocates";
  }
  walk_fault fault;
  fault.allocation_step = GetParam();
  for (fault.allocation = 1; fault.allocation <= made; ++fault.allocation) {
    SCOPED_TRACE("allocation " + std::to_string(fault.allocation));
    EXPECT_TRUE(run_full_walk(fault).allocation_failed);
    if (HasFailure()) break;
  }
  EXPECT_FALSE(run_full_walk(fault).allocation_failed);
}

std::string step_name(const testing::TestParamInfo<walk_step>& info) {
  const char* const names[] = {"Open", "Next", "Name", "Children", "DiskNext", "DiskUse"};
  return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryBoundaryCall, AllocationFaults,
                         testing::Values(walk_step::open, walk_step::next, walk_step::name,
                                         walk_step::children, walk_step::disk_next,
                                         walk_step::disk_use),
                         step_name);

}  // namespace
