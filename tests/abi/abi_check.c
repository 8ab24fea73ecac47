// Drives the built vhd.dll the way a host compiled by another compiler does:
// every object is a C struct whose first member points to a table of
// __thiscall function pointers in slot order, so neither the slot order nor
// the calling convention comes from the C++ compiler that built the module.
// The slot order lives only in the struct declarations; the tables of the C
// objects name their slots. Booleans cross as one byte and are read as
// uint8_t, so an answer other than exactly 0 or 1 shows.

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "tests/support/big_endian.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/read_range.h"
#include "tests/support/report_line.h"
#include "tests/support/sector_size.h"

#define THISCALL __attribute__((thiscall))

struct device;
struct item_enum;

struct device_slots {
  void(THISCALL* destroy)(struct device* self);
  uint32_t(THISCALL* operation_1)(struct device* self, uint32_t request, void* argument);
  uint32_t(THISCALL* get_unit_size)(struct device* self);
  void(THISCALL* set_unit_size)(struct device* self, uint32_t unit_size);
  uint8_t(THISCALL* read)(struct device* self, uint64_t position, void* buffer, uint32_t count);
  uint64_t(THISCALL* size)(struct device* self);
  uint8_t(THISCALL* operation_6)(struct device* self, uint32_t a, uint32_t b, uint32_t c);
};
struct device {
  const struct device_slots* slots;
};

struct item_enum_slots {
  void(THISCALL* destroy)(struct item_enum* self);
  void*(THISCALL* next)(struct item_enum* self);
};
struct item_enum {
  const struct item_enum_slots* slots;
};

struct source;
struct source_slots {
  void(THISCALL* destroy)(struct source* self);
  struct item_enum*(THISCALL* enumerate)(struct source* self);
};
struct source {
  const struct source_slots* slots;
};

struct host;
struct host_slots {
  void(THISCALL* log_line)(struct host* self, const char* line);
  uint32_t(THISCALL* operation_1)(struct host* self);
  uint32_t(THISCALL* operation_2)(struct host* self);
  const char*(THISCALL* display_text)(struct host* self, const char* text);
};
struct host {
  const struct host_slots* slots;
};

struct item;
struct item_slots {
  void(THISCALL* destroy)(struct item* self);
  const char*(THISCALL* name)(struct item* self);
  const char*(THISCALL* operation_2)(struct item* self);
  const char*(THISCALL* operation_3)(struct item* self);
  struct item_enum*(THISCALL* children)(struct item* self);
  uint32_t(THISCALL* operation_5)(struct item* self);
  uint8_t(THISCALL* operation_6)(struct item* self);
  int64_t(THISCALL* operation_7)(struct item* self);
  uint32_t(THISCALL* operation_8)(struct item* self);
  uint32_t(THISCALL* operation_9)(struct item* self);
  uint32_t(THISCALL* operation_10)(struct item* self);
  uint32_t(THISCALL* operation_11)(struct item* self, uint32_t value);
  void(THISCALL* operation_12)(struct item* self);
};
struct item {
  const struct item_slots* slots;
};

// The exports use the C calling convention.
typedef const char* (*id_function)(void);
typedef uint8_t (*load_function)(void);
typedef struct item_enum* (*open_function)(struct source* source, struct host* host);
typedef void (*unload_function)(void);

static void fail(const char* format, ...) __attribute__((format(printf, 1, 2), noreturn));

static void fail(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  fputs("abi_check: FAILED: ", stderr);
  vfprintf(stderr, format, arguments);
  fputc('\n', stderr);
  va_end(arguments);
  exit(1);
}

static void expect_u32(const char* what, uint32_t got, uint32_t want) {
  if (got != want) fail("%s: got %u (0x%08x), want %u (0x%08x)", what, got, got, want, want);
}

static void expect_u64(const char* what, uint64_t got, uint64_t want) {
  if (got != want) {
    fail("%s: got 0x%08x%08x, want 0x%08x%08x", what, (uint32_t)(got >> 32), (uint32_t)got,
         (uint32_t)(want >> 32), (uint32_t)want);
  }
}

static void expect_pointer(const char* what, const void* got, const void* want) {
  if (got != want) fail("%s: got %p, want %p", what, got, want);
}

static void expect_text(const char* what, const char* got, const char* want) {
  if (!got) fail("%s: got null, want \"%s\"", what, want);
  if (strcmp(got, want) != 0) fail("%s: got \"%s\", want \"%s\"", what, got, want);
}

// ---- The host's services ----

struct test_host {
  struct host base;
  int lines;
  char line[256];
  int displays;
  char displayed[64];
};

static const char kDisplayAnswer[] = "VHD images (as the host shows them)";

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
  return kDisplayAnswer;
}

static const struct host_slots kHostSlots = {
    .log_line = host_log_line,
    .operation_1 = host_operation_1,
    .operation_2 = host_operation_2,
    .display_text = host_display_text,
};

// ---- Devices over bytes in memory ----

