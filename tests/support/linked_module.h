#ifndef TESTS_SUPPORT_LINKED_MODULE_H_
#define TESTS_SUPPORT_LINKED_MODULE_H_

#include "sdk/host.h"
#include "sdk/item_enum.h"
#include "sdk/source.h"

// The module linked into a test program: vhd_linked_module, defined in
// tests/support/CMakeLists.txt, is the module's own entry unit,
// plugins/vhd/vhd.cpp, compiled with -Dopen=vhd_open. Linked under its own
// name, the module's open would take the place of the C library's open in
// the whole program; renamed, a program runs the module's code and its
// load-time policy, not a copy of them, and calls open as vhd_open.
extern "C" item_enum* vhd_open(source* images_source, host* services);

#endif  // TESTS_SUPPORT_LINKED_MODULE_H_
