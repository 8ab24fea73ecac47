#include <gtest/gtest.h>

#include <string>

#include "tests/robustness/full_walk.h"

namespace {

struct boundary_call {
  const char* name;
  walk_step step;
  bool allocates;
};

// The group item's name and the disks' operations allocate nothing; the
// walk counts that they do not.
const boundary_call kBoundaryCalls[] = {
    {"open", walk_step::open, true},           {"next", walk_step::next, true},
    {"name", walk_step::name, false},          {"children", walk_step::children, true},
    {"disk next", walk_step::disk_next, true}, {"disk use", walk_step::disk_use, false},
};

// Every allocation that one boundary call of a whole walk makes fails in
// turn, in one walk each; one past the last, nothing fails.
TEST(AllocationFaults, EachAllocationOfEachBoundaryCallFailsInTurn) {
  const walk_record clean = run_full_walk(walk_fault());
  for (const boundary_call& call : kBoundaryCalls) {
    SCOPED_TRACE(call.name);
    const long made = clean.allocations[int(call.step)];
    if (call.allocates) {
      EXPECT_GT(made, 0);
    } else {
      EXPECT_EQ(0, made) << "the call allocates";
    }
    walk_fault fault;
    fault.allocation_step = call.step;
    const int failures_before = failures_so_far();
    for (fault.allocation = 1; fault.allocation <= made; ++fault.allocation) {
      SCOPED_TRACE("allocation " + std::to_string(fault.allocation));
      EXPECT_TRUE(run_full_walk(fault).allocation_failed);
      if (failures_so_far() != failures_before) break;
    }
    EXPECT_FALSE(run_full_walk(fault).allocation_failed);
  }
}

}  // namespace
