#ifndef FUZZ_LINKED_OPEN_H_
#define FUZZ_LINKED_OPEN_H_

#include "sdk/host.h"
#include "sdk/item_enum.h"
#include "sdk/source.h"

// The module's open, linked into a program under this name: in a program the
// C library's open would clash with it. Programs that call it link
// vhd_linked_module, the module's own entry unit built with open renamed, so
// they run the module's code and its load-time policy, not a copy of them.
extern "C" item_enum* vhd_open(source* images_source, host* services);

#endif  // FUZZ_LINKED_OPEN_H_
