#ifndef TESTS_FAKES_ALLOCATION_HOOK_H_
#define TESTS_FAKES_ALLOCATION_HOOK_H_

// Linking this replaces the program's global operator new, so a test can make
// a chosen allocation fail the way exhausted memory does: the new-handler
// runs when one is installed, otherwise std::bad_alloc is raised. Natively it
// also governs a module loaded into the process, whose allocations bind to
// the program's operator new.
namespace allocation_hook {

// The allocation with this number, counting from 1 after the call, fails;
// 0 turns failing off.
void fail_allocation_number(long number);
// Allocations made since the last fail_allocation_number or reset.
long allocations();
void reset();

// Fails the chosen allocation for the length of a scope, and counts.
class failing_scope {
 public:
  explicit failing_scope(long number) { fail_allocation_number(number); }
  ~failing_scope() { reset(); }
  failing_scope(const failing_scope&) = delete;
  failing_scope& operator=(const failing_scope&) = delete;
};

}  // namespace allocation_hook

#endif  // TESTS_FAKES_ALLOCATION_HOOK_H_
