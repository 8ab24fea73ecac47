// The runtime's own exception state, which every thread has: natively, and
// in the test programs that link the module's logic. vhd.dll defines these
// itself (windows/exception_globals.c), so this file's object, alone in its
// archive member, is never pulled into the DLL's link.

#include "plugins/vhd/exception_state.h"

int hold_exception_state() { return 1; }

void release_exception_state() {}
