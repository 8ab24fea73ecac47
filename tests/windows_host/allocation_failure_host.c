// A host whose memory runs out inside vhd.dll. The malloc, calloc and
// realloc entries of the module's import table are replaced by one counter
// that fails the Nth call, and a whole walk (open, the top enumerator's next,
// the item's name and children, every disk's next, a read of each disk, the
// destroys) runs for N = 1, 2, ... until a walk no longer reaches its Nth
// allocation. A second sweep fails every call from the Nth on, so that the
// failure meets the module again while it throws and reports. Both sweeps
// run twice: first each walk on a thread of its own, whose first throw in
// the module is the one that meets exhausted memory (the very first failure
// of the process among them), then all walks on the main thread.
//
// After every walk: the process lives, every host object handed over was
// destroyed exactly once, and each call that can fail answered null with one
// whole report line that reads "bad allocation" (or the walk completed).
// A C++ exception that leaves a slot ends in abort(), which this host turns
// into a failure that names the call; so does a crash. Given a second DLL,
// a plug-in built with mingw's shared runtime, that one is loaded first.
//   allocation_failure_host path/to/vhd.dll [plug-in to load first]

#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "tests/windows_host/c_host.h"

// ---- The module's allocator, counted ----

enum failure_mode { kFailOnce, kFailFromThenOn };

static long allocations;
static long fail_at = LONG_MAX;
static enum failure_mode mode;

static int allocation_fails(void) {
  allocations++;
  return mode == kFailOnce ? allocations == fail_at : allocations >= fail_at;
}

static void* counted_malloc(size_t size) { return allocation_fails() ? NULL : malloc(size); }

static void* counted_calloc(size_t count, size_t size) {
  return allocation_fails() ? NULL : calloc(count, size);
}

// A failed realloc leaves the block as it was.
static void* counted_realloc(void* block, size_t size) {
  return allocation_fails() ? NULL : realloc(block, size);
}

static void start_counting(enum failure_mode failure_mode, long first_failure) {
  mode = failure_mode;
  fail_at = first_failure;
  allocations = 0;
}

static void stop_counting(void) { fail_at = LONG_MAX; }

// Points the module's msvcrt.dll entries for malloc, calloc and realloc at
// the counted ones; answers how many it replaced.
static int replace_allocator(HMODULE module) {
  static const struct import_replacement kReplaced[] = {
      {"malloc", (void*)counted_malloc},
      {"calloc", (void*)counted_calloc},
      {"realloc", (void*)counted_realloc},
  };
  return replace_msvcrt_imports(module, kReplaced, sizeof kReplaced / sizeof kReplaced[0]);
}

// ---- Where the walk is, for a death that leaves no answer ----

static const char* current_call = "nothing";
static const char* current_sweep = "";

static void report_abort(int signal_number) {
  (void)signal_number;
  fprintf(stderr,
          "FAILED: abort() during %s, %s sweep, allocation %ld failing: a C++ exception left "
          "the module or the runtime gave up\n",
          current_call, current_sweep, fail_at);
  _exit(1);
}

static LONG WINAPI report_crash(EXCEPTION_POINTERS* exception) {
  fprintf(stderr, "FAILED: exception 0x%08lx at %p during %s, %s sweep, allocation %ld failing\n",
          exception->ExceptionRecord->ExceptionCode, exception->ExceptionRecord->ExceptionAddress,
          current_call, current_sweep, fail_at);
  _exit(1);
}

// ---- One walk ----

struct walk {
  struct test_fixture fixture;
  int lines_seen;
  int completed;
};

// How often each call that can fail answered null in a sweep, so that the
// output shows where the failures met the module.
enum failing_call { kOpen, kTopNext, kChildren, kDiskNext, kFailingCalls };
static const char* const kFailingCallNames[kFailingCalls] = {
    "open", "the top enumerator's next", "the item's children", "the disk enumerator's next"};
static long null_answers[kFailingCalls];
static long report_lines;

