// A host that holds every TLS index the process has when it loads vhd.dll.
// The module may refuse to load (LoadLibrary answers null and the process
// goes on) or load and answer an open that throws inside it with null and
// its report line; either way it never aborts the host, and unloaded it
// leaves the table as it found it. With the indexes given back it loads and
// works.
//   full_tls_host path/to/vhd.dll

#include <stdio.h>
#include <windows.h>

#include "tests/windows_host/c_host.h"

static void open_and_unload(HMODULE module, const char* when) {
  open_function vhd_open = (open_function)(void (*)(void))GetProcAddress(module, "open");
  if (!vhd_open) fail("no export named open");
  expect_open_without_images(vhd_open, when);
  if (!FreeLibrary(module)) fail("%s: cannot unload vhd.dll (error %lu)", when, GetLastError());
}

int main(int argc, char** argv) {
  static const char* step = "loading vhd.dll with every TLS index taken";
  fail_on_abort(&step);
  if (argc != 2) {
    fprintf(stderr, "usage: full_tls_host path/to/vhd.dll\n");
    return 2;
  }
  static struct tls_hold hold;
  hold_free_tls_indexes(&hold);
  const int held = hold.count;
  HMODULE module = LoadLibraryA(argv[1]);
  if (module) {
    step = "open with every TLS index taken";
    open_and_unload(module, "with every TLS index taken");
    printf("full_tls_host: loaded with all %d free TLS indexes taken, and reported\n", held);
  } else {
    printf("full_tls_host: refused to load with all %d free TLS indexes taken (error %lu)\n", held,
           GetLastError());
  }
  expect_u32("TLS indexes free while the host holds them all", (uint32_t)free_tls_indexes(), 0);
  release_tls_indexes(&hold);

  step = "loading vhd.dll with the TLS indexes given back";
  module = LoadLibraryA(argv[1]);
  if (!module) fail("cannot load %s (error %lu)", argv[1], GetLastError());
  step = "open with the TLS indexes given back";
  open_and_unload(module, "with the TLS indexes given back");
  expect_u32("free TLS indexes after unloading", (uint32_t)free_tls_indexes(), (uint32_t)held);
  return 0;
}
