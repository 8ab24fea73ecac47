// Drives the module that the build made, through its exports only, the way a
// host loads it.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/device.h"
#include "sdk/host.h"
#include "sdk/item.h"
#include "sdk/item_enum.h"
#include "sdk/source.h"
#include "tests/fakes/call_log.h"
#include "tests/fakes/fake_device.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/fake_source.h"
#include "tests/support/report_line.h"
#include "tests/unit/reporting_line.h"
#include "tools/byte_pattern/byte_pattern.h"
#include "tools/image_builder/vhd_image_builder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>

#include "tests/fakes/allocation_hook.h"
#endif

namespace {

// The exports' own names would clash with the C library's open, so they are
// only ever reached through these pointers.
typedef const char* (*id_export)();
typedef bool (*load_export)();
typedef item_enum* (*open_export)(source*, host*);
typedef void (*unload_export)();

#if defined(_WIN32)
typedef HMODULE module_handle;
module_handle load_module() { return LoadLibraryA(VHD_MODULE_PATH); }
void* find_export(module_handle module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}
void unload_module(module_handle module) { FreeLibrary(module); }
#else
typedef void* module_handle;
module_handle load_module() { return dlopen(VHD_MODULE_PATH, RTLD_NOW | RTLD_LOCAL); }
void* find_export(module_handle module, const char* name) { return dlsym(module, name); }
void unload_module(module_handle module) { dlclose(module); }
#endif

const char kModuleSource[] = "plugins/vhd/vhd.cpp";

class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = load_module();
    ASSERT_TRUE(module_) << "cannot load " << VHD_MODULE_PATH;
    id = reinterpret_cast<id_export>(find_export(module_, "id"));
    load = reinterpret_cast<load_export>(find_export(module_, "load"));
    open = reinterpret_cast<open_export>(find_export(module_, "open"));
    unload = reinterpret_cast<unload_export>(find_export(module_, "unload"));
    ASSERT_TRUE(id && load && open && unload) << "an export is missing";
  }
  void TearDown() override {
    if (module_) unload_module(module_);
  }

  // The one line the module wrote to services, parsed; fails the test when
  // there is not exactly one.
  report_line only_report(const fake_host& services) {
    EXPECT_EQ(1u, services.lines().size());
    if (services.lines().empty()) return report_line();
    const report_line report = parse_report_line(services.lines()[0]);
    EXPECT_TRUE(report.well_formed) << services.lines()[0];
    return report;
  }

  id_export id = nullptr;
  load_export load = nullptr;
  open_export open = nullptr;
  unload_export unload = nullptr;

  call_log log;
  fake_host services{&log};
  fake_source images_source{&log};

 private:
  module_handle module_ = nullptr;
};

TEST_F(Exports, IdAnswersTheIdentifierAtOnePlace) {
  const char* first = id();
  EXPECT_STREQ("{801FCFA1-62B5-4ecd-B547-57573617478B}", first);
  EXPECT_EQ(first, id());
  unload();
  EXPECT_EQ(first, id());
}

TEST_F(Exports, LoadAnswersTrueWhateverCameBefore) {
  EXPECT_TRUE(load());
  EXPECT_TRUE(load());
  unload();
  EXPECT_TRUE(load());
  unload();
  unload();
  id();
  EXPECT_TRUE(load());
}

TEST_F(Exports, OpenWithoutSourceReportsTheNullPointer) {
  EXPECT_EQ(nullptr, open(nullptr, &services));
  const report_line report = only_report(services);
  EXPECT_EQ(kModuleSource, report.file);
  EXPECT_EQ(reporting_line(kModuleSource, "open(source*"), report.line);
  EXPECT_EQ("qo pointer is null", report.message);
  EXPECT_EQ(std::vector<std::string>({"host.log_line"}), log.entries());
}

// Nothing to take over and nowhere to report: the failure is only answered.
TEST_F(Exports, OpenWithNeitherSourceNorHostAnswersNull) {
  EXPECT_EQ(nullptr, open(nullptr, nullptr));
}

TEST_F(Exports, OpenOfASourceWithoutImagesReleasesEverything) {
  fake_device& first = images_source.add_device(std::vector<uint8_t>(4096, 0x11));
  fake_device& second = images_source.add_device(std::vector<uint8_t>(100, 0x22));

  EXPECT_EQ(nullptr, open(&images_source, &services));

  EXPECT_EQ(kModuleSource, only_report(services).file);
  EXPECT_EQ(1, images_source.destroys());
  EXPECT_EQ(1, images_source.enumerator()->destroys());
  EXPECT_EQ(1, first.destroys());
  EXPECT_EQ(1, second.destroys());
}

TEST_F(Exports, OpenWhenEnumerateAnswersNullReportsAndReleasesTheSource) {
  images_source.answer_null_enumerator();
  EXPECT_EQ(nullptr, open(&images_source, &services));
  const report_line report = only_report(services);
  EXPECT_EQ(kModuleSource, report.file);
  EXPECT_EQ("qo pointer is null", report.message);
  EXPECT_EQ(1, images_source.destroys());
}

