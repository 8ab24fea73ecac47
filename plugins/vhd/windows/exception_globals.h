#ifndef PLUGINS_VHD_WINDOWS_EXCEPTION_GLOBALS_H_
#define PLUGINS_VHD_WINDOWS_EXCEPTION_GLOBALS_H_

// The C++ runtime's per-thread exception state of vhd.dll, kept by the
// module itself (exception_globals.c says why and how); boundary calls hold
// it through plugins/vhd/exception_state.h.

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// At process attach: takes the module's TLS index; FALSE when there is none
// to take, and the module must not load.
BOOL take_exception_globals_index(void);

struct exception_room;  // exception_room.h

// The room for the calling thread's exceptions where the heap has none:
// that of the block of its exception state; null for a thread that has
// none, which the module never lets throw.
struct exception_room* thread_exception_room(void);

// At a thread's detach: gives its block back to the heap or the reserve.
void end_thread_exception_globals(void);

// At process detach: gives back the threads' blocks and the index, unless
// the whole process is ending. Does nothing the second time.
void free_exception_globals(BOOL process_ending);

#ifdef __cplusplus
}
#endif

#endif  // PLUGINS_VHD_WINDOWS_EXCEPTION_GLOBALS_H_
