#ifndef TESTS_ROBUSTNESS_FULL_WALK_H_
#define TESTS_ROBUSTNESS_FULL_WALK_H_

#include <cstdint>
#include <vector>

#include "tests/robustness/faulty_host.h"

// One whole use of the plug-in, as a host makes it: open over a source of
// four devices (two of them images, one fixed and one dynamic), the group
// item and its slots, its disks, reads in several units, and release of
// everything. At most one thing fails on purpose, a host call or an
// allocation, and every step checks what must follow from that: the answer,
// the report line or none, the host that is current afterwards, which host
// objects are destroyed, and at the end that each was destroyed once.

// The boundary calls whose allocations a walk can make fail. The group
// item's name and the disks' operations (every read among them) allocate
// nothing; the walk counts that they do not.
enum class walk_step { open, next, name, children, disk_next, disk_use, count };

struct walk_fault {
  long host_call = 0;  // the host call that fails, counted from 1; 0: none
  failure_kind kind = failure_kind::no_answer;
  walk_step allocation_step = walk_step::open;
  long allocation = 0;  // the allocation within that step that fails; 0: none
};

struct walk_record {
  long host_calls = 0;
  bool host_call_failed = false;
  bool allocation_failed = false;
  long allocations[int(walk_step::count)] = {};
};

walk_record run_full_walk(const walk_fault& fault);

#endif  // TESTS_ROBUSTNESS_FULL_WALK_H_
