#include <gtest/gtest.h>

#include <string>

#include "tests/robustness/full_walk.h"

namespace {

class HostFaults : public testing::TestWithParam<failure_kind> {};

// Every call a whole walk makes on the source, the device enumerator, the
// devices and the host services fails in turn, in one walk each.
TEST_P(HostFaults, EachCallOfAWholeWalkFailsInTurn) {
  const walk_record clean = run_full_walk(walk_fault());
  ASSERT_FALSE(clean.host_call_failed);
  // Open, the name, and the reads of both disks; each dynamic block costs
  // one entry read and one data read per call.
  ASSERT_GT(clean.host_calls, 30);
  for (long call = 1; call <= clean.host_calls; ++call) {
    SCOPED_TRACE("host call " + std::to_string(call));
    walk_fault fault;
    fault.host_call = call;
    fault.kind = GetParam();
    EXPECT_TRUE(run_full_walk(fault).host_call_failed);
    if (HasFailure()) break;
  }
}

std::string kind_name(const testing::TestParamInfo<failure_kind>& info) {
  const char* const names[] = {"NoAnswer", "StdFailure", "ForeignFailure"};
  return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryWay, HostFaults,
                         testing::Values(failure_kind::no_answer, failure_kind::std_failure,
                                         failure_kind::foreign_failure),
                         kind_name);

}  // namespace