// A call that can fail answered null: the failure was memory, and said so in
// one whole line, also when no allocation succeeds any more.
static void expect_reported(struct walk* walk, enum failing_call failing_call) {
  const char* call = kFailingCallNames[failing_call];
  null_answers[failing_call]++;
  const int lines = walk->fixture.host.lines - walk->lines_seen;
  char what[96];
  snprintf(what, sizeof what, "report lines after %s answered null", call);
  expect_u32(what, (uint32_t)lines, 1);
  walk->lines_seen = walk->fixture.host.lines;
  report_lines += lines;
  if (lines != 1) return;
  const char* line = walk->fixture.host.line;
  static const char kModule[] = "plugins/vhd/";
  struct report_line_parts report;
  if (!split_report_line(line, &report) || strncmp(report.file, kModule, strlen(kModule)) != 0 ||
      !report_span_is(report.message, report.message_length, "bad allocation")) {
    fail("%s answered null and logged \"%s\"", call, line);
  }
}

// Whether a call that can fail answered: a null answer comes with its
// report line, an answer with no line.
static int answered(struct walk* walk, const void* answer, enum failing_call failing_call) {
  if (!answer) {
    expect_reported(walk, failing_call);
    return 0;
  }
  if (walk->fixture.host.lines != walk->lines_seen) {
    fail("%s answered and logged \"%s\"", kFailingCallNames[failing_call], walk->fixture.host.line);
  }
  return 1;
}

static void read_disk(struct device* disk, const uint8_t* contents) {
  uint8_t sector[kSectorSize];
  current_call = "a disk's read";
  disk->slots->set_unit_size(disk, kSectorSize);
  // A read may answer false; what it answers true for is the disk's bytes.
  if (disk->slots->read(disk, 0, sector, 1) && memcmp(sector, contents, kSectorSize) != 0) {
    fail("a disk's first sector read wrong");
  }
}

static void walk_tree(struct walk* walk, open_function vhd_open) {
  struct test_fixture* fixture = &walk->fixture;
  current_call = "open";
  struct item_enum* top = vhd_open(&fixture->source.base, &fixture->host.base);
  if (!answered(walk, top, kOpen)) return;

  current_call = "the top enumerator's next";
  struct item* item = top->slots->next(top);
  if (answered(walk, item, kTopNext)) {
    current_call = "the item's name";
    const char* name = item->slots->name(item);
    if (name) expect_text("the item's name", name, kDisplayAnswer);

    current_call = "the item's children";
    struct item_enum* children = item->slots->children(item);
    if (answered(walk, children, kChildren)) {
      const uint8_t* contents[] = {fixture->fixed_disk, fixture->dynamic_disk};
      struct device* disks[2] = {NULL, NULL};
      int made = 0;
      for (; made < 2; made++) {
        current_call = "the disk enumerator's next";
        disks[made] = children->slots->next(children);
        if (!answered(walk, disks[made], kDiskNext)) break;
        read_disk(disks[made], contents[made]);
      }
      if (made == 2) {
        current_call = "the disk enumerator's next after the last disk";
        expect_pointer(current_call, children->slots->next(children), NULL);
        walk->completed = 1;
      }
      current_call = "the disks' destroy";
      for (int i = 0; i < made; i++) disks[i]->slots->destroy(disks[i]);
      current_call = "the disk enumerator's destroy";
      children->slots->destroy(children);
    }
    current_call = "the item's destroy";
    item->slots->destroy(item);
  }
  current_call = "the top enumerator's destroy";
  top->slots->destroy(top);
}

// Every object the module was handed is gone, once.
static void expect_all_destroyed(const struct test_fixture* fixture) {
  expect_u32("source destroys", (uint32_t)fixture->source.destroys, 1);
  if (fixture->source.enumerates) {
    expect_u32("device enumerator destroys", (uint32_t)fixture->devices.destroys, 1);
  }
  const struct memory_device* devices[] = {&fixture->other, &fixture->fixed, &fixture->dynamic};
  for (int i = 0; i < kSourceDevices; i++) {
    char what[64];
    snprintf(what, sizeof what, "destroys of device %d", i + 1);
    expect_u32(what, (uint32_t)devices[i]->destroys, i < fixture->devices.yielded ? 1 : 0);
  }
}

