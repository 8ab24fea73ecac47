#include <gtest/gtest.h>

#include <string>

#include "tests/robustness/full_walk.h"

namespace {

struct failure_way {
  const char* name;
  failure_kind kind;
};

const failure_way kFailureWays[] = {
    {"no answer", failure_kind::no_answer},
    {"standard failure", failure_kind::std_failure},
    {"foreign failure", failure_kind::foreign_failure},
};

// Every call a whole walk makes on the source, the device enumerator, the
// devices and the host services fails in turn, in one walk each, in each
// way a host call can fail.
TEST(HostFaults, EachCallOfAWholeWalkFailsInTurnEachWay) {
  const walk_record clean = run_full_walk(walk_fault());
  ASSERT_FALSE(clean.host_call_failed);
  // Open, the name, and the reads of both disks; each dynamic block costs
  // one entry read and one data read per call.
  ASSERT_GT(clean.host_calls, 30);
  for (const failure_way& way : kFailureWays) {
    SCOPED_TRACE(way.name);
    const int failures_before = failures_so_far();
    for (long call = 1; call <= clean.host_calls; ++call) {
      SCOPED_TRACE("host call " + std::to_string(call));
      walk_fault fault;
      fault.host_call = call;
      fault.kind = way.kind;
      EXPECT_TRUE(run_full_walk(fault).host_call_failed);
      if (failures_so_far() != failures_before) break;
    }
  }
}

}  // namespace
