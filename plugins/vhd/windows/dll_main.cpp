// vhd.dll's entry point. Linked into the DLL alone: the test programs that
// link vhd.cpp keep their runtime's own exception state.

#include <windows.h>

#include "plugins/vhd/windows/exception_globals.h"
#include "plugins/vhd/windows/exit_table.h"
#include "plugins/vhd/windows/new_handler.h"

// Without the TLS index of the runtime's per-thread state the module does
// not load: LoadLibrary answers null, where a later throw would abort. A
// thread's end gives its exception state back. A detach at process exit
// (reserved not null) does nothing, and keeps the start-up code that runs
// next from running the static destructors: the other threads were ended
// wherever they were, a lock perhaps held, and nothing the module holds
// needs giving back to a process that is going away.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  (void)module;
  if (reason == DLL_PROCESS_ATTACH) return take_exception_globals_index();
  if (reason == DLL_THREAD_DETACH) end_thread_exception_globals();
  if (reason == DLL_PROCESS_DETACH) {
    if (reserved) skip_exit_table();
    free_exception_globals(reserved != nullptr);
    restore_new_handler();
  }
  return TRUE;
}
