// Drives the built vhd.dll the way a host compiled by another compiler does
// (tests/windows_host/c_host.h): its exports, the report of a failed open and
// a whole walk of the item tree with reads of a fixed and a dynamic disk.
// Given a second DLL, that one is loaded first and its throw_and_catch
// export called before and after: a plug-in built with mingw's shared
// runtime (libgcc_s_dw2-1.dll) in the process must change nothing.

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "tests/windows_host/c_host.h"

// ---- Checks ----

static HMODULE module;

// Answered as void (*)(void), which converts to any function type without a
// warning.
static void (*export_named(const char* name, WORD ordinal))(void) {
  void (*by_name)(void) = (void (*)(void))GetProcAddress(module, name);
  void (*by_ordinal)(void) = (void (*)(void))GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
  if (!by_name) fail("no export named %s", name);
  if (!by_ordinal) fail("no export at ordinal %u", ordinal);
  if (by_name != by_ordinal) fail("export %s is not at ordinal %u", name, ordinal);
  return by_name;
}

static void check_export_table(void) {
  const char* base = (const char*)module;
  const IMAGE_NT_HEADERS* nt =
      (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
  const IMAGE_EXPORT_DIRECTORY* exports =
      (const IMAGE_EXPORT_DIRECTORY*)(base +
                                      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT]
                                          .VirtualAddress);
  expect_text("module name in the export table", base + exports->Name, "vhd.dll");
  expect_u32("first ordinal", exports->Base, 1);
  expect_u32("exported functions", exports->NumberOfFunctions, 4);
  expect_u32("exported names", exports->NumberOfNames, 4);
}

static const char kId[] = "{801FCFA1-62B5-4ecd-B547-57573617478B}";

static void check_plain_exports(id_function id, load_function load, unload_function unload) {
  const char* first = id();
  expect_text("id", first, kId);
  expect_pointer("id on a second call", id(), first);
  expect_u32("load", load(), 1);
  unload();
  expect_u32("load after unload", load(), 1);
  expect_pointer("id after unload", id(), first);
}

static void check_null_source(open_function vhd_open) {
  struct test_host host = {{&kHostSlots}, 0, "", 0, ""};
  expect_pointer("open(NULL, NULL)", vhd_open(NULL, NULL), NULL);
  expect_pointer("open(NULL, host)", vhd_open(NULL, &host.base), NULL);
  expect_u32("log lines after open(NULL, host)", (uint32_t)host.lines, 1);
  if (!is_report(host.line, "plugins/vhd/vhd.cpp", "qo pointer is null")) {
    fail("open(NULL, host) logged \"%s\"", host.line);
  }
  expect_u32("display_text calls after open(NULL, host)", (uint32_t)host.displays, 0);
}

// A count of zero stands for the whole disk in the case's unit.
struct read_case {
  uint32_t unit;
  uint64_t position;
  uint32_t count;
};

static const struct read_case kReads[] = {
    {512, 0, 0}, {512, 1, 1},   {512, 15, 1}, {4096, 0, 0},   {4096, 1, 1},
    {1, 0, 0},   {1, 100, 950}, {1, 513, 10}, {1, 4000, 200}, {1, 8191, 1},
};

struct disk_case {
  const char* name;
  struct memory_device* image;
  const uint8_t* contents;
  uint64_t size;
  int fixed;
};

static void check_reads(struct device* disk, const struct disk_case* expected) {
  static uint8_t buffer[kFixedDiskSize + 1];
  char what[128];
  for (size_t i = 0; i < sizeof kReads / sizeof kReads[0]; i++) {
    const struct read_case* step = &kReads[i];
    const uint32_t count = step->count ? step->count : (uint32_t)(expected->size / step->unit);
    const size_t length = (size_t)count * step->unit;
    const size_t start = (size_t)step->position * step->unit;
    snprintf(what, sizeof what, "%s: read at %u of %u units of %u", expected->name,
             (uint32_t)step->position, count, step->unit);

    disk->slots->set_unit_size(disk, step->unit);
    expect_u32("get_unit_size after set_unit_size", disk->slots->get_unit_size(disk), step->unit);
    memset(buffer, 0xCC, sizeof buffer);
    expect_u32(what, disk->slots->read(disk, step->position, buffer, count), 1);
    if (memcmp(buffer, expected->contents + start, length) != 0) fail("%s: wrong bytes", what);
    if (buffer[length] != 0xCC) fail("%s: wrote past the requested units", what);
  }
}

