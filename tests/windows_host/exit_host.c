// A host that ends its process while threads are throwing inside vhd.dll.
// Each run starts this program again as a child that loads the module, has
// eight threads open sources without images over and over (every open
// throws inside the module) and, once all of them are under way, calls
// ExitProcess(kExitCode). ExitProcess ends those threads wherever they are,
// a lock of the unwinder's perhaps held, and then detaches the module: that
// detach must not wait on anything, so the child ends with its exit code
// within seconds. Several runs, because a thread mid-throw is a matter of
// timing.
//   exit_host path/to/vhd.dll

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "tests/windows_host/c_host.h"

enum { kWorkers = 8, kRuns = 5, kExitCode = 42, kWaitSeconds = 10 };

struct worker {
  open_function vhd_open;
  struct test_fixture fixture;
  volatile LONG opens;
};

static DWORD WINAPI open_for_ever(void* argument) {
  struct worker* worker = (struct worker*)argument;
  for (;;) {
    renew_fixture(&worker->fixture, 0);
    struct item_enum* answer =
        worker->vhd_open(&worker->fixture.source.base, &worker->fixture.host.base);
    if (answer) fail("open answered for a source without images");
    InterlockedIncrement(&worker->opens);
  }
}

static int child(const char* module_path) {
  open_function vhd_open;
  load_vhd_module(module_path, &vhd_open);  // left loaded: the process exits with it
  static struct test_fixture images;
  make_fixture(&images, 0);
  static struct worker workers[kWorkers];
  for (int i = 0; i < kWorkers; i++) {
    workers[i].vhd_open = vhd_open;
    if (!CreateThread(NULL, 0, open_for_ever, &workers[i], 0, NULL)) {
      fail("cannot start a worker (error %lu)", GetLastError());
    }
  }
  for (int i = 0; i < kWorkers; i++) {
    while (workers[i].opens < 20) Sleep(1);
  }
  // Wine's msvcrt.dll frees its streams at process exit from its heap, whose
  // lock a worker ended inside malloc may hold: that hangs any host whose
  // threads allocate, with or without the module. The exiting thread holds
  // that lock itself, so that what is tested is the module's own detach.
  typedef HANDLE(__cdecl * heap_handle_function)(void);
  heap_handle_function heap_handle = (heap_handle_function)(void (*)(void))GetProcAddress(
      GetModuleHandleA("msvcrt.dll"), "_get_heap_handle");
  if (!heap_handle || !HeapLock(heap_handle())) fail("cannot lock the C library's heap");
  ExitProcess(kExitCode);
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[2], "--child") == 0) return child(argv[1]);
  if (argc != 2) {
    fprintf(stderr, "usage: exit_host path/to/vhd.dll\n");
    return 2;
  }
  char program[MAX_PATH];
  if (!GetModuleFileNameA(NULL, program, sizeof program)) fail("cannot name this program");
  char command[3 * MAX_PATH];
  snprintf(command, sizeof command, "\"%s\" \"%s\" --child", program, argv[1]);
  for (int run = 1; run <= kRuns; run++) {
    STARTUPINFOA startup = {.cb = sizeof startup};
    PROCESS_INFORMATION process;
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
      fail("cannot start the child (error %lu)", GetLastError());
    }
    CloseHandle(process.hThread);
    const DWORD waited = WaitForSingleObject(process.hProcess, kWaitSeconds * 1000);
    if (waited != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, INFINITE);
      fail("run %d: the child had not ended within %d s", run, kWaitSeconds);
    }
    DWORD code;
    if (!GetExitCodeProcess(process.hProcess, &code)) fail("cannot read the child's exit code");
    CloseHandle(process.hProcess);
    expect_u32("the exit code of the child", code, kExitCode);
  }
  printf(
      "exit_host: %d runs of ExitProcess with %d threads throwing inside vhd.dll ended with "
      "their exit code\n",
      kRuns, kWorkers);
  return 0;
}