struct memory_device {
  struct device base;
  const char* name;
  const uint8_t* bytes;
  uint64_t size;
  uint32_t unit_size;
  uint32_t operation_1_answer;
  uint32_t last_request;
  void* last_argument;
  int operation_1_calls;
  int operation_6_calls;
  int destroys;
};

static struct memory_device* live_device(struct device* self) {
  struct memory_device* device = (struct memory_device*)self;
  if (device->destroys) fail("device %s used after destroy", device->name);
  return device;
}

static void THISCALL device_destroy(struct device* self) { live_device(self)->destroys++; }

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
  if (!read_range_within(device->size, position, count, device->unit_size, &range)) return 0;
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

enum { kSourceDevices = 3 };

struct test_enum {
  struct item_enum base;
  struct memory_device* devices[kSourceDevices];
  int yielded;
  int destroys;
};

static void THISCALL enum_destroy(struct item_enum* self) {
  struct test_enum* devices = (struct test_enum*)self;
  if (devices->destroys) fail("device enumerator destroyed twice");
  devices->destroys++;
}

static void* THISCALL enum_next(struct item_enum* self) {
  struct test_enum* devices = (struct test_enum*)self;
  if (devices->destroys) fail("device enumerator used after destroy");
  if (devices->yielded == kSourceDevices) return NULL;
  return devices->devices[devices->yielded++];
}

static const struct item_enum_slots kEnumSlots = {.destroy = enum_destroy, .next = enum_next};

struct test_source {
  struct source base;
  struct test_enum* devices;
  int enumerates;
  int destroys;
};

static void THISCALL source_destroy(struct source* self) {
  struct test_source* source = (struct test_source*)self;
  if (source->destroys) fail("source destroyed twice");
  source->destroys++;
}

static struct item_enum* THISCALL source_enumerate(struct source* self) {
  struct test_source* source = (struct test_source*)self;
  if (source->destroys) fail("source used after destroy");
  source->enumerates++;
  return &source->devices->base;
}

static const struct source_slots kSourceSlots = {.destroy = source_destroy,
                                                 .enumerate = source_enumerate};

// ---- Images ----

enum {
  kBlockSize = 4096,
  kHeaderSize = 1024,
  kFixedDiskSize = 3 * kBlockSize,
  kDynamicDiskSize = 2 * kBlockSize,
  kDynamicBlocks = kDynamicDiskSize / kBlockSize,
  kFixedImageSize = kFixedDiskSize + kSectorSize,
  // Footer copy, header, one sector of table, one allocated block, footer.
  kDynamicImageSize =
      kSectorSize + kHeaderSize + kSectorSize + (kSectorSize + kBlockSize) + kSectorSize,
  kOtherSize = 4 * kSectorSize,
};

// One's complement of the byte sum, taken while the checksum field is zero.
static void put_checksum(uint8_t* record, size_t size, size_t checksum_offset) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; i++) sum += record[i];
  store_be32(record + checksum_offset, ~sum);
}

static void make_footer(uint8_t* footer, uint64_t disk_size, uint32_t disk_type,
                        uint64_t data_offset) {
  memset(footer, 0, kSectorSize);
  memcpy(footer, "conectix", 8);
  store_be32(footer + 8, 2);
  store_be32(footer + 12, 0x00010000);
  store_be64(footer + 16, data_offset);
  memcpy(footer + 28, "abic", 4);
  store_be64(footer + 40, disk_size);
  store_be64(footer + 48, disk_size);
  store_be32(footer + 60, disk_type);
  put_checksum(footer, kSectorSize, 64);
}

