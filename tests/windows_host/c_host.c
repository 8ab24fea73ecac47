#include "tests/windows_host/c_host.h"

#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The images are built with byte order and sector size of this host's own
// (tests/support), not format/'s, on purpose: a fault there must not be
// shared by the module and the images that test it.
#include "tests/support/big_endian.h"
#include "tests/support/read_range.h"
#include "tools/byte_pattern/byte_pattern.h"

// Does not return: exit(1) ends the process whatever the caller was doing. Callers rely on this,
// for instance by using a pointer right after the null check that would have called fail.
void fail(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  fputs("FAILED: ", stderr);
  vfprintf(stderr, format, arguments);
  fputc('\n', stderr);
  va_end(arguments);
  exit(1);
}

void expect_u32(const char* what, uint32_t got, uint32_t want) {
  if (got != want) fail("%s: got %u (0x%08x), want %u (0x%08x)", what, got, got, want, want);
}

void expect_u64(const char* what, uint64_t got, uint64_t want) {
  if (got != want) {
    // The value goes out as two zero-padded 32-bit halves, so the format needs no 64-bit length
    // modifier: 0x100000200 prints as 0x0000000100000200.
    fail("%s: got 0x%08x%08x, want 0x%08x%08x", what, (uint32_t)(got >> 32), (uint32_t)got,
         (uint32_t)(want >> 32), (uint32_t)want);
  }
}

void expect_pointer(const char* what, const void* got, const void* want) {
  if (got != want) fail("%s: got %p, want %p", what, got, want);
}

void expect_text(const char* what, const char* got, const char* want) {
  // Must come before the comparison, since strcmp may not be given a null pointer.
  if (!got) fail("%s: got null, want \"%s\"", what, want);
  if (strcmp(got, want) != 0) fail("%s: got \"%s\", want \"%s\"", what, got, want);
}

// Takes TLS indexes until TlsAlloc has none left, so that code run while the hold lasts cannot get
// one. The array needs at least one entry more than there are free indexes: the loop learns that
// they ran out only from a failing TlsAlloc, and a full array ends in fail.
void hold_free_tls_indexes(struct tls_hold* hold) {
  const int capacity = (int)(sizeof hold->indexes / sizeof hold->indexes[0]);
  hold->count = 0;
  while (hold->count < capacity) {
    const DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) return;
    hold->indexes[hold->count++] = index;
  }
  fail("TlsAlloc never ran out");
}

void release_tls_indexes(struct tls_hold* hold) {
  for (int i = 0; i < hold->count; i++) {
    if (!TlsFree(hold->indexes[i])) fail("cannot give TLS index %lu back", hold->indexes[i]);
  }
  // Makes a second release of the same hold do nothing instead of freeing indexes that may have a
  // new owner by then.
  hold->count = 0;
}

// Counts by taking all free indexes and giving them back, so for a moment no other thread can
// allocate one. The hold is static, which keeps its array off the stack but rules out concurrent
// calls.
int free_tls_indexes(void) {
  static struct tls_hold hold;
  hold_free_tls_indexes(&hold);
  const int count = hold.count;
  release_tls_indexes(&hold);
  return count;
}

// Covers open's refusal: a null answer, exactly one well-formed report line, and the source
// destroyed once. Ownership of the source thus passes to open even when it answers null, and a
// caller must not destroy it again.
void expect_open_without_images(open_function vhd_open, const char* when) {
  static struct test_fixture fixture;
  make_fixture(&fixture, 0);
  char what[160];
  snprintf(what, sizeof what, "%s: open of a source without images", when);
  expect_pointer(what, vhd_open(&fixture.source.base, &fixture.host.base), NULL);
  snprintf(what, sizeof what, "%s: report lines of open without images", when);
  expect_u32(what, (uint32_t)fixture.host.lines, 1);
  struct report_line_parts report;
  if (!split_report_line(fixture.host.line, &report)) {
    fail("%s: open without images logged \"%s\"", when, fixture.host.line);
  }
  snprintf(what, sizeof what, "%s: source destroys", when);
  expect_u32(what, (uint32_t)fixture.source.destroys, 1);
}

// Points at the caller's step variable rather than at its text, so the handler prints the step
// current at the time of the abort, not the one at registration.
static const char* const* aborting_step;

