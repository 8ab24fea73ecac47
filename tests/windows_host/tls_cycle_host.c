// A host that loads vhd.dll, opens a source that holds no image (the module
// throws, catches and reports) and unloads it, over and over: each cycle
// must leave the process as it found it. The TLS indexes the process can
// still take are counted before the first cycle, after it and after the
// last; a module that kept one per cycle would leave a host without any
// after about a thousand cycles, and its next throw would abort.
//   tls_cycle_host path/to/vhd.dll

#include <stdio.h>
#include <windows.h>

#include "tests/windows_host/c_host.h"

enum { kCycles = 1200 };

static void load_fail_unload(const char* path, int cycle) {
  char when[64];
  snprintf(when, sizeof when, "cycle %d", cycle);
  HMODULE module = LoadLibraryA(path);
  if (!module) fail("%s: cannot load %s (error %lu)", when, path, GetLastError());
  open_function vhd_open = (open_function)(void (*)(void))GetProcAddress(module, "open");
  if (!vhd_open) fail("no export named open");
  expect_open_without_images(vhd_open, when);
  if (!FreeLibrary(module)) fail("%s: cannot unload %s (error %lu)", when, path, GetLastError());
  if (GetModuleHandleA("vhd.dll")) fail("%s: vhd.dll is still loaded after FreeLibrary", when);
}

int main(int argc, char** argv) {
  static const char* step = "the first count of free TLS indexes";
  fail_on_abort(&step);
  if (argc != 2) {
    fprintf(stderr, "usage: tls_cycle_host path/to/vhd.dll\n");
    return 2;
  }
  const int before = free_tls_indexes();
  step = "the first cycle";
  load_fail_unload(argv[1], 1);
  expect_u32("free TLS indexes after one cycle", (uint32_t)free_tls_indexes(), (uint32_t)before);
  step = "the later cycles";
  for (int cycle = 2; cycle <= kCycles; cycle++) load_fail_unload(argv[1], cycle);
  expect_u32("free TLS indexes after the last cycle", (uint32_t)free_tls_indexes(),
             (uint32_t)before);
  printf("tls_cycle_host: %d free TLS indexes before and after %d cycles\n", before, kCycles);
  return 0;
}
