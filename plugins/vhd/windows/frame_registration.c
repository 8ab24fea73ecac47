// Start-up file that stands in for mingw's crtbegin.o in the link of vhd.dll
// (the module's build puts its folder first in the compiler's search with -B).
//
// vhd.dll carries its own copy of the DWARF unwinder (libgcc linked
// statically), and that copy finds the module's unwind tables only when they
// were registered with it. crtbegin.o registers them with libgcc_s_dw2-1.dll
// instead whenever that DLL is already in the process, as it is in a host that
// loaded another plug-in built with the shared runtime: every throw in the
// module then finds no handler and ends the process in abort(). Here the
// tables always go to the unwinder linked into the module.
//
// The link places this file's .eh_frame part in front of every C++ object's;
// crtend.o closes the section with its zero terminator and calls
// __gcc_register_frame from its constructor, before any code of the module.

#include <stdlib.h>

struct object;
void __register_frame_info(const void* begin, struct object* entry);
void* __deregister_frame_info(const void* begin);
void __gcc_register_frame(void);

static const char eh_frame_begin[] __attribute__((used, section(".eh_frame"), aligned(4))) = {};

// The unwinder's bookkeeping for the module's tables, its struct object (six
// words in this libgcc); it is the unwinder's to fill, so a few words spare
// cost nothing.
static void* registry_entry[8];

static void deregister_frames(void) { __deregister_frame_info(eh_frame_begin); }

void __gcc_register_frame(void) {
  __register_frame_info(eh_frame_begin, (struct object*)registry_entry);
  // Run at the module's detach, which frees what the unwinder allocated.
  atexit(deregister_frames);
}