static void report_abort(int signal_number) {
  (void)signal_number;
  fprintf(stderr, "FAILED: abort() during %s\n", *aborting_step);
  // Ends the process inside the handler without running exit handlers or flushing stdio buffers,
  // which may be in any state after an abort.
  _exit(1);
}

void fail_on_abort(const char* const* step) {
  // Set before the handler is installed, because report_abort dereferences it. The variable behind
  // step has to live as long as the handler does.
  aborting_step = step;
  signal(SIGABRT, report_abort);
}

// ---- The host's services ----

const char kDisplayAnswer[] = "VHD images (as the host shows them)";

// Counts each line but keeps the text of the latest one only, cut to the buffer's size. Tests that
// expect a single line therefore check the count before they trust the text.
static void THISCALL host_log_line(struct host* self, const char* line) {
  struct test_host* host = (struct test_host*)self;
  host->lines++;
  snprintf(host->line, sizeof host->line, "%s", line);
}

static uint32_t THISCALL host_operation_1(struct host* self) {
  (void)self;
  fail("host slot 1 called; the module has no use for it");
}

static uint32_t THISCALL host_operation_2(struct host* self) {
  (void)self;
  fail("host slot 2 called; the module has no use for it");
}

static const char* THISCALL host_display_text(struct host* self, const char* text) {
  struct test_host* host = (struct test_host*)self;
  host->displays++;
  snprintf(host->displayed, sizeof host->displayed, "%s", text);
  // The answer differs from the text passed in, so a test can tell whether the module shows the
  // host's answer or its own string.
  return kDisplayAnswer;
}

// The same answer, counted nowhere: for hosts that many threads share.
static const char* THISCALL host_display_text_any_thread(struct host* self, const char* text) {
  (void)self;
  (void)text;
  return kDisplayAnswer;
}

const struct host_slots kHostSlots = {
    .log_line = host_log_line,
    .operation_1 = host_operation_1,
    .operation_2 = host_operation_2,
    .display_text = host_display_text,
};

// ---- Devices over bytes in memory ----

static struct memory_device* live_device(struct device* self) {
  struct memory_device* device = (struct memory_device*)self;
  // The device slots all reach their device through here, destroy included, so a second destroy
  // fails as a use after destroy and the counter never passes 1.
  if (device->destroys) fail("device %s used after destroy", device->name);
  return device;
}

static void THISCALL device_destroy(struct device* self) { live_device(self)->destroys++; }

// Records what arrived and answers the value given to make_device, which differs per device (0xA0,
// 0xA1, 0xA2), so a test can see which device a forwarded call reached.
static uint32_t THISCALL device_operation_1(struct device* self, uint32_t request, void* argument) {
  struct memory_device* device = live_device(self);
  device->operation_1_calls++;
  device->last_request = request;
  device->last_argument = argument;
  return device->operation_1_answer;
}

static uint32_t THISCALL device_get_unit_size(struct device* self) {
  return live_device(self)->unit_size;
}

static void THISCALL device_set_unit_size(struct device* self, uint32_t unit_size) {
  live_device(self)->unit_size = unit_size;
}

static uint8_t THISCALL device_read(struct device* self, uint64_t position, void* buffer,
                                    uint32_t count) {
  struct memory_device* device = live_device(self);
  struct read_range range;
  // The range is checked against the device's size and its current unit size, so an earlier
  // set_unit_size affects this result. A refused read answers 0 and leaves the buffer untouched.
  if (!read_range_within(device->size, position, count, device->unit_size, &range)) return 0;
  // An empty range succeeds without calling memcpy, which must not be given a null pointer even
  // for zero bytes.
  if (range.length) memcpy(buffer, device->bytes + range.from, (size_t)range.length);
  return 1;
}

static uint64_t THISCALL device_size(struct device* self) { return live_device(self)->size; }

static uint8_t THISCALL device_operation_6(struct device* self, uint32_t a, uint32_t b,
                                           uint32_t c) {
  (void)a;
  (void)b;
  (void)c;
  live_device(self)->operation_6_calls++;
  return 1;
}

static const struct device_slots kDeviceSlots = {
    .destroy = device_destroy,
    .operation_1 = device_operation_1,
    .get_unit_size = device_get_unit_size,
    .set_unit_size = device_set_unit_size,
    .read = device_read,
    .size = device_size,
    .operation_6 = device_operation_6,
};

