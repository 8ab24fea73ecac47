// A multi-threaded host, as examiners' tools are: 16 and then 64 threads
// call open of vhd.dll at the same moment, over and over, on sources that
// hold no image, first each thread with a host of its own, then all of them
// with one host. Every call answers null with exactly one whole report line,
// and that line goes to the host of that call, on the calling thread; the
// source is destroyed once and the thread's last error is as it was before
// the call (the module throws inside, and a throw is nothing the host should
// see). A crash anywhere fails the program with the address.
//   threads_host path/to/vhd.dll

#include <stdio.h>
#include <windows.h>

#include "tests/windows_host/c_host.h"

enum { kOpensPerThread = 40, kMostThreads = 64 };

static const char kModuleFolder[] = "plugins/vhd/vhd.cpp";

struct worker {
  open_function vhd_open;
  struct counting_host* shared;  // null: the worker's own host
  struct counting_host own;
  struct test_fixture fixture;
  int answered;
  int destroys_wrong;
  int last_errors_changed;
};

static void open_over_and_over(void* argument, int phase) {
  (void)phase;
  struct worker* worker = (struct worker*)argument;
  make_counting_host(&worker->own, GetCurrentThreadId(), kModuleFolder, NULL);
  struct host* services = worker->shared ? &worker->shared->base : &worker->own.base;
  for (int i = 0; i < kOpensPerThread; i++) {
    renew_fixture(&worker->fixture, 0);
    const DWORD mark = 0x20000000u | GetCurrentThreadId() | (DWORD)i;
    SetLastError(mark);
    struct item_enum* answer = worker->vhd_open(&worker->fixture.source.base, services);
    if (GetLastError() != mark) worker->last_errors_changed++;
    if (answer) {
      worker->answered++;
      answer->slots->destroy(answer);
    }
    if (worker->fixture.source.destroys != 1) worker->destroys_wrong++;
  }
}

static void expect_lines(const char* what, const struct counting_host* host, long lines) {
  char name[160];
  snprintf(name, sizeof name, "%s: report lines", what);
  expect_u32(name, (uint32_t)host->lines, (uint32_t)lines);
  snprintf(name, sizeof name, "%s: lines that are not open's report", what);
  expect_u32(name, (uint32_t)host->wrong, 0);
  snprintf(name, sizeof name, "%s: lines logged on another thread", what);
  expect_u32(name, (uint32_t)host->misdirected, 0);
}

static void run(open_function vhd_open, int threads, int shared_host) {
  static struct worker workers[kMostThreads];
  static struct counting_host shared;
  make_counting_host(&shared, 0, kModuleFolder, NULL);
  for (int i = 0; i < threads; i++) {
    memset(&workers[i], 0, sizeof workers[i]);
    workers[i].vhd_open = vhd_open;
    workers[i].shared = shared_host ? &shared : NULL;
  }
  const struct crowd crowd = {threads,          1, open_over_and_over, NULL, (char*)workers,
                              sizeof workers[0]};
  run_crowd(&crowd);
  char what[96];
  for (int i = 0; i < threads; i++) {
    snprintf(what, sizeof what, "%d threads, %s, thread %d", threads,
             shared_host ? "one host" : "a host each", i + 1);
    if (!shared_host) expect_lines(what, &workers[i].own, kOpensPerThread);
    if (workers[i].answered) fail("%s: open answered for a source without images", what);
    if (workers[i].destroys_wrong) fail("%s: a source not destroyed exactly once", what);
    if (workers[i].last_errors_changed) {
      fail("%s: %d opens changed the thread's last error", what, workers[i].last_errors_changed);
    }
  }
  snprintf(what, sizeof what, "%d threads, one host", threads);
  if (shared_host) expect_lines(what, &shared, (long)threads * kOpensPerThread);
  printf("threads_host: %d threads, %s: %d opens each, one line each to its host\n", threads,
         shared_host ? "one host" : "a host each", kOpensPerThread);
}

static LONG WINAPI report_crash(EXCEPTION_POINTERS* exception) {
  fprintf(stderr, "FAILED: exception 0x%08lx at %p\n", exception->ExceptionRecord->ExceptionCode,
          exception->ExceptionRecord->ExceptionAddress);
  _exit(1);
}

int main(int argc, char** argv) {
  static const char* step = "the threads' opens";
  fail_on_abort(&step);
  SetUnhandledExceptionFilter(report_crash);
  if (argc != 2) {
    fprintf(stderr, "usage: threads_host path/to/vhd.dll\n");
    return 2;
  }
  open_function vhd_open;
  HMODULE module = load_vhd_module(argv[1], &vhd_open);
  static struct test_fixture images;
  make_fixture(&images, 0);
  static const int kThreads[] = {16, kMostThreads};
  for (size_t i = 0; i < sizeof kThreads / sizeof kThreads[0]; i++) {
    run(vhd_open, kThreads[i], 0);
    run(vhd_open, kThreads[i], 1);
  }
  if (!FreeLibrary(module)) fail("cannot unload %s (error %lu)", argv[1], GetLastError());
  return 0;
}
