// The memory of vhd.dll's exceptions, in place of libstdc++'s (eh_alloc.cc),
// whose definitions these keep out of the link. An exception's memory comes
// from the heap; when the heap has none, libstdc++ takes it from one
// emergency arena of its own (18,944 bytes here), allocated at load and never
// freed, guarded by a semaphore never closed: each load and unload left both
// behind, and 256 threads failing allocation at once spent the arena, where
// libstdc++ calls std::terminate().
//
// Here the emergency memory is the module's own static arena, cut into
// lanes of a few slots. A thread whose exception finds no heap takes a lane
// for itself and keeps it while any of its exceptions lives there, so that
// an exception thrown while one is caught (the module holds at most two at
// once) never waits; a thread that finds every lane taken waits until one is
// given back. However many threads fail at once, only that many have
// exceptions in the arena at a time, and the others follow as lanes free
// up. Nothing is allocated or made, so a detach has nothing to give back.

#include <unwind.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace {

// What libsupc++ puts in front of every thrown object (unwind-cxx.h's
// __cxa_refcounted_exception), and its dependent exception, the record of a
// rethrown exception_ptr: only their sizes matter here. The two are one
// layout but for the first member, the thrown object's type in the one and
// the primary exception it stands for in the other. libstdc++'s own
// allocation adds 96 and 80 bytes on this target.
template <typename First>
struct exception_header {
  First type_or_primary;
  void (*exception_destructor)(void*);
  std::terminate_handler unexpected_handler;
  std::terminate_handler terminate_handler;
  void* next_exception;
  int handler_count;
  int handler_switch_value;
  const unsigned char* action_record;
  const unsigned char* language_specific_data;
  _Unwind_Ptr catch_temp;
  void* adjusted_ptr;
  _Unwind_Exception unwind_header;
};

struct refcounted_exception {
  int reference_count;
  exception_header<std::type_info*> exception;
};

using dependent_exception = exception_header<void*>;

static_assert(sizeof(refcounted_exception) == 96, "not libsupc++'s exception header");
static_assert(sizeof(dependent_exception) == 80, "not libsupc++'s dependent exception");

// Room for what the module throws (its own failures, std::bad_alloc,
// Boost's and the standard library's) behind the header. Sixteen threads at
// a time, each with up to four exceptions: 32 KiB in all.
enum { kLanes = 16, kSlotsPerLane = 4, kSlotSize = 512 };

struct lane {
  volatile LONG owner;  // the thread ID, 0 while the lane is free
  volatile LONG used[kSlotsPerLane];
};

alignas(16) unsigned char arena[kLanes][kSlotsPerLane][kSlotSize];
lane lanes[kLanes];

lane* thread_lane(LONG thread) {
  for (lane& candidate : lanes) {
    if (candidate.owner == thread) return &candidate;
  }
  for (;;) {
    for (lane& candidate : lanes) {
      if (InterlockedCompareExchange(&candidate.owner, thread, 0) == 0) return &candidate;
    }
    // Every lane is another thread's, whose exception is being caught or
    // unwound: its lane comes free when that ends.
    Sleep(1);
  }
}

void* arena_slot(size_t size) {
  if (size > kSlotSize) return nullptr;
  lane* const mine = thread_lane(LONG(GetCurrentThreadId()));
  for (int slot = 0; slot < kSlotsPerLane; slot++) {
    if (InterlockedCompareExchange(&mine->used[slot], 1, 0) == 0) {
      return arena[mine - lanes][slot];
    }
  }
  return nullptr;
}

bool in_arena(const void* memory) {
  const uintptr_t at = uintptr_t(memory);
  return at >= uintptr_t(arena) && at < uintptr_t(arena) + sizeof arena;
}

void free_arena_slot(void* memory) {
  const size_t offset = size_t(static_cast<unsigned char*>(memory) - &arena[0][0][0]);
  lane& owner = lanes[offset / sizeof arena[0]];
  InterlockedExchange(&owner.used[offset % sizeof arena[0] / kSlotSize], 0);
  for (const LONG used : owner.used) {
    if (used) return;
  }
  InterlockedExchange(&owner.owner, 0);
}

// The host's last error is left as it was: a throw inside the module is
// nothing the host should see.
void* exception_memory(size_t size) {
  const DWORD last_error = GetLastError();
  void* memory = std::malloc(size);
  if (!memory) memory = arena_slot(size);
  SetLastError(last_error);
  // As libstdc++ does when its arena is spent: an exception without memory
  // cannot be thrown, nor can it be refused.
  if (!memory) std::terminate();
  return memory;
}

void free_exception_memory(void* memory) {
  if (in_arena(memory)) {
    free_arena_slot(memory);
  } else {
    std::free(memory);
  }
}

}  // namespace

extern "C" void* __cxa_allocate_exception(std::size_t thrown_size) noexcept {
  void* const memory = exception_memory(thrown_size + sizeof(refcounted_exception));
  std::memset(memory, 0, sizeof(refcounted_exception));
  return static_cast<unsigned char*>(memory) + sizeof(refcounted_exception);
}

extern "C" void __cxa_free_exception(void* thrown) noexcept {
  free_exception_memory(static_cast<unsigned char*>(thrown) - sizeof(refcounted_exception));
}

extern "C" void* __cxa_allocate_dependent_exception() noexcept {
  void* const memory = exception_memory(sizeof(dependent_exception));
  std::memset(memory, 0, sizeof(dependent_exception));
  return memory;
}

extern "C" void __cxa_free_dependent_exception(void* dependent) noexcept {
  free_exception_memory(dependent);
}