// Clears all counters, then borrows name and bytes without copying them; both must outlive the
// device.
static void make_device(struct memory_device* device, const char* name, const uint8_t* bytes,
                        uint64_t size, uint32_t operation_1_answer) {
  memset(device, 0, sizeof *device);
  device->base.slots = &kDeviceSlots;
  device->name = name;
  device->bytes = bytes;
  device->size = size;
  device->unit_size = 512;
  device->operation_1_answer = operation_1_answer;
}

// ---- The source and its device enumerator ----

static void THISCALL enum_destroy(struct item_enum* self) {
  struct test_enum* devices = (struct test_enum*)self;
  if (devices->destroys) fail("device enumerator destroyed twice");
  devices->destroys++;
}

static void* THISCALL enum_next(struct item_enum* self) {
  struct test_enum* devices = (struct test_enum*)self;
  if (devices->destroys) fail("device enumerator used after destroy");
  if (devices->yielded == kSourceDevices) return NULL;
  // Hands out the devices in array order and counts them: the first call answers devices[0] and
  // leaves yielded at 1. Tests use that count to know which devices changed owner and so must have
  // been destroyed. Once it reaches kSourceDevices, further calls answer null.
  return devices->devices[devices->yielded++];
}

static const struct item_enum_slots kEnumSlots = {.destroy = enum_destroy, .next = enum_next};

static void THISCALL source_destroy(struct source* self) {
  struct test_source* source = (struct test_source*)self;
  if (source->destroys) fail("source destroyed twice");
  source->destroys++;
}

static struct item_enum* THISCALL source_enumerate(struct source* self) {
  struct test_source* source = (struct test_source*)self;
  if (source->destroys) fail("source used after destroy");
  source->enumerates++;
  // Each call answers the same enumerator and does not rewind it, so a second enumeration would go
  // on where the first stopped. Its destroys are counted apart from the source's.
  return &source->devices->base;
}

static const struct source_slots kSourceSlots = {.destroy = source_destroy,
                                                 .enumerate = source_enumerate};

// ---- Images ----

// One's complement of the byte sum, taken while the checksum field is zero.
static void put_checksum(uint8_t* record, size_t size, size_t checksum_offset) {
  // The sum covers the checksum field too, so the field must still be zero here, and the other
  // fields must already hold their final values. A byte sum of 0x3E8 is stored as 0xFFFFFC17.
  uint32_t sum = 0;
  for (size_t i = 0; i < size; i++) sum += record[i];
  store_be32(record + checksum_offset, ~sum);
}

// Fields are big-endian, at the offsets of the VHD footer. The type is 2 for a fixed disk and 3
// for a dynamic one; data_offset locates the dynamic header, or is all ones when there is none.
static void make_footer(uint8_t* footer, uint64_t disk_size, uint32_t disk_type,
                        uint64_t data_offset) {
  memset(footer, 0, kSectorSize);
  memcpy(footer, "conectix", 8);
  store_be32(footer + 8, 2);
  store_be32(footer + 12, 0x00010000);
  store_be64(footer + 16, data_offset);
  memcpy(footer + 28, "abic", 4);
  store_be64(footer + 40, disk_size);
  // The original and the current size are equal, as for a disk that was never resized.
  store_be64(footer + 48, disk_size);
  store_be32(footer + 60, disk_type);
  // Has to stay last: a field changed after it would make the footer's checksum wrong.
  put_checksum(footer, kSectorSize, 64);
}

static void make_fixed(uint8_t* image, const uint8_t* disk, uint64_t disk_size) {
  memcpy(image, disk, (size_t)disk_size);
  // A fixed image is the raw disk followed by its footer, so image needs disk_size plus one sector
  // of room.
  make_footer(image + disk_size, disk_size, 2, UINT64_MAX);
}

static int all_zero(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; i++) {
    if (bytes[i]) return 0;
  }
  return 1;
}

