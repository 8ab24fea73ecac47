#ifndef PLUGINS_VHD_WINDOWS_EXCEPTION_ROOM_H_
#define PLUGINS_VHD_WINDOWS_EXCEPTION_ROOM_H_

// Room of a thread's own for its exceptions when the heap has none, part of
// the block of its exception state (exception_globals.c): a thread that may
// throw has one, so that no thread ever waits for memory another thread's
// exception holds. A boundary call holds at most two exceptions at once (a
// failure caught, and one raised while its line is formatted); the slots
// hold that twice over, and a call that finds fewer than two free (a call
// from inside the host's call of another, on the same thread) answers null
// without throwing.

#include <windows.h>

// The largest object vhd.dll may throw, in bytes. A check of the linked DLL
// (tests/windows_host/check_exception_sizes.cmake) holds every throw in it,
// the runtime's included, to this size; exception_memory.cpp holds a slot to
// room for an object this large behind the runtime's header.
#define VHD_LARGEST_THROWN_OBJECT 144

enum { kExceptionsPerCall = 2, kExceptionSlots = 2 * kExceptionsPerCall, kExceptionSlotSize = 256 };

// Aligned as the heap's blocks are here, which is all libstdc++'s own
// exceptions get.
struct exception_room {
  volatile LONG used[kExceptionSlots];
  unsigned char slots[kExceptionSlots][kExceptionSlotSize] __attribute__((aligned(8)));
};

#endif  // PLUGINS_VHD_WINDOWS_EXCEPTION_ROOM_H_