static void check_disk(struct device* disk, const struct disk_case* expected) {
  char what[128];
  int argument;
  const uint32_t request = 0x5EC70000u | expected->image->operation_1_answer;

  snprintf(what, sizeof what, "%s: first get_unit_size", expected->name);
  expect_u32(what, disk->slots->get_unit_size(disk), 512);
  snprintf(what, sizeof what, "%s: size", expected->name);
  expect_u64(what, disk->slots->size(disk), expected->size);

  check_reads(disk, expected);

  if (expected->fixed) {
    // The sector behind the footer lies past the image device's end.
    uint8_t sector[kSector];
    disk->slots->set_unit_size(disk, kSector);
    snprintf(what, sizeof what, "%s: read past the image's end", expected->name);
    expect_u32(what, disk->slots->read(disk, expected->size / kSector + 1, sector, 1), 0);
  }

  snprintf(what, sizeof what, "%s: operation 1", expected->name);
  expect_u32(what, disk->slots->operation_1(disk, request, &argument),
             expected->image->operation_1_answer);
  expect_u32("operation 1 calls on the image device", (uint32_t)expected->image->operation_1_calls,
             1);
  expect_u32("operation 1 request at the image device", expected->image->last_request, request);
  expect_pointer("operation 1 argument at the image device", expected->image->last_argument,
                 &argument);

  snprintf(what, sizeof what, "%s: operation 6", expected->name);
  expect_u32(what, disk->slots->operation_6(disk, 1, 0xFFFFFFFFu, 3), 0);
  expect_u32("operation 6 calls on the image device", (uint32_t)expected->image->operation_6_calls,
             0);
}

static void check_item(struct item* item, const struct test_host* host) {
  expect_text("item name", item->slots->name(item), kDisplayAnswer);
  expect_u32("display_text calls", (uint32_t)host->displays, 1);
  expect_text("display_text asked for", host->displayed, "Virtual Hard Disks");
  expect_pointer("item slot 2", item->slots->operation_2(item), NULL);
  expect_pointer("item slot 3", item->slots->operation_3(item), NULL);
  expect_u32("item slot 5", item->slots->operation_5(item), 0);
  expect_u32("item slot 6", item->slots->operation_6(item), 1);
  expect_u64("item slot 7", (uint64_t)item->slots->operation_7(item), UINT64_MAX);
  expect_u32("item slot 8", item->slots->operation_8(item), 0);
  expect_u32("item slot 9", item->slots->operation_9(item), 0);
  expect_u32("item slot 10", item->slots->operation_10(item), 4);
  static const uint32_t kArguments[] = {0, 1, 0xFFFFFFFFu};
  for (size_t i = 0; i < sizeof kArguments / sizeof kArguments[0]; i++) {
    expect_u32("item slot 11", item->slots->operation_11(item, kArguments[i]), 0);
  }
  item->slots->operation_12(item);
  expect_text("item name after all slots", item->slots->name(item), kDisplayAnswer);
  expect_u32("display_text calls after all slots", (uint32_t)host->displays, 1);
}

struct destroy_counts {
  int source;
  int devices;
  int other;
  int fixed;
  int dynamic;
};

static void expect_destroyed(const char* when, const struct test_fixture* fixture,
                             struct destroy_counts want) {
  const struct {
    const char* object;
    int got;
    int want;
  } counts[] = {
      {"source", fixture->source.destroys, want.source},
      {"device enumerator", fixture->devices.destroys, want.devices},
      {"first device", fixture->other.destroys, want.other},
      {"second device", fixture->fixed.destroys, want.fixed},
      {"third device", fixture->dynamic.destroys, want.dynamic},
  };
  for (size_t i = 0; i < sizeof counts / sizeof counts[0]; i++) {
    if (counts[i].got != counts[i].want) {
      fail("%s: %s destroyed %d times, want %d", when, counts[i].object, counts[i].got,
           counts[i].want);
    }
  }
}

// The source's scan finds nothing: a plain standard exception passes through
// the module's frames to open's handler.
static void check_no_image_source(open_function vhd_open) {
  struct test_fixture fixture;
  make_fixture(&fixture, 0);
  expect_pointer("open of a source without images",
                 vhd_open(&fixture.source.base, &fixture.host.base), NULL);
  expect_u32("log lines after open of a source without images", (uint32_t)fixture.host.lines, 1);
  if (!is_report(fixture.host.line, "plugins/vhd/vhd.cpp", "std::exception")) {
    fail("open of a source without images logged \"%s\"", fixture.host.line);
  }
  expect_destroyed("after open of a source without images", &fixture,
                   (struct destroy_counts){1, 1, 1, 1, 1});
}