// Blocks that hold only zeros are left unallocated.
static void make_dynamic(uint8_t* image, size_t image_size, const uint8_t* disk) {
  // Layout: a footer copy in the first sector, the dynamic header, one sector of block table, then
  // a bitmap sector and data for each allocated block, and the footer at the end. The table has
  // room for kSectorSize / 4 blocks.
  const size_t header_at = kSectorSize;
  const size_t table_at = header_at + kHeaderSize;
  uint8_t* header = image + header_at;
  uint8_t* table = image + table_at;
  size_t end = table_at + kSectorSize;

  memset(image, 0, image_size);
  memcpy(header, "cxsparse", 8);
  store_be64(header + 8, UINT64_MAX);
  store_be64(header + 16, table_at);
  store_be32(header + 24, 0x00010000);
  store_be32(header + 28, kDynamicBlocks);
  store_be32(header + 32, kBlockSize);
  put_checksum(header, kHeaderSize, 36);

  // An entry of 0xFFFFFFFF marks a block as unallocated, so the blocks skipped below need no
  // further write.
  memset(table, 0xFF, kSectorSize);
  for (int block = 0; block < kDynamicBlocks; block++) {
    const uint8_t* data = disk + block * kBlockSize;
    if (all_zero(data, kBlockSize)) continue;
    // Counts the bitmap sector, the data and the closing footer, so the footer still fits after
    // the last block.
    if (end + kSectorSize + kBlockSize + kSectorSize > image_size)
      fail("dynamic image buffer too small");
    // Entries count sectors, not bytes, and point at the block's bitmap, not its data. With
    // 512-byte sectors and a 1024-byte header, the first block starts at byte 2048 and its entry
    // is 4.
    store_be32(table + 4 * block, (uint32_t)(end / kSectorSize));
    // A bitmap of all ones marks every sector of the block as present in the image.
    memset(image + end, 0xFF, kSectorSize);
    memcpy(image + end + kSectorSize, data, kBlockSize);
    end += kSectorSize + kBlockSize;
  }
  // The size must match exactly, because a reader looks for the footer in the image's last sector.
  if (end + kSectorSize != image_size) fail("dynamic image is not %u bytes", (unsigned)image_size);
  make_footer(image + end, kDynamicDiskSize, 3, header_at);
  // The copy at the front must equal the footer at the end, so it is taken only after that one has
  // its checksum.
  memcpy(image, image + end, kSectorSize);
}

static uint8_t other_bytes[kOtherSize];
static uint8_t fixed_disk[kFixedDiskSize + 1];
static uint8_t fixed_image[kFixedImageSize];
static uint8_t dynamic_disk[kDynamicDiskSize + 1];
static uint8_t dynamic_image[kDynamicImageSize];

void make_fixture(struct test_fixture* fixture, int with_images) {
  fill_pattern(other_bytes, sizeof other_bytes, 11);
  fill_pattern(fixed_disk, kFixedDiskSize, 23);
  make_fixed(fixed_image, fixed_disk, kFixedDiskSize);
  // The second block stays unallocated.
  fill_pattern(dynamic_disk, kBlockSize, 47);
  make_dynamic(dynamic_image, sizeof dynamic_image, dynamic_disk);
  renew_fixture(fixture, with_images);
}

void renew_fixture(struct test_fixture* fixture, int with_images) {
  memset(fixture, 0, sizeof *fixture);
  fixture->host.base.slots = &kHostSlots;
  make_device(&fixture->other, "other", other_bytes, sizeof other_bytes, 0xA0);
  if (with_images) {
    make_device(&fixture->fixed, "fixed", fixed_image, sizeof fixed_image, 0xA1);
    make_device(&fixture->dynamic, "dynamic", dynamic_image, sizeof dynamic_image, 0xA2);
  } else {
    make_device(&fixture->fixed, "second other", other_bytes, sizeof other_bytes, 0xA1);
    make_device(&fixture->dynamic, "third other", other_bytes, sizeof other_bytes, 0xA2);
  }
  fixture->devices.base.slots = &kEnumSlots;
  fixture->devices.devices[0] = &fixture->other;
  fixture->devices.devices[1] = &fixture->fixed;
  fixture->devices.devices[2] = &fixture->dynamic;
  fixture->source.base.slots = &kSourceSlots;
  fixture->source.devices = &fixture->devices;
  fixture->fixed_disk = fixed_disk;
  fixture->dynamic_disk = dynamic_disk;
}

