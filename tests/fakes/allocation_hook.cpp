#include "tests/fakes/allocation_hook.h"

#include <cstdlib>
#include <new>

namespace {

long counted = 0;
long failing = 0;

void* allocate(std::size_t size) {
  ++counted;
  for (;;) {
    if (counted != failing) {
      void* memory = std::malloc(size ? size : 1);
      if (memory) return memory;
    }
    // Exhausted memory: the installed policy decides, as in a real failure.
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

namespace allocation_hook {

void fail_allocation_number(long number) {
  counted = 0;
  failing = number;
}

long allocations() { return counted; }

void reset() { fail_allocation_number(0); }

}  // namespace allocation_hook

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
