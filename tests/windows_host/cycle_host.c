// A long-lived host that loads a plug-in, opens a source with images on a
// thread of its own and walks all it offers (the group item, its disks, a
// read of each), opens a source without images on another new thread, and
// unloads the plug-in, over and over. It does the same with a do-nothing
// plug-in in the same process, and compares what the cycles left behind:
// handles, private committed memory and busy heap blocks. vhd.dll's cycles
// may leave no more than the do-nothing plug-in's, give or take a little
// (the heap's own bookkeeping). Figures for many cycles come from a longer
// run of the same program (bench/RESULTS.md).
//   cycle_host path/to/vhd.dll path/to/null_plugin.dll [CYCLES]

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "tests/windows_host/c_host.h"

enum { kWarmUpCycles = 20, kDefaultCycles = 300 };

// What the process holds, as the system counts it.
struct holdings {
  DWORD handles;
  SIZE_T private_bytes;
  long heap_blocks;
};

static long busy_heap_blocks(void) {
  HANDLE heaps[256];
  const DWORD count = GetProcessHeaps(sizeof heaps / sizeof heaps[0], heaps);
  if (count == 0 || count > sizeof heaps / sizeof heaps[0]) fail("cannot list the heaps");
  long blocks = 0;
  for (DWORD i = 0; i < count; i++) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry = {0};
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) blocks++;
    }
    HeapUnlock(heaps[i]);
  }
  return blocks;
}

// Counted one by one, as Wine answers GetProcessHandleCount with 0: the
// system hands out the lowest free handle values first, so a new handle's
// value bounds the table, and a margin covers what was closed below it.
static DWORD open_handles(void) {
  HANDLE probe = CreateEventA(NULL, FALSE, FALSE, NULL);
  if (!probe) fail("cannot make an event (error %lu)", GetLastError());
  const uintptr_t beyond = (uintptr_t)probe + 4 * 4096;
  CloseHandle(probe);
  DWORD count = 0;
  for (uintptr_t value = 4; value < beyond; value += 4) {
    DWORD flags;
    if (GetHandleInformation((HANDLE)value, &flags)) count++;
  }
  return count;
}

// Private committed memory, as a walk of the address space finds it (Wine
// counts no private usage in GetProcessMemoryInfo).
static SIZE_T private_committed(void) {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION region;
  for (uintptr_t at = 0; VirtualQuery((const void*)at, &region, sizeof region) == sizeof region;) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const uintptr_t next = (uintptr_t)region.BaseAddress + region.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

static struct holdings measure(void) {
  return (struct holdings){open_handles(), private_committed(), busy_heap_blocks()};
}

struct walk_job {
  open_function plugin_open;
  int with_images;
  int lines;
};

// Everything the plug-in offers for the fixture, used and destroyed.
static DWORD WINAPI open_and_walk(void* argument) {
  struct walk_job* job = (struct walk_job*)argument;
  static struct test_fixture fixture;
  make_fixture(&fixture, job->with_images);
  struct item_enum* top = job->plugin_open(&fixture.source.base, &fixture.host.base);
  if (top) {
    struct item* group = top->slots->next(top);
    if (!group) fail("the top enumerator yielded no item");
    group->slots->name(group);
    struct item_enum* disks = group->slots->children(group);
    if (!disks) fail("the item answered no children");
    for (struct device* disk; (disk = disks->slots->next(disks)) != NULL;) {
      uint8_t sector[kSectorSize];
      if (!disk->slots->read(disk, 0, sector, 1)) fail("a disk's read failed");
      disk->slots->destroy(disk);
    }
    disks->slots->destroy(disks);
    group->slots->destroy(group);
    top->slots->destroy(top);
  }
  if (fixture.source.destroys != 1) fail("the source was not destroyed once");
  job->lines = fixture.host.lines;
  return 0;
}

static void on_new_thread(struct walk_job* job) {
  HANDLE thread = CreateThread(NULL, 0, open_and_walk, job, 0, NULL);
  if (!thread) fail("cannot start a thread (error %lu)", GetLastError());
  if (WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0) fail("cannot wait for a thread");
  CloseHandle(thread);
}

static void cycle(const char* path) {
  HMODULE plugin = LoadLibraryA(path);
  if (!plugin) fail("cannot load %s (error %lu)", path, GetLastError());
  open_function plugin_open = (open_function)(void (*)(void))GetProcAddress(plugin, "open");
  if (!plugin_open) fail("%s has no export named open", path);
  struct walk_job with_images = {plugin_open, 1, 0};
  on_new_thread(&with_images);
  if (with_images.lines) fail("%s logged a line for a source with images", path);
  struct walk_job without_images = {plugin_open, 0, 0};
  on_new_thread(&without_images);
  if (!FreeLibrary(plugin)) fail("cannot unload %s (error %lu)", path, GetLastError());
  if (GetModuleHandleA(path)) fail("%s is still loaded after FreeLibrary", path);
}

// What cycles of the plug-in at path left behind.
static struct holdings growth(const char* path, int cycles) {
  for (int i = 0; i < kWarmUpCycles; i++) cycle(path);
  const struct holdings before = measure();
  for (int i = 0; i < cycles; i++) cycle(path);
  const struct holdings after = measure();
  return (struct holdings){after.handles - before.handles,
                           after.private_bytes - before.private_bytes,
                           after.heap_blocks - before.heap_blocks};
}

int main(int argc, char** argv) {
  static const char* step = "the cycles";
  fail_on_abort(&step);
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: cycle_host path/to/vhd.dll path/to/null_plugin.dll [CYCLES]\n");
    return 2;
  }
  const int cycles = argc == 4 ? atoi(argv[3]) : kDefaultCycles;
  if (cycles < 1) fail("cycles must be a positive count");
  const struct holdings null_growth = growth(argv[2], cycles);
  const struct holdings vhd_growth = growth(argv[1], cycles);
  printf("cycle_host: %d cycles of load, open with and without images on new threads, unload:\n",
         cycles);
  printf("  handles:                  vhd.dll %+ld, do-nothing plug-in %+ld\n",
         (long)vhd_growth.handles, (long)null_growth.handles);
  printf("  private committed memory: vhd.dll %+ld KiB, do-nothing plug-in %+ld KiB\n",
         (long)vhd_growth.private_bytes / 1024, (long)null_growth.private_bytes / 1024);
  printf("  busy heap blocks:         vhd.dll %+ld, do-nothing plug-in %+ld\n",
         vhd_growth.heap_blocks, null_growth.heap_blocks);
  // A little of what comes and goes at any moment (the heap's own blocks,
  // a page of its bookkeeping); a leak of one per cycle is far more.
  if ((long)vhd_growth.handles > (long)null_growth.handles + 4)
    fail("vhd.dll's cycles left handles");
  if ((long)vhd_growth.private_bytes > (long)null_growth.private_bytes + 256 * 1024) {
    fail("vhd.dll's cycles left committed memory");
  }
  if (vhd_growth.heap_blocks > null_growth.heap_blocks + 16) {
    fail("vhd.dll's cycles left heap blocks");
  }
  return 0;
}