// Runs the plug-in's own throw_and_catch and wants 1. Called before and after the module is
// exercised, it shows whether the plug-in still works beside it.
void check_shared_runtime_plugin(HMODULE plugin, const char* when) {
  typedef int (*throw_and_catch_function)(void);
  throw_and_catch_function throw_and_catch =
      (throw_and_catch_function)(void (*)(void))GetProcAddress(plugin, "throw_and_catch");
  if (!throw_and_catch) fail("the plug-in loaded first has no throw_and_catch export");
  expect_u32(when, (uint32_t)throw_and_catch(), 1);
}

HMODULE load_shared_runtime_plugin(const char* path) {
  // The loader looks for its runtime DLLs beside it only when told so, and
  // takes the folder from the path only when its separators are backslashes.
  char windows_path[MAX_PATH];
  snprintf(windows_path, sizeof windows_path, "%s", path);
  for (char* c = windows_path; *c; c++) {
    if (*c == '/') *c = '\\';
  }
  HMODULE plugin = LoadLibraryExA(windows_path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!plugin) fail("cannot load %s (error %lu)", windows_path, GetLastError());
  // Without this DLL in the process, the test would not cover a module that runs beside the shared
  // runtime, so a plug-in linked another way is refused.
  if (!GetModuleHandleA("libgcc_s_dw2-1.dll")) {
    fail("%s brought no libgcc_s_dw2-1.dll into the process", windows_path);
  }
  check_shared_runtime_plugin(plugin, "the plug-in loaded first, before vhd.dll");
  printf("%s loaded first, with libgcc_s_dw2-1.dll\n", windows_path);
  // The plug-in stays loaded; the caller keeps the handle for the later check.
  return plugin;
}

HMODULE load_vhd_module(const char* path, open_function* vhd_open) {
  HMODULE module = LoadLibraryA(path);
  if (!module) fail("cannot load %s (error %lu)", path, GetLastError());
  *vhd_open = (open_function)(void (*)(void))GetProcAddress(module, "open");
  if (!*vhd_open) fail("no export named open");
  return module;
}

int replace_msvcrt_imports(HMODULE module, const struct import_replacement* replacements,
                           size_t count) {
  const char* base = (const char*)module;
  const IMAGE_NT_HEADERS* nt =
      (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY* directory =
      &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  int replaced = 0;
  for (const IMAGE_IMPORT_DESCRIPTOR* dll =
           (const IMAGE_IMPORT_DESCRIPTOR*)(base + directory->VirtualAddress);
       dll->Name; dll++) {
    if (_stricmp(base + dll->Name, "msvcrt.dll") != 0) continue;
    const IMAGE_THUNK_DATA* names = (const IMAGE_THUNK_DATA*)(base + dll->OriginalFirstThunk);
    IMAGE_THUNK_DATA* entries = (IMAGE_THUNK_DATA*)(base + dll->FirstThunk);
    for (; names->u1.AddressOfData; names++, entries++) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const char* name = ((const IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData))->Name;
      for (size_t i = 0; i < count; i++) {
        if (strcmp(name, replacements[i].name) != 0) continue;
        DWORD protection;
        if (!VirtualProtect(&entries->u1.Function, sizeof entries->u1.Function, PAGE_READWRITE,
                            &protection)) {
          fail("cannot make the import entry of %s writable", name);
        }
        entries->u1.Function = (DWORD)(uintptr_t)replacements[i].replacement;
        VirtualProtect(&entries->u1.Function, sizeof entries->u1.Function, protection, &protection);
        replaced++;
      }
    }
  }
  return replaced;
}

volatile LONG module_memory_out;

static void* switched_malloc(size_t size) { return module_memory_out ? NULL : malloc(size); }
static void* switched_calloc(size_t count, size_t size) {
  return module_memory_out ? NULL : calloc(count, size);
}
static void* switched_realloc(void* block, size_t size) {
  return module_memory_out ? NULL : realloc(block, size);
}

void fail_module_allocations_on_switch(HMODULE module) {
  static const struct import_replacement kSwitched[] = {
      {"malloc", (void*)switched_malloc},
      {"calloc", (void*)switched_calloc},
      {"realloc", (void*)switched_realloc},
  };
  if (replace_msvcrt_imports(module, kSwitched, sizeof kSwitched / sizeof kSwitched[0]) == 0) {
    fail("vhd.dll imports no malloc, calloc or realloc");
  }
}

