// The memory of vhd.dll's exceptions, in place of libstdc++'s (eh_alloc.cc),
// whose definitions these keep out of the link. An exception's memory comes
// from the heap; when the heap has none, libstdc++ takes it from one
// emergency arena of its own (18,944 bytes here), allocated at load and never
// freed, guarded by a semaphore never closed: each load and unload left both
// behind, and 256 threads failing allocation at once spent the arena, where
// libstdc++ calls std::terminate().
//
// Here an exception that finds no heap goes to the room of its own thread,
// in the block of the thread's exception state (exception_room.h), which
// every thread that may throw has. No thread ever waits for memory that
// another thread's exception holds: that thread may be calling its host
// while the exception lives (a report line from a catch handler, a destroy
// while the stack unwinds), and a host may make that call wait for the very
// thread that would be waiting. Nothing is allocated or made here, so a
// detach has nothing to give back.

#include <unwind.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "plugins/vhd/windows/exception_globals.h"
#include "plugins/vhd/windows/exception_room.h"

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

// In front of each exception's memory: the room's slot it is in, null for
// memory of the heap's. Sixteen bytes, so that the header behind it is
// aligned as the block it is in.
struct memory_tag {
  volatile LONG* slot_used;
  unsigned char padding[16 - sizeof(volatile LONG*)];
};

static_assert(sizeof(memory_tag) == 16, "a tag that moves the header's alignment");
static_assert(sizeof(memory_tag) + sizeof(refcounted_exception) + VHD_LARGEST_THROWN_OBJECT <=
                  kExceptionSlotSize,
              "a slot too small for the largest object the module throws");
static_assert(sizeof(memory_tag) + sizeof(dependent_exception) <= kExceptionSlotSize,
              "a slot too small for a dependent exception");

void* room_slot(size_t size, volatile LONG*& slot_used) {
  if (size > kExceptionSlotSize) return nullptr;
  exception_room* const room = thread_exception_room();
  if (!room) return nullptr;
  for (int slot = 0; slot < kExceptionSlots; slot++) {
    if (InterlockedCompareExchange(&room->used[slot], 1, 0) == 0) {
      slot_used = &room->used[slot];
      return room->slots[slot];
    }
  }
  return nullptr;
}

// The memory of an exception of size bytes, behind its tag. The host's last
// error is left as it was: a throw inside the module is nothing the host
// should see.
void* exception_memory(size_t size) {
  const DWORD last_error = GetLastError();
  volatile LONG* slot_used = nullptr;
  void* memory = std::malloc(sizeof(memory_tag) + size);
  if (!memory) memory = room_slot(sizeof(memory_tag) + size, slot_used);
  SetLastError(last_error);
  // As libstdc++ does when its arena is spent: an exception without memory
  // cannot be thrown, nor can it be refused. Not reached: every throw the
  // module makes fits a slot (the check of the DLL's throws holds them to
  // VHD_LARGEST_THROWN_OBJECT), comes during a boundary call, which gives
  // the thread a room with two slots free or answers null before anything
  // can throw, and a call holds at most two exceptions at once.
  if (!memory) std::terminate();
  memory_tag* const tag = static_cast<memory_tag*>(memory);
  tag->slot_used = slot_used;
  return tag + 1;
}

void free_exception_memory(void* memory) {
  memory_tag* const tag = static_cast<memory_tag*>(memory) - 1;
  if (tag->slot_used) {
    InterlockedExchange(tag->slot_used, 0);
  } else {
    std::free(tag);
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
