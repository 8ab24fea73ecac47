// A host built by another compiler, in C: every object is a struct whose
// first member points to a table of __thiscall function pointers in slot
// order, so neither the slot order nor the calling convention comes from the
// C++ compiler that built the module. The slot order lives only in the struct
// declarations; the tables of the C objects name their slots. Booleans cross
// as one byte and are read as uint8_t, so an answer other than exactly 0 or 1
// shows. The fakes count their calls and fail the program on a use after
// destroy or a second destroy.
#ifndef TESTS_WINDOWS_HOST_C_HOST_H_
#define TESTS_WINDOWS_HOST_C_HOST_H_

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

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

struct test_host {
  struct host base;
  int lines;
  char line[256];
  int displays;
  char displayed[64];
};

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

enum { kSourceDevices = 3 };

struct test_enum {
  struct item_enum base;
  struct memory_device* devices[kSourceDevices];
  int yielded;
  int destroys;
};

struct test_source {
  struct source base;
  struct test_enum* devices;
  int enumerates;
  int destroys;
};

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

// Ends the program with exit status 1 after one line on standard error.
void fail(const char* format, ...) __attribute__((format(printf, 1, 2), noreturn));
void expect_u32(const char* what, uint32_t got, uint32_t want);
void expect_u64(const char* what, uint64_t got, uint64_t want);
void expect_pointer(const char* what, const void* got, const void* want);
void expect_text(const char* what, const char* got, const char* want);

// What the host's display_text answers for any text.
extern const char kDisplayAnswer[];
extern const struct host_slots kHostSlots;

// A source that yields three devices: one that holds no image, then a fixed
// and a dynamic image (with images) or two more that hold none (without),
// and the host services to open it with. The devices' images and the disks
// they hold live in buffers of the program's own: one fixture at a time.
struct test_fixture {
  struct test_host host;
  struct memory_device other, fixed, dynamic;
  struct test_enum devices;
  struct test_source source;
  const uint8_t* fixed_disk;
  const uint8_t* dynamic_disk;
};

void make_fixture(struct test_fixture* fixture, int with_images);
// The same as new for another open, the images' buffers left as make_fixture
// made them: threads that each renew a fixture of their own share only
// what they read.
void renew_fixture(struct test_fixture* fixture, int with_images);

// Loads another vendor's plug-in built with mingw's shared runtime (its
// runtime DLLs beside it), checks that it brought libgcc_s_dw2-1.dll into the
// process and that its own throw is caught; the plug-in is never unloaded.
HMODULE load_shared_runtime_plugin(const char* path);
// Its throw_and_catch export still answers 1.
void check_shared_runtime_plugin(HMODULE plugin, const char* when);

// Loads the module at path and answers it with its open export in
// *vhd_open; fails the program where either is missing.
HMODULE load_vhd_module(const char* path, open_function* vhd_open);

// Every TLS index the process could still take, held until given back.
struct tls_hold {
  DWORD indexes[4096];  // more than any Windows offers (64 + 1024 slots)
  int count;
};
void hold_free_tls_indexes(struct tls_hold* hold);
void release_tls_indexes(struct tls_hold* hold);
// How many TLS indexes the process could still take.
int free_tls_indexes(void);

// open of a source whose devices hold no image answers null with one whole
// report line from the module, and the source is gone; when names the call.
void expect_open_without_images(open_function vhd_open, const char* when);

// An abort() of the runtime, which ends the process with status 3 and no
// word, fails the program instead with a line that names *step.
void fail_on_abort(const char* const* step);

// Points a module's msvcrt.dll import entries of these names at other
// functions; answers how many it replaced.
struct import_replacement {
  const char* name;
  void* replacement;
};
int replace_msvcrt_imports(HMODULE module, const struct import_replacement* replacements,
                           size_t count);

// Points the module's malloc, calloc and realloc at ones that answer null
// while module_memory_out is nonzero (a failed realloc leaves the block as
// it was); fails the program when the module imports none of them.
extern volatile LONG module_memory_out;
void fail_module_allocations_on_switch(HMODULE module);

// A host whose log counts lines from any number of threads at once. A line
// that is not one whole report from a file under expected_folder with
// expected_message (any message when null) counts as wrong; with an owner,
// a line logged on a thread other than the owner counts as misdirected.
struct counting_host {
  struct host base;
  DWORD owner;  // a thread ID, or 0 for a host of every thread
  const char* expected_folder;
  const char* expected_message;
  volatile LONG lines;
  volatile LONG wrong;
  volatile LONG misdirected;
};
void make_counting_host(struct counting_host* host, DWORD owner, const char* expected_folder,
                        const char* expected_message);

// Threads that each run work on an argument of their own, phase by phase:
// all of them start a phase at one moment, and the next phase begins once
// every thread has finished this one, after before(phase) on the calling
// thread (when given). run_crowd returns when every thread has ended.
struct crowd {
  int threads;
  int phases;
  void (*work)(void* argument, int phase);
  void (*before)(int phase);
  char* arguments;  // threads arguments, stride bytes apart
  size_t stride;
};
void run_crowd(const struct crowd* crowd);

#endif  // TESTS_WINDOWS_HOST_C_HOST_H_