// ---- Threads that start together ----

struct crowd_thread {
  const struct crowd* crowd;
  void* argument;
  HANDLE* go;
  volatile LONG* done;
  HANDLE* all_done;
};

static DWORD WINAPI crowd_thread_main(void* parameter) {
  const struct crowd_thread* thread = (const struct crowd_thread*)parameter;
  const struct crowd* crowd = thread->crowd;
  for (int phase = 0; phase < crowd->phases; phase++) {
    if (WaitForSingleObject(thread->go[phase], INFINITE) != WAIT_OBJECT_0) {
      fail("a crowd's thread cannot wait for its start");
    }
    crowd->work(thread->argument, phase);
    if (InterlockedIncrement(&thread->done[phase]) == crowd->threads)
      SetEvent(thread->all_done[phase]);
  }
  return 0;
}

void run_crowd(const struct crowd* crowd) {
  enum { kMostPhases = 8 };
  if (crowd->phases > kMostPhases) fail("a crowd of more than %d phases", kMostPhases);
  HANDLE go[kMostPhases];
  HANDLE all_done[kMostPhases];
  volatile LONG done[kMostPhases] = {0};
  for (int phase = 0; phase < crowd->phases; phase++) {
    go[phase] = CreateEventA(NULL, TRUE, FALSE, NULL);
    all_done[phase] = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!go[phase] || !all_done[phase]) fail("cannot make an event (error %lu)", GetLastError());
  }
  struct crowd_thread* threads = calloc((size_t)crowd->threads, sizeof *threads);
  HANDLE* handles = calloc((size_t)crowd->threads, sizeof *handles);
  if (!threads || !handles) fail("no memory for a crowd of %d threads", crowd->threads);
  for (int i = 0; i < crowd->threads; i++) {
    threads[i] = (struct crowd_thread){crowd, crowd->arguments + (size_t)i * crowd->stride, go,
                                       done, all_done};
    // A small stack each, so that a thousand threads fit a 32-bit process.
    handles[i] = CreateThread(NULL, 64 * 1024, crowd_thread_main, &threads[i],
                              STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
    if (!handles[i]) fail("cannot start thread %d (error %lu)", i + 1, GetLastError());
  }
  for (int phase = 0; phase < crowd->phases; phase++) {
    if (crowd->before) crowd->before(phase);
    SetEvent(go[phase]);
    if (WaitForSingleObject(all_done[phase], INFINITE) != WAIT_OBJECT_0) {
      fail("cannot wait for a crowd's phase");
    }
  }
  for (int i = 0; i < crowd->threads; i++) {
    if (WaitForSingleObject(handles[i], INFINITE) != WAIT_OBJECT_0)
      fail("cannot wait for a thread");
    CloseHandle(handles[i]);
  }
  for (int phase = 0; phase < crowd->phases; phase++) {
    CloseHandle(go[phase]);
    CloseHandle(all_done[phase]);
  }
  free(threads);
  free(handles);
}

// ---- A host that counts lines from many threads ----

static void THISCALL counting_log_line(struct host* self, const char* line) {
  struct counting_host* host = (struct counting_host*)self;
  InterlockedIncrement(&host->lines);
  if (host->owner && host->owner != GetCurrentThreadId()) InterlockedIncrement(&host->misdirected);
  struct report_line_parts report;
  const char* message = host->expected_message;
  if (!split_report_line(line, &report) ||
      strncmp(report.file, host->expected_folder, strlen(host->expected_folder)) != 0 ||
      (message && !report_span_is(report.message, report.message_length, message))) {
    InterlockedIncrement(&host->wrong);
  }
}

static const struct host_slots kCountingHostSlots = {
    .log_line = counting_log_line,
    .operation_1 = host_operation_1,
    .operation_2 = host_operation_2,
    .display_text = host_display_text_any_thread,
};

void make_counting_host(struct counting_host* host, DWORD owner, const char* expected_folder,
                        const char* expected_message) {
  memset(host, 0, sizeof *host);
  host->base.slots = &kCountingHostSlots;
  host->owner = owner;
  host->expected_folder = expected_folder;
  host->expected_message = expected_message;
}
