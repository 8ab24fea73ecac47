// A host whose log_line waits for its other threads: each line of a batch
// is held until every thread of the batch has logged its own, as a host
// that gathers the lines of one job before it shows them would. Its calls
// wait on calls of other threads that are inside the module at that
// moment, so nothing a thread holds while it calls the host may be what
// another thread inside the module waits for. THREADS threads, more than
// the module keeps room for at a time, fail allocation at once (the
// module's malloc, calloc and realloc fail; the host's go on):
//   1. memory out before the threads ever entered the module (no thread
//      has exception state of the heap's);
//   2. memory back, one ordinary failing open each (lines not held);
//   3. memory out for all at once, every thread with its state.
// In 1 and 3 every open answers null with its one line, and every line
// comes within a time limit: a module in which a thread waits for another
// thread's exception to end, while that one waits in log_line, hangs
// here, and the test fails when the limit is past.
//   waiting_log_host path/to/vhd.dll THREADS

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "tests/windows_host/c_host.h"

// Far more than a batch takes, far less than ctest's limit.
enum { kWaitMilliseconds = 30000 };

// The batch of the phase under way: how many lines it takes, how many came,
// and the event set once all of them have.
static volatile LONG batch_size;
static volatile LONG batch_lines;
static HANDLE batch_complete;
static volatile LONG timed_out;

struct waiting_host {
  struct counting_host counting;  // first: the module sees a host
  const struct host_slots* counting_slots;
};

static void THISCALL waiting_log_line(struct host* self, const char* line) {
  struct waiting_host* host = (struct waiting_host*)self;
  host->counting_slots->log_line(self, line);
  if (!batch_size) return;
  if (InterlockedIncrement(&batch_lines) == batch_size) SetEvent(batch_complete);
  if (WaitForSingleObject(batch_complete, kWaitMilliseconds) != WAIT_OBJECT_0) {
    // One thread says it; the others wait for its exit to end them.
    if (InterlockedExchange(&timed_out, 1) != 0) Sleep(INFINITE);
    fail(
        "%ld of %ld lines came within %d s: threads inside the module wait for one that waits "
        "in log_line",
        batch_lines, batch_size, kWaitMilliseconds / 1000);
  }
}

static struct host_slots waiting_slots;

static void make_waiting_host(struct waiting_host* host) {
  make_counting_host(&host->counting, GetCurrentThreadId(), "plugins/vhd/", NULL);
  host->counting_slots = host->counting.base.slots;
  host->counting.base.slots = &waiting_slots;
}

struct worker {
  open_function vhd_open;
  struct waiting_host host;
  struct test_fixture fixture;
  long opens;
  int answered;
  int destroys_wrong;
};

// One open of a source without images, which must answer null with one
// line of message to the worker's host.
static void failing_open(struct worker* worker, const char* message) {
  worker->host.counting.expected_message = message;
  renew_fixture(&worker->fixture, 0);
  struct item_enum* answer =
      worker->vhd_open(&worker->fixture.source.base, &worker->host.counting.base);
  if (answer) {
    worker->answered++;
    answer->slots->destroy(answer);
  }
  if (worker->fixture.source.destroys != 1) worker->destroys_wrong++;
  worker->opens++;
}

static void work(void* argument, int phase) {
  struct worker* worker = (struct worker*)argument;
  if (phase == 0) make_waiting_host(&worker->host);
  failing_open(worker, phase == 1 ? "std::exception" : "bad allocation");
}

static int crowd_threads;

static void before(int phase) {
  module_memory_out = phase != 1;
  batch_lines = 0;
  batch_size = phase != 1 ? crowd_threads : 0;
  ResetEvent(batch_complete);
}

int main(int argc, char** argv) {
  static const char* step = "threads whose lines wait for each other";
  fail_on_abort(&step);
  const int threads = argc == 3 ? atoi(argv[2]) : 0;
  if (threads < 1) {
    fprintf(stderr, "usage: waiting_log_host path/to/vhd.dll THREADS\n");
    return 2;
  }
  crowd_threads = threads;
  batch_complete = CreateEventA(NULL, TRUE, FALSE, NULL);
  if (!batch_complete) fail("cannot make an event (error %lu)", GetLastError());
  open_function vhd_open;
  HMODULE module = load_vhd_module(argv[1], &vhd_open);
  fail_module_allocations_on_switch(module);
  {
    struct counting_host model;
    make_counting_host(&model, 0, "", NULL);
    waiting_slots = *model.base.slots;
    waiting_slots.log_line = waiting_log_line;
  }
  static struct test_fixture images;
  make_fixture(&images, 0);
  struct worker* workers = calloc((size_t)threads, sizeof *workers);
  if (!workers) fail("no memory for %d workers", threads);
  for (int i = 0; i < threads; i++) workers[i].vhd_open = vhd_open;

  const struct crowd crowd = {threads, 3, work, before, (char*)workers, sizeof workers[0]};
  run_crowd(&crowd);
  for (int i = 0; i < threads; i++) {
    const struct worker* worker = &workers[i];
    char what[96];
    snprintf(what, sizeof what, "thread %d: report lines", i + 1);
    expect_u32(what, (uint32_t)worker->host.counting.lines, (uint32_t)worker->opens);
    snprintf(what, sizeof what, "thread %d: lines that are not the call's report", i + 1);
    expect_u32(what, (uint32_t)worker->host.counting.wrong, 0);
    snprintf(what, sizeof what, "thread %d: lines logged on another thread", i + 1);
    expect_u32(what, (uint32_t)worker->host.counting.misdirected, 0);
    if (worker->answered) fail("thread %d: open answered", i + 1);
    if (worker->destroys_wrong) fail("thread %d: a source not destroyed once", i + 1);
  }
  printf(
      "waiting_log_host: %d threads failing allocation at once, each line held until all had "
      "come, twice: every open answered null with its line\n",
      threads);
  free(workers);
  if (!FreeLibrary(module)) fail("cannot unload %s (error %lu)", argv[1], GetLastError());
  CloseHandle(batch_complete);
  return 0;
}