TEST_F(Exports, OpenOfAnImageLeadsToItsVirtualDisk) {
  const std::vector<uint8_t> disk = patterned_disk(8 * 512);
  fake_device& image = images_source.add_device(vhd_image::build_fixed(disk).bytes);

  item_enum* top = open(&images_source, &services);
  ASSERT_NE(nullptr, top);
  item* group = static_cast<item*>(top->next());
  ASSERT_NE(nullptr, group);
  EXPECT_STREQ("shown:Virtual Hard Disk", group->name());
  item_enum* disks = group->children();
  ASSERT_NE(nullptr, disks);
  device* virtual_disk = static_cast<device*>(disks->next());
  ASSERT_NE(nullptr, virtual_disk);
  EXPECT_EQ(nullptr, disks->next());

  EXPECT_EQ(disk.size(), virtual_disk->size());
  std::vector<uint8_t> read(disk.size());
  EXPECT_TRUE(virtual_disk->read(0, read.data(), 8));
  EXPECT_EQ(disk, read);

  disks->destroy();
  group->destroy();
  top->destroy();
  EXPECT_EQ(1, images_source.destroys());
  EXPECT_EQ(0, image.destroys());
  virtual_disk->destroy();
  EXPECT_EQ(1, image.destroys());
  EXPECT_TRUE(services.lines().empty());
}

#if !defined(_WIN32)

// Natively the module shares the program's runtime, so the runtime's
// new-handler and the module's allocations are the program's to see.

void test_new_handler() { throw std::runtime_error("the test's own handler"); }
void later_new_handler() { throw std::runtime_error("installed after load"); }

// The handler is the process's: the module installs none, so neither its
// load nor its unload changes the one the host has, before or after load.
TEST(ModuleLoad, LeavesTheProcessNewHandlerAlone) {
  const std::new_handler before = std::set_new_handler(test_new_handler);
  void* module = dlopen(VHD_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, module) << dlerror();
  EXPECT_EQ(&test_new_handler, std::get_new_handler());

  std::set_new_handler(later_new_handler);
  EXPECT_EQ(0, dlclose(module));
  if (void* still = dlopen(VHD_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD)) {
    ADD_FAILURE() << "the module stayed loaded";
    dlclose(still);
  }
  EXPECT_EQ(&later_new_handler, std::get_new_handler());
  std::set_new_handler(before);
}

// Every allocation of open fails in turn, over a source of an image, a
// non-image and another image, each time after an unload: open answers null
// with one "bad allocation" line from its reporting statement, and
// everything it took is released in order: the devices and the device
// enumerator (with the images found so far) before the source, the source
// before the line. Allocations 1 and 2, the share count that takes the
// source over and the top enumerator, fail before the scan begins.
TEST_F(Exports, NoMemoryInOpenIsReportedOnceEverythingIsReleased) {
  const std::vector<uint8_t> disk(1024, 7);
  bool failed_with_an_image_found = false;
  long failing_number = 1;
  for (;; ++failing_number) {
    SCOPED_TRACE("failing allocation " + std::to_string(failing_number));
    call_log case_log;
    fake_host case_services(&case_log);
    fake_source case_source(&case_log);
    case_source.add_device(vhd_image::build_fixed(disk).bytes);
    case_source.add_device(std::vector<uint8_t>(2048, 0x33));
    case_source.add_device(vhd_image::build_dynamic(disk).bytes);
    unload();

    item_enum* top;
    long made;
    {
      allocation_hook::failing_scope failing(failing_number);
      top = open(&case_source, &case_services);
      made = allocation_hook::allocations();
    }
    if (made < failing_number) {
      // Nothing failed: every allocation has had its turn.
      ASSERT_NE(nullptr, top);
      top->destroy();
      break;
    }

    EXPECT_EQ(nullptr, top);
    const report_line report = only_report(case_services);
    EXPECT_EQ(kModuleSource, report.file);
    EXPECT_EQ(reporting_line(kModuleSource, "open(source*"), report.line);
    EXPECT_EQ("bad allocation", report.message);
    EXPECT_EQ(1, case_source.destroys());
    const int source_gone = case_log.index_of("source.destroy");
    EXPECT_LT(source_gone, case_log.index_of("host.log_line"));
    for (const std::string& entry : case_log.entries()) {
      if (entry.find(".destroy") != std::string::npos && entry != "source.destroy") {
        EXPECT_LT(case_log.index_of(entry), source_gone) << entry;
      }
    }
    for (size_t i = 0; i < case_source.device_count(); ++i)
      EXPECT_GE(1, case_source.device_at(i).destroys()) << "device " << i;
    if (failing_number <= 2) {
      EXPECT_EQ(-1, case_log.index_of("source.enumerate"))
          << "the failure came after the scan began";
    }
    if (case_log.index_of("devices.next -> device1") != -1) failed_with_an_image_found = true;
    if (HasFailure()) break;
  }
  EXPECT_TRUE(failed_with_an_image_found);
  EXPECT_GT(failing_number, 3);
}

#endif

}  // namespace
