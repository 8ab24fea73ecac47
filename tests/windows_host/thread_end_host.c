// A host whose code still calls vhd.dll on a thread after the module was
// told that the thread ends: the host's own thread-end code (here a TLS
// callback of this program, which the loader runs after the DLLs loaded
// later, vhd.dll among them) opens a source without images once more. The
// module gave the thread's exception block back at its own notification;
// that call must not use the block given back (another thread may have it
// by then) but answer null with its line like any other.
//
// The module's calloc() (which its exception blocks come from) and free()
// are replaced: each calloc'd block gets pages of its own, which free()
// leaves in place with no access, so that a use of the block after it was
// given back is an access violation there and then.
//   thread_end_host path/to/vhd.dll

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "tests/windows_host/c_host.h"

enum { kMostBlocks = 4096 };

static void* paged[kMostBlocks];
static SIZE_T paged_sizes[kMostBlocks];
static volatile LONG paged_count;
static volatile LONG paged_given_back;

static void* paged_calloc(size_t count, size_t size) {
  if (size && count > ((size_t)-1) / size) return NULL;
  const LONG index = InterlockedIncrement(&paged_count) - 1;
  if (index >= kMostBlocks) return NULL;
  const size_t bytes = count * size > 0 ? count * size : 1;
  // Committed pages read as zeros, as calloc's block must.
  void* block = VirtualAlloc(NULL, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  paged[index] = block;
  paged_sizes[index] = bytes;
  return block;
}

static void paged_free(void* block) {
  if (!block) return;
  const LONG count = paged_count < kMostBlocks ? paged_count : kMostBlocks;
  for (LONG i = 0; i < count; i++) {
    if (paged[i] != block) continue;
    DWORD protection;
    if (!VirtualProtect(block, paged_sizes[i], PAGE_NOACCESS, &protection))
      fail("cannot take the access to a block given back");
    InterlockedIncrement(&paged_given_back);
    return;
  }
  free(block);
}

static open_function vhd_open;
static volatile DWORD worker_id;
static volatile LONG given_back_when_worker_returned;
static volatile LONG given_back_when_callback_ran = -1;
static struct test_fixture late_fixture;
static struct item_enum* volatile late_answer;
static volatile LONG late_returned;

static void NTAPI on_thread_event(PVOID module, DWORD reason, PVOID reserved) {
  (void)module;
  (void)reserved;
  if (reason != DLL_THREAD_DETACH || !worker_id || GetCurrentThreadId() != worker_id) return;
  given_back_when_callback_ran = paged_given_back;
  renew_fixture(&late_fixture, 0);
  late_answer = vhd_open(&late_fixture.source.base, &late_fixture.host.base);
  late_returned = 1;
}

// Run by the loader at each thread's end, after the DLLs loaded later.
__attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK thread_callback =
    on_thread_event;

static DWORD WINAPI worker(void* argument) {
  (void)argument;
  expect_open_without_images(vhd_open, "the worker's open");
  given_back_when_worker_returned = paged_given_back;
  return 0;
}

static LONG WINAPI report_crash(EXCEPTION_POINTERS* exception) {
  fprintf(stderr, "FAILED: exception 0x%08lx at %p\n", exception->ExceptionRecord->ExceptionCode,
          exception->ExceptionRecord->ExceptionAddress);
  _exit(1);
}

int main(int argc, char** argv) {
  static const char* step = "the opens";
  fail_on_abort(&step);
  SetUnhandledExceptionFilter(report_crash);
  if (argc != 2) {
    fprintf(stderr, "usage: thread_end_host path/to/vhd.dll\n");
    return 2;
  }
  HMODULE module = load_vhd_module(argv[1], &vhd_open);
  static const struct import_replacement kPaged[] = {
      {"calloc", (void*)paged_calloc},
      {"free", (void*)paged_free},
  };
  if (replace_msvcrt_imports(module, kPaged, 2) != 2) fail("vhd.dll imports no calloc or free");
  static struct test_fixture images;
  make_fixture(&images, 0);

  HANDLE thread = CreateThread(NULL, 0, worker, NULL, CREATE_SUSPENDED, (DWORD*)&worker_id);
  if (!thread) fail("cannot start a thread (error %lu)", GetLastError());
  ResumeThread(thread);
  if (WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0) fail("cannot wait for the thread");
  CloseHandle(thread);

  if (given_back_when_callback_ran < 0) fail("the thread-end callback did not run");
  // The module's own thread-end notification came first: the block is back.
  if (given_back_when_callback_ran <= given_back_when_worker_returned)
    fail("the module gave no block back at the thread's end before the callback ran");
  // The loader catches a fault in the callback: the open never returns then.
  if (!late_returned) fail("open at the thread's end faulted");
  expect_pointer("open at the thread's end, without images", late_answer, NULL);
  expect_u32("report lines of open at the thread's end", (uint32_t)late_fixture.host.lines, 1);
  expect_u32("source destroys of open at the thread's end", (uint32_t)late_fixture.source.destroys,
             1);
  printf(
      "thread_end_host: an open at a thread's end, after the module gave the thread's block "
      "back, answered null with its line\n");
  if (!FreeLibrary(module)) fail("cannot unload %s (error %lu)", argv[1], GetLastError());
  return 0;
}