static void make_fixed(uint8_t* image, const uint8_t* disk, uint64_t disk_size) {
  memcpy(image, disk, (size_t)disk_size);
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

  memset(table, 0xFF, kSectorSize);
  for (int block = 0; block < kDynamicBlocks; block++) {
    const uint8_t* data = disk + block * kBlockSize;
    if (all_zero(data, kBlockSize)) continue;
    if (end + kSectorSize + kBlockSize + kSectorSize > image_size)
      fail("dynamic image buffer too small");
    store_be32(table + 4 * block, (uint32_t)(end / kSectorSize));
    memset(image + end, 0xFF, kSectorSize);
    memcpy(image + end + kSectorSize, data, kBlockSize);
    end += kSectorSize + kBlockSize;
  }
  if (end + kSectorSize != image_size) fail("dynamic image is not %u bytes", (unsigned)image_size);
  make_footer(image + end, kDynamicDiskSize, 3, header_at);
  memcpy(image, image + end, kSectorSize);
}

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
  if (!is_report_line(host.line, "plugins/vhd/vhd.cpp", "qo pointer is null")) {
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
    uint8_t sector[kSectorSize];
    disk->slots->set_unit_size(disk, kSectorSize);
    snprintf(what, sizeof what, "%s: read past the image's end", expected->name);
    expect_u32(what, disk->slots->read(disk, expected->size / kSectorSize + 1, sector, 1), 0);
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

static void expect_destroyed(const char* when, const struct test_source* source,
                             const struct memory_device* other, const struct memory_device* fixed,
                             const struct memory_device* dynamic, struct destroy_counts want) {
  const struct {
    const char* object;
    int got;
    int want;
  } counts[] = {
      {"source", source->destroys, want.source},
      {"device enumerator", source->devices->destroys, want.devices},
      {"non-image device", other->destroys, want.other},
      {"fixed image device", fixed->destroys, want.fixed},
      {"dynamic image device", dynamic->destroys, want.dynamic},
  };
  for (size_t i = 0; i < sizeof counts / sizeof counts[0]; i++) {
    if (counts[i].got != counts[i].want) {
      fail("%s: %s destroyed %d times, want %d", when, counts[i].object, counts[i].got,
           counts[i].want);
    }
  }
}

static void check_tree(open_function vhd_open) {
  static uint8_t other_bytes[kOtherSize];
  static uint8_t fixed_disk[kFixedDiskSize + 1];
  static uint8_t fixed_image[kFixedImageSize];
  static uint8_t dynamic_disk[kDynamicDiskSize + 1];
  static uint8_t dynamic_image[kDynamicImageSize];
  struct memory_device other, fixed, dynamic;
  struct test_host host = {{&kHostSlots}, 0, "", 0, ""};

  fill_pattern(other_bytes, sizeof other_bytes, 11);
  fill_pattern(fixed_disk, kFixedDiskSize, 23);
  make_fixed(fixed_image, fixed_disk, kFixedDiskSize);
  // The second block stays unallocated.
  fill_pattern(dynamic_disk, kBlockSize, 47);
  make_dynamic(dynamic_image, sizeof dynamic_image, dynamic_disk);

  make_device(&other, "other", other_bytes, sizeof other_bytes, 0xA0);
  make_device(&fixed, "fixed", fixed_image, sizeof fixed_image, 0xA1);
  make_device(&dynamic, "dynamic", dynamic_image, sizeof dynamic_image, 0xA2);
  struct test_enum devices = {{&kEnumSlots}, {&other, &fixed, &dynamic}, 0, 0};
  struct test_source source = {{&kSourceSlots}, &devices, 0, 0};
  const struct disk_case disks[] = {
      {"fixed disk", &fixed, fixed_disk, kFixedDiskSize, 1},
      {"dynamic disk", &dynamic, dynamic_disk, kDynamicDiskSize, 0},
  };
  enum { kDisks = sizeof disks / sizeof disks[0] };

  struct item_enum* top = vhd_open(&source.base, &host.base);
  if (!top) fail("open answered null; the host's log says \"%s\"", host.line);
  expect_u32("enumerate calls", (uint32_t)source.enumerates, 1);
  expect_u32("devices taken from the enumerator", (uint32_t)devices.yielded, kSourceDevices);
  expect_destroyed("after open", &source, &other, &fixed, &dynamic,
                   (struct destroy_counts){0, 1, 1, 0, 0});

  struct item* item = top->slots->next(top);
  if (!item) fail("the top enumerator's first next answered null");
  expect_pointer("the top enumerator's second next", top->slots->next(top), NULL);
  check_item(item, &host);

  struct item_enum* children = item->slots->children(item);
  if (!children) fail("children answered null");
  struct device* disk[kDisks];
  for (int i = 0; i < kDisks; i++) {
    disk[i] = children->slots->next(children);
    if (!disk[i]) fail("the disk enumerator ended after %d disks", i);
    check_disk(disk[i], &disks[i]);
  }
  expect_pointer("the disk enumerator after the last disk", children->slots->next(children), NULL);
  expect_u32("log lines on the way", (uint32_t)host.lines, 0);

  for (int i = 0; i < kDisks; i++) disk[i]->slots->destroy(disk[i]);
  children->slots->destroy(children);
  expect_destroyed("with the item alive", &source, &other, &fixed, &dynamic,
                   (struct destroy_counts){0, 1, 1, 0, 0});
  item->slots->destroy(item);
  expect_destroyed("after the item", &source, &other, &fixed, &dynamic,
                   (struct destroy_counts){0, 1, 1, 1, 1});
  top->slots->destroy(top);
  expect_destroyed("after the top enumerator", &source, &other, &fixed, &dynamic,
                   (struct destroy_counts){1, 1, 1, 1, 1});
}

// A mismatched slot or calling convention usually ends in a wild jump or a
// broken stack rather than in a wrong answer; say so instead of dying mute.
static LONG WINAPI report_crash(EXCEPTION_POINTERS* exception) {
  fail("exception 0x%08lx at %p: a slot or calling convention does not match",
       exception->ExceptionRecord->ExceptionCode, exception->ExceptionRecord->ExceptionAddress);
}

int main(int argc, char** argv) {
  SetUnhandledExceptionFilter(report_crash);
  if (argc != 2) {
    fprintf(stderr, "usage: abi_check path/to/vhd.dll\n");
    return 2;
  }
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
  check_tree(vhd_open);
  printf("abi_check: fixed and dynamic disks read through the item tree; all objects destroyed\n");

  if (!FreeLibrary(module)) fail("FreeLibrary failed (error %lu)", GetLastError());
  return 0;
}