static void check_tree(open_function vhd_open) {
  struct test_fixture fixture;
  make_fixture(&fixture, 1);
  struct test_host* host = &fixture.host;
  const struct disk_case disks[] = {
      {"fixed disk", &fixture.fixed, fixture.fixed_disk, kFixedDiskSize, 1},
      {"dynamic disk", &fixture.dynamic, fixture.dynamic_disk, kDynamicDiskSize, 0},
  };
  enum { kDisks = sizeof disks / sizeof disks[0] };

  struct item_enum* top = vhd_open(&fixture.source.base, &host->base);
  if (!top) fail("open answered null; the host's log says \"%s\"", host->line);
  expect_u32("enumerate calls", (uint32_t)fixture.source.enumerates, 1);
  expect_u32("devices taken from the enumerator", (uint32_t)fixture.devices.yielded,
             kSourceDevices);
  expect_destroyed("after open", &fixture, (struct destroy_counts){0, 1, 1, 0, 0});

  struct item* item = top->slots->next(top);
  if (!item) fail("the top enumerator's first next answered null");
  expect_pointer("the top enumerator's second next", top->slots->next(top), NULL);
  check_item(item, host);

  struct item_enum* children = item->slots->children(item);
  if (!children) fail("children answered null");
  struct device* disk[kDisks];
  for (int i = 0; i < kDisks; i++) {
    disk[i] = children->slots->next(children);
    if (!disk[i]) fail("the disk enumerator ended after %d disks", i);
    check_disk(disk[i], &disks[i]);
  }
  expect_pointer("the disk enumerator after the last disk", children->slots->next(children), NULL);
  expect_u32("log lines on the way", (uint32_t)host->lines, 0);

  for (int i = 0; i < kDisks; i++) disk[i]->slots->destroy(disk[i]);
  children->slots->destroy(children);
  expect_destroyed("with the item alive", &fixture, (struct destroy_counts){0, 1, 1, 0, 0});
  item->slots->destroy(item);
  expect_destroyed("after the item", &fixture, (struct destroy_counts){0, 1, 1, 1, 1});
  top->slots->destroy(top);
  expect_destroyed("after the top enumerator", &fixture, (struct destroy_counts){1, 1, 1, 1, 1});
}

// A mismatched slot or calling convention usually ends in a wild jump or a
// broken stack rather than in a wrong answer; say so instead of dying mute.
static LONG WINAPI report_crash(EXCEPTION_POINTERS* exception) {
  fail("exception 0x%08lx at %p: a slot or calling convention does not match",
       exception->ExceptionRecord->ExceptionCode, exception->ExceptionRecord->ExceptionAddress);
}

int main(int argc, char** argv) {
  SetUnhandledExceptionFilter(report_crash);
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: abi_check path/to/vhd.dll [plug-in to load first]\n");
    return 2;
  }
  HMODULE first = argc == 3 ? load_shared_runtime_plugin(argv[2]) : NULL;
  module = LoadLibraryA(argv[1]);
  if (!module) fail("cannot load %s (error %lu)", argv[1], GetLastError());

  check_export_table();
  id_function vhd_id = (id_function)export_named("id", 1);
  load_function vhd_load = (load_function)export_named("load", 2);
  open_function vhd_open = (open_function)export_named("open", 3);
  unload_function vhd_unload = (unload_function)export_named("unload", 4);
  printf("abi_check: exports id, load, open, unload at ordinals 1-4 of vhd.dll\n");

  check_plain_exports(vhd_id, vhd_load, vhd_unload);
  printf("abi_check: id, load and unload answer as expected\n");
  check_null_source(vhd_open);
  printf("abi_check: open without a source answers null with one report line\n");
  check_no_image_source(vhd_open);
  printf("abi_check: open of a source without images answers null with one report line\n");
  check_tree(vhd_open);
  printf("abi_check: fixed and dynamic disks read through the item tree; all objects destroyed\n");

  if (!FreeLibrary(module)) fail("FreeLibrary failed (error %lu)", GetLastError());
  if (first) check_shared_runtime_plugin(first, "the plug-in loaded first, after vhd.dll");
  return 0;
}
