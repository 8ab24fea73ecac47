// Start-up file that stands in for mingw's crtbegin.o in the link of vhd.dll
// (the module's build puts its folder first in the compiler's search with -B).
//
// vhd.dll carries its own copy of the DWARF unwinder (libgcc linked
// statically), and finds its unwind tables itself (frame_lookup.c): this
// file marks where they begin. crtbegin.o would register them with an
// unwinder instead, with libgcc_s_dw2-1.dll's whenever that DLL is already
// in the process (as it is in a host that loaded another plug-in built with
// the shared runtime, where every throw in the module then found no handler
// and ended in abort()), else with the registry of the unwinder linked in,
// whose lock is never closed and is waited on at process exit.
//
// The link places this file's .eh_frame part in front of every C++ object's;
// crtend.o closes the section with its zero terminator and calls
// __gcc_register_frame from its constructor, before any code of the module.

#include "plugins/vhd/windows/eh_frame_begin.h"

const char vhd_eh_frame_begin[] __attribute__((used, section(".eh_frame"), aligned(4))) = {};

void __gcc_register_frame(void);

// Nothing to register: the tables are found where they lie.
void __gcc_register_frame(void) {}
