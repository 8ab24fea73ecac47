#include <gtest/gtest.h>

#include <string>

#include "tests/robustness/full_walk.h"

namespace {

class AllocationFaults : public testing::TestWithParam<walk_step> {};

// Every allocation that one boundary call of a whole walk makes fails in
// turn, in one walk each; one past the last, nothing fails.
TEST_P(AllocationFaults, EachAllocationOfTheCallFailsInTurn) {
  const long made = run_full_walk(walk_fault()).allocations[int(GetParam())];
  ASSERT_GT(made, 0);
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
  const char* const names[] = {"Open", "Next", "Children", "DiskNext"};
  return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryBoundaryCall, AllocationFaults,
                         testing::Values(walk_step::open, walk_step::next, walk_step::children,
                                         walk_step::disk_next),
                         step_name);

}  // namespace
