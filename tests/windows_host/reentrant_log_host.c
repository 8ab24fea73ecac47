// A host whose log_line calls the module again: each report line it is
// given makes it open another source, on the same thread, while the call
// that reports is still catching its failure. The module's malloc, calloc
// and realloc fail (the host's go on), so that every exception of every
// level lives in the thread's own room at once, one more at each level,
// kLevels deep. Every open, at every level, must answer null with its one
// line and destroy its source once; a module that ran out of room would
// have to end the process (std::terminate), which fails the test.
//   reentrant_log_host path/to/vhd.dll

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "tests/windows_host/c_host.h"

enum { kLevels = 12 };

static open_function vhd_open;
static struct test_fixture fixtures[kLevels];
static int level;  // how many opens are under way
static int answered;
static const struct host_slots* counting_slots;
static struct counting_host host;

static void open_level(void);

static void THISCALL reentrant_log_line(struct host* self, const char* line) {
  counting_slots->log_line(self, line);
  if (level < kLevels) open_level();
}

static struct host_slots reentrant_slots;

// The next level's open of a source without images.
static void open_level(void) {
  struct test_fixture* fixture = &fixtures[level++];
  renew_fixture(fixture, 0);
  struct item_enum* answer = vhd_open(&fixture->source.base, &host.base);
  if (answer) {
    answered++;
    answer->slots->destroy(answer);
  }
}

int main(int argc, char** argv) {
  static const char* step = "opens from inside log_line, memory out";
  fail_on_abort(&step);
  if (argc != 2) {
    fprintf(stderr, "usage: reentrant_log_host path/to/vhd.dll\n");
    return 2;
  }
  HMODULE module = load_vhd_module(argv[1], &vhd_open);
  fail_module_allocations_on_switch(module);
  make_fixture(&fixtures[0], 0);
  // The thread's exception state is made while there is memory.
  expect_open_without_images(vhd_open, "before memory runs out");

  make_counting_host(&host, GetCurrentThreadId(), "plugins/vhd/", "bad allocation");
  counting_slots = host.base.slots;
  reentrant_slots = *counting_slots;
  reentrant_slots.log_line = reentrant_log_line;
  host.base.slots = &reentrant_slots;
  module_memory_out = 1;
  open_level();
  module_memory_out = 0;

  expect_u32("levels opened", (uint32_t)level, kLevels);
  expect_u32("report lines", (uint32_t)host.lines, kLevels);
  expect_u32("lines that are not the call's report", (uint32_t)host.wrong, 0);
  expect_u32("opens that answered", (uint32_t)answered, 0);
  for (int i = 0; i < kLevels; i++) {
    char what[64];
    snprintf(what, sizeof what, "level %d: destroys of its source", i + 1);
    expect_u32(what, (uint32_t)fixtures[i].source.destroys, 1);
  }
  expect_open_without_images(vhd_open, "after memory came back");
  printf(
      "reentrant_log_host: %d opens, each from the log_line of the one before, memory out: "
      "each answered null with its line\n",
      kLevels);
  if (!FreeLibrary(module)) fail("cannot unload %s (error %lu)", argv[1], GetLastError());
  return 0;
}