struct walk_on_thread {
  struct walk* walk;
  open_function vhd_open;
};

static DWORD WINAPI run_walk(void* argument) {
  const struct walk_on_thread* job = (const struct walk_on_thread*)argument;
  walk_tree(job->walk, job->vhd_open);
  return 0;
}

// The walk on a thread made for it, which ends with it.
static void walk_on_fresh_thread(struct walk* walk, open_function vhd_open) {
  struct walk_on_thread job = {walk, vhd_open};
  HANDLE thread = CreateThread(NULL, 0, run_walk, &job, 0, NULL);
  if (!thread) fail("cannot start a thread (error %lu)", GetLastError());
  if (WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0) fail("cannot wait for a thread");
  CloseHandle(thread);
}

enum walk_place { kFreshThread, kMainThread };

// Answers the number of walks it ran; the last one completed without
// reaching its failing allocation.
static long sweep(open_function vhd_open, enum failure_mode failure_mode, enum walk_place where,
                  const char* name) {
  static struct walk walk;
  current_sweep = name;
  memset(null_answers, 0, sizeof null_answers);
  report_lines = 0;
  for (long n = 1;; n++) {
    if (n > 100000) fail("%s sweep: still failing walks after %ld allocations", name, n - 1);
    memset(&walk, 0, sizeof walk);
    make_fixture(&walk.fixture, 1);
    start_counting(failure_mode, n);
    if (where == kFreshThread) {
      walk_on_fresh_thread(&walk, vhd_open);
    } else {
      walk_tree(&walk, vhd_open);
    }
    const long reached = allocations;
    stop_counting();
    current_call = "the checks after the walk";
    expect_all_destroyed(&walk.fixture);
    if (reached < n) {
      if (!walk.completed) fail("%s sweep: a walk without a failure did not complete", name);
      if (walk.fixture.host.lines) fail("%s sweep: a walk without a failure logged", name);
      printf("allocation_failure_host: %s sweep, null answers:", name);
      for (int i = 0; i < kFailingCalls; i++) {
        printf("%s %s %ld", i ? "," : "", kFailingCallNames[i], null_answers[i]);
      }
      printf("; report lines %ld\n", report_lines);
      return n;
    }
  }
}

int main(int argc, char** argv) {
  SetUnhandledExceptionFilter(report_crash);
  signal(SIGABRT, report_abort);
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: allocation_failure_host path/to/vhd.dll [plug-in to load first]\n");
    return 2;
  }
  HMODULE first = argc == 3 ? load_shared_runtime_plugin(argv[2]) : NULL;
  open_function vhd_open;
  HMODULE module = load_vhd_module(argv[1], &vhd_open);
  if (replace_allocator(module) == 0) fail("vhd.dll imports no malloc, calloc or realloc");

  // Fresh threads first, so that the process's first throw in the module
  // is one that meets exhausted memory.
  static const struct {
    enum failure_mode mode;
    enum walk_place where;
    const char* name;
  } kSweeps[] = {
      {kFailFromThenOn, kFreshThread, "fail-from-then-on, fresh thread"},
      {kFailOnce, kFreshThread, "fail-once, fresh thread"},
      {kFailOnce, kMainThread, "fail-once"},
      {kFailFromThenOn, kMainThread, "fail-from-then-on"},
  };
  for (size_t i = 0; i < sizeof kSweeps / sizeof kSweeps[0]; i++) {
    // A runtime that needs memory to throw can die without a word (a stack
    // overflow leaves no stack for the crash report): this line says where.
    fprintf(stderr, "allocation_failure_host: %s sweep\n", kSweeps[i].name);
    const long walks = sweep(vhd_open, kSweeps[i].mode, kSweeps[i].where, kSweeps[i].name);
    printf(
        "allocation_failure_host: %s sweep: memory ran out at each of the %ld allocations of "
        "a whole walk\n",
        kSweeps[i].name, walks - 1);
    if (walks < 10) fail("a whole walk made only %ld allocations", walks - 1);
  }
  if (first) check_shared_runtime_plugin(first, "the plug-in loaded first, after the sweeps");
  return 0;
}
