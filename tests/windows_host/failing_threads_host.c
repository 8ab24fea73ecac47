// Many threads of a host whose memory runs out inside vhd.dll at the same
// moment. The module's malloc, calloc and realloc fail while memory is
// "out"; the host's own allocations go on. Two crowds of THREADS threads:
//   1. memory out before the threads ever entered the module, so that no
//      thread can have an exception block of the heap's: a few get one of
//      the reserve's, one at a time the last block, the others none. Each
//      open at once still answers null with one "bad allocation" line. Then,
//      memory back, the same threads make ordinary failing opens (sources
//      without images), which must find blocks of their own and report their
//      own failure: none may still share the last block.
//   2. each thread opens once with memory (its block is made), then memory
//      runs out and every thread fails allocation at once, each throwing
//      with its exception in emergency memory; each answers null with its
//      line. Then, memory back, ordinary failing opens again.
// Every call: null, one line to its own host on its thread, the source
// destroyed once, the last error as it was. abort() or a crash fails it.
//   failing_threads_host path/to/vhd.dll THREADS

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "tests/windows_host/c_host.h"

enum { kOrdinaryOpens = 5 };

struct worker {
  open_function vhd_open;
  struct counting_host host;
  struct test_fixture fixture;
  long opens;
  int answered;
  int destroys_wrong;
  int last_errors_changed;
};

// One open of a source without images, whose null answer must come with
// one line of message to the worker's host.
static void failing_open(struct worker* worker, const char* message) {
  const DWORD mark = 0x20000000u | GetCurrentThreadId();
  worker->host.expected_message = message;
  renew_fixture(&worker->fixture, 0);
  SetLastError(mark);
  struct item_enum* answer = worker->vhd_open(&worker->fixture.source.base, &worker->host.base);
  if (GetLastError() != mark) worker->last_errors_changed++;
  if (answer) {
    worker->answered++;
    answer->slots->destroy(answer);
  }
  if (worker->fixture.source.destroys != 1) worker->destroys_wrong++;
  worker->opens++;
}

static void ordinary_opens(struct worker* worker) {
  for (int i = 0; i < kOrdinaryOpens; i++) failing_open(worker, "std::exception");
}

// Crowd 1: memory out from the first call on, then back.
static void without_blocks(void* argument, int phase) {
  struct worker* worker = (struct worker*)argument;
  if (phase == 0) {
    make_counting_host(&worker->host, GetCurrentThreadId(), "plugins/vhd/", NULL);
    failing_open(worker, "bad allocation");
  } else {
    ordinary_opens(worker);
  }
}

static void before_without_blocks(int phase) { module_memory_out = phase == 0; }

// Crowd 2: a block each first, then memory out for all at once, then back.
static void with_blocks(void* argument, int phase) {
  struct worker* worker = (struct worker*)argument;
  if (phase == 0) {
    make_counting_host(&worker->host, GetCurrentThreadId(), "plugins/vhd/", NULL);
    failing_open(worker, "std::exception");
  } else if (phase == 1) {
    failing_open(worker, "bad allocation");
  } else {
    ordinary_opens(worker);
  }
}

static void before_with_blocks(int phase) { module_memory_out = phase == 1; }

static void check_workers(const struct worker* workers, int threads, const char* crowd) {
  for (int i = 0; i < threads; i++) {
    const struct worker* worker = &workers[i];
    char what[128];
    snprintf(what, sizeof what, "%s, thread %d: report lines", crowd, i + 1);
    expect_u32(what, (uint32_t)worker->host.lines, (uint32_t)worker->opens);
    snprintf(what, sizeof what, "%s, thread %d: lines that are not the call's report", crowd,
             i + 1);
    expect_u32(what, (uint32_t)worker->host.wrong, 0);
    snprintf(what, sizeof what, "%s, thread %d: lines logged on another thread", crowd, i + 1);
    expect_u32(what, (uint32_t)worker->host.misdirected, 0);
    if (worker->answered) fail("%s, thread %d: open answered", crowd, i + 1);
    if (worker->destroys_wrong) fail("%s, thread %d: a source not destroyed once", crowd, i + 1);
    if (worker->last_errors_changed) fail("%s, thread %d: the last error changed", crowd, i + 1);
  }
}

static LONG WINAPI report_crash(EXCEPTION_POINTERS* exception) {
  fprintf(stderr, "FAILED: exception 0x%08lx at %p\n", exception->ExceptionRecord->ExceptionCode,
          exception->ExceptionRecord->ExceptionAddress);
  _exit(1);
}

int main(int argc, char** argv) {
  static const char* step = "the crowd whose memory is out from the start";
  fail_on_abort(&step);
  SetUnhandledExceptionFilter(report_crash);
  const int threads = argc == 3 ? atoi(argv[2]) : 0;
  if (threads < 1) {
    fprintf(stderr, "usage: failing_threads_host path/to/vhd.dll THREADS\n");
    return 2;
  }
  open_function vhd_open;
  HMODULE module = load_vhd_module(argv[1], &vhd_open);
  fail_module_allocations_on_switch(module);
  static struct test_fixture images;
  make_fixture(&images, 0);
  struct worker* workers = calloc((size_t)threads, sizeof *workers);
  if (!workers) fail("no memory for %d workers", threads);

  for (int i = 0; i < threads; i++) workers[i].vhd_open = vhd_open;
  const struct crowd first = {
      threads, 2, without_blocks, before_without_blocks, (char*)workers, sizeof workers[0]};
  run_crowd(&first);
  check_workers(workers, threads, "memory out from the start");
  printf(
      "failing_threads_host: %d threads without memory for a block answered null with their "
      "line, then made %d ordinary failing opens each\n",
      threads, kOrdinaryOpens);

  step = "the crowd whose memory runs out at once";
  memset(workers, 0, (size_t)threads * sizeof *workers);
  for (int i = 0; i < threads; i++) workers[i].vhd_open = vhd_open;
  const struct crowd second = {threads,          3, with_blocks, before_with_blocks, (char*)workers,
                               sizeof workers[0]};
  run_crowd(&second);
  check_workers(workers, threads, "memory out at once");
  printf(
      "failing_threads_host: %d threads failing allocation at once answered null with their "
      "line, then made %d ordinary failing opens each\n",
      threads, kOrdinaryOpens);
  free(workers);
  if (!FreeLibrary(module)) fail("cannot unload %s (error %lu)", argv[1], GetLastError());
  return 0;
}
