// A plug-in that does nothing: open takes the source over and destroys it,
// and answers null. What a load and unload of it leaves in a host is what
// any DLL of this toolchain leaves, the measure for vhd.dll's.

#include <stdint.h>
#include <windows.h>

#include "tests/windows_host/c_host.h"

__declspec(dllexport) const char* id(void) { return "{00000000-0000-0000-0000-000000000000}"; }

__declspec(dllexport) uint8_t load(void) { return 1; }

__declspec(dllexport) struct item_enum* open(struct source* source, struct host* services) {
  (void)services;
  if (source) source->slots->destroy(source);
  return NULL;
}

__declspec(dllexport) void unload(void) {}
