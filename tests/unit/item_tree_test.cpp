#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "plugins/vhd/item_enum_impl.h"
#include "sdk/destroyable_ptr.h"
#include "sdk/device.h"
#include "sdk/item.h"
#include "tests/fakes/allocation_hook.h"
#include "tests/fakes/call_log.h"
#include "tests/fakes/fake_device.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/fake_source.h"
#include "tests/support/report_line.h"
#include "tests/unit/reporting_line.h"
#include "tools/byte_pattern/byte_pattern.h"
#include "tools/image_builder/vhd_image_builder.h"

namespace {

// Host services whose display_text raises.
class throwing_display_host : public fake_host {
 public:
  throwing_display_host(call_log* log, std::exception_ptr failure)
      : fake_host(log), failure_(failure) {}
  const char* display_text(const char* text) override {
    fake_host::display_text(text);
    std::rethrow_exception(failure_);
  }

 private:
  const std::exception_ptr failure_;
};

// A host's own standard exception may answer what() with null.
class null_message : public std::exception {
 public:
  const char* what() const noexcept override { return nullptr; }
};

// Host services that answer display_text from a buffer the test can change.
class buffer_host : public fake_host {
 public:
  buffer_host(call_log* log, const char* answer) : fake_host(log), answer_(answer) {}
  const char* display_text(const char* text) override {
    fake_host::display_text(text);
    std::strcpy(buffer, answer_);
    return buffer;
  }
  char buffer[32] = {};

 private:
  const char* const answer_;
};

// What a host holds once it has opened a source and taken the group item
// from the top enumerator's first next. Releases the group item, then the
// top enumerator, at close or when it goes.
class opened_tree {
 public:
  explicit opened_tree(item_enum* top) : top_(top), group_(static_cast<item*>(top->next())) {}
  ~opened_tree() { close(); }
  opened_tree(const opened_tree&) = delete;
  opened_tree& operator=(const opened_tree&) = delete;

  item_enum& top() { return *top_; }
  item* group() { return group_; }

  void close() {
    if (group_) group_->destroy();
    if (top_) top_->destroy();
    group_ = nullptr;
    top_ = nullptr;
  }

 private:
  item_enum* top_;
  item* group_;
};

// Opened the way open opens it.
item_enum* open_source(source& images, host* services) {
  return new item_enum_impl(destroyable_ptr<source>(&images, false), services);
}

std::vector<uint8_t> read_whole(device& disk) {
  std::vector<uint8_t> bytes(size_t(disk.size()));
  if (!disk.read(0, bytes.data(), uint32_t(bytes.size() / disk.get_unit_size())))
    ADD_FAILURE() << "the virtual disk did not read";
  return bytes;
}

class ItemTree : public ::testing::Test {
 protected:
  // Each image holds a disk of its own size and contents, so a virtual disk
  // shows which image it came from.
  fake_device& add_fixed(size_t sectors) {
    disks_.push_back(patterned_disk(sectors * 512, disks_.size() + 1));
    return images_source.add_device(vhd_image::build_fixed(disks_.back()).bytes);
  }
  fake_device& add_dynamic(size_t sectors) {
    disks_.push_back(patterned_disk(sectors * 512, disks_.size() + 1));
    vhd_image::dynamic_options options;
    options.block_size = 4096;
    return images_source.add_device(vhd_image::build_dynamic(disks_.back(), options).bytes);
  }
  fake_device& add_non_image(size_t size) {
    return images_source.add_device(std::vector<uint8_t>(size, 0x5A));
  }

  item_enum* open_top(host* services) { return open_source(images_source, services); }
  item_enum* open_top() { return open_top(&services); }

  device* next_disk(item_enum* disks) { return static_cast<device*>(disks->next()); }

  // The enumerator yields a virtual disk of every image in the order they
  // were added, then null.
  void expect_all_disks(item_enum* disks) {
    for (size_t i = 0; i < disks_.size(); ++i) {
      device* disk = next_disk(disks);
      ASSERT_NE(nullptr, disk) << "disk " << i;
      EXPECT_EQ(disks_[i], read_whole(*disk)) << "disk " << i;
      disk->destroy();
    }
    EXPECT_EQ(nullptr, disks->next());
    EXPECT_EQ(nullptr, disks->next());
  }

  // The host's walk of the group item's disks: a disk enumerator from
  // children, every disk from it as expect_all_disks takes them, then the
  // enumerator released.
  void walk_disks(item& group) {
    item_enum* disks = group.children();
    ASSERT_NE(nullptr, disks);
    expect_all_disks(disks);
    disks->destroy();
  }

  call_log log;
  fake_host services{&log};
  fake_source images_source{&log};
  std::vector<std::vector<uint8_t>> disks_;
};

TEST_F(ItemTree, ScanReleasesEachNonImageOnceTheNextDeviceIsIn) {
  fake_device& first = add_non_image(2048);
  fake_device& image = add_fixed(4);
  fake_device& third = add_non_image(2048);

  item_enum* top = open_top();

  EXPECT_EQ(log.index_of("devices.next -> device1") + 1, log.index_of("device0.destroy"));
  EXPECT_EQ(log.index_of("devices.next -> null") + 1, log.index_of("device2.destroy"));
  EXPECT_EQ("devices.destroy", log.entries().back()) << "the enumerator outlived the scan";
  EXPECT_EQ(1, first.destroys());
  EXPECT_EQ(1, third.destroys());
  EXPECT_EQ(1, images_source.enumerator()->destroys());
  EXPECT_EQ(0, image.destroys());
  EXPECT_EQ(0, images_source.destroys());
  top->destroy();
}

TEST_F(ItemTree, DestroyWithoutNextReleasesTheImagesBeforeTheSource) {
  add_fixed(2);
  add_dynamic(8);
  item_enum* top = open_top();
  log.clear();
  top->destroy();
  EXPECT_EQ(std::vector<std::string>({"device0.destroy", "device1.destroy", "source.destroy"}),
            log.entries());
}

TEST_F(ItemTree, SourceWithoutImagesFailsAndReleasesEverything) {
  const std::vector<size_t> device_sizes[] = {{}, {2048}, {100, 4096, 1024}};
  for (const std::vector<size_t>& sizes : device_sizes) {
    SCOPED_TRACE(std::to_string(sizes.size()) + " devices");
    call_log scan_log;
    fake_source empty_source(&scan_log);
    for (size_t size : sizes) empty_source.add_device(std::vector<uint8_t>(size, 0x33));
    try {
      new item_enum_impl(destroyable_ptr<source>(&empty_source, false), &services);
      ADD_FAILURE() << "construction succeeded";
    } catch (const std::exception& failure) {
      EXPECT_EQ(typeid(std::exception), typeid(failure));
    }
    for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(1, empty_source.device_at(i).destroys());
    EXPECT_EQ(1, empty_source.enumerator()->destroys());
    EXPECT_EQ(1, empty_source.destroys());
    EXPECT_EQ("source.destroy", scan_log.entries().back());
  }
  EXPECT_TRUE(services.lines().empty()) << "construction reports nothing itself";
}

TEST_F(ItemTree, NullEnumeratorFailsAndReleasesTheSource) {
  images_source.answer_null_enumerator();
  EXPECT_THROW(open_top(), destroyable_ptr_null);
  EXPECT_EQ(1, images_source.destroys());
}

TEST_F(ItemTree, ImagesComeInTheOrderOfTheSource) {
  add_dynamic(20);
  add_non_image(4096);
  add_fixed(3);
  add_fixed(6);
  opened_tree tree(open_top());
  ASSERT_NE(nullptr, tree.group());
  walk_disks(*tree.group());
}

TEST_F(ItemTree, FirstNextAnswersTheGroupItemAndLaterOnesNullSilently) {
  add_fixed(2);
  opened_tree tree(open_top());
  ASSERT_NE(nullptr, tree.group());
  log.clear();
  EXPECT_EQ(nullptr, tree.top().next());
  EXPECT_EQ(nullptr, tree.top().next());
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(ItemTree, NameIsAskedOnceForTheNumberOfImages) {
  const struct {
    size_t images;
    const char* text;
  } cases[] = {{1, "Virtual Hard Disk"}, {2, "Virtual Hard Disks"}, {3, "Virtual Hard Disks"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.images) + " images");
    call_log case_log;
    fake_host case_services(&case_log);
    fake_source case_source(&case_log);
    for (size_t i = 0; i < c.images; ++i)
      case_source.add_device(vhd_image::build_fixed(patterned_disk(1024, i)).bytes);
    opened_tree tree(open_source(case_source, &case_services));
    ASSERT_NE(nullptr, tree.group());
    const std::string shown = "shown:" + std::string(c.text);
    EXPECT_STREQ(shown.c_str(), tree.group()->name());
    EXPECT_STREQ(shown.c_str(), tree.group()->name());
    EXPECT_EQ(std::vector<std::string>({c.text}), case_services.asked_texts());
  }
}

// An empty answer is a name too: empty, not null.
TEST_F(ItemTree, NameIsTheItemsOwnCopy) {
  const char* const answers[] = {"Disks of the host", ""};
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    call_log case_log;
    buffer_host changing(&case_log, answer);
    fake_source case_source(&case_log);
    case_source.add_device(vhd_image::build_fixed(patterned_disk(1024, 1)).bytes);
    opened_tree tree(open_source(case_source, &changing));
    ASSERT_NE(nullptr, tree.group());
    std::strcpy(changing.buffer, "changed");
    ASSERT_NE(nullptr, tree.group()->name());
    EXPECT_STREQ(answer, tree.group()->name());
  }
}

TEST_F(ItemTree, NullTextGivesANullName) {
  services.answer_null_text();
  add_fixed(2);
  opened_tree tree(open_top());
  ASSERT_NE(nullptr, tree.group());
  EXPECT_EQ(nullptr, tree.group()->name());
  EXPECT_EQ(1u, services.asked_texts().size());
}

TEST_F(ItemTree, WithoutHostTheNameIsNullAndNothingIsAsked) {
  add_fixed(2);
  opened_tree tree(open_top(nullptr));
  ASSERT_NE(nullptr, tree.group());
  EXPECT_EQ(nullptr, tree.group()->name());
  EXPECT_TRUE(log.starting_with("host.").empty());
}

TEST_F(ItemTree, FixedSlotsAnswerTheSameWhateverTheItemHolds) {
  for (size_t images : {1, 3}) {
    SCOPED_TRACE(std::to_string(images) + " images");
    call_log case_log;
    fake_host case_services(&case_log);
    fake_source case_source(&case_log);
    for (size_t i = 0; i < images; ++i)
      case_source.add_device(vhd_image::build_fixed(patterned_disk(1024, i)).bytes);
    opened_tree tree(open_source(case_source, &case_services));
    item* group = tree.group();
    ASSERT_NE(nullptr, group);
    case_log.clear();
    EXPECT_EQ(nullptr, group->operation_2());
    EXPECT_EQ(nullptr, group->operation_3());
    EXPECT_EQ(0u, group->operation_5());
    EXPECT_TRUE(group->operation_6());
    EXPECT_EQ(-1, group->operation_7());
    EXPECT_EQ(0u, group->operation_8());
    EXPECT_EQ(0u, group->operation_9());
    EXPECT_EQ(4u, group->operation_10());
    for (uint32_t value : {0u, 1u, 4u, 0x80000000u, 0xFFFFFFFFu})
      EXPECT_EQ(0u, group->operation_11(value)) << value;
    group->operation_12();
    EXPECT_TRUE(case_log.entries().empty()) << "a fixed slot called the host";
  }
}

TEST_F(ItemTree, EachChildrenCallIsAnIndependentEnumerator) {
  add_fixed(2);
  add_dynamic(9);
  opened_tree tree(open_top());
  ASSERT_NE(nullptr, tree.group());
  item_enum* first = tree.group()->children();
  item_enum* second = tree.group()->children();
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  ASSERT_NE(first, second);
  device* disk = next_disk(first);
  ASSERT_NE(nullptr, disk);
  EXPECT_EQ(disks_[0], read_whole(*disk));
  disk->destroy();
  expect_all_disks(second);
  disk = next_disk(first);
  ASSERT_NE(nullptr, disk);
  EXPECT_EQ(disks_[1], read_whole(*disk));
  disk->destroy();
  EXPECT_EQ(nullptr, first->next());
  first->destroy();
  second->destroy();
}

TEST_F(ItemTree, VirtualDisksOutliveEverythingThatMadeThem) {
  fake_device& fixed = add_fixed(3);
  fake_device& dynamic = add_dynamic(12);
  opened_tree tree(open_top());
  ASSERT_NE(nullptr, tree.group());
  item_enum* disks = tree.group()->children();
  ASSERT_NE(nullptr, disks);
  device* fixed_disk = next_disk(disks);
  device* dynamic_disk = next_disk(disks);
  ASSERT_NE(nullptr, fixed_disk);
  ASSERT_NE(nullptr, dynamic_disk);

  disks->destroy();
  tree.close();
  EXPECT_EQ(1, images_source.destroys());
  EXPECT_EQ(0, fixed.destroys());
  EXPECT_EQ(0, dynamic.destroys());

  EXPECT_EQ(disks_[0], read_whole(*fixed_disk));
  EXPECT_EQ(disks_[1], read_whole(*dynamic_disk));
  fixed_disk->destroy();
  EXPECT_EQ(1, fixed.destroys());
  EXPECT_EQ(0, dynamic.destroys());
  dynamic_disk->destroy();
  EXPECT_EQ(1, dynamic.destroys());
}

// The group item and two virtual disks of one image each hold a share of the
// image's device; it goes with whichever of them goes last.
TEST_F(ItemTree, ImageDeviceGoesWithItsLastHolder) {
  std::array<int, 3> order = {0, 1, 2};
  do {
    SCOPED_TRACE("destroy order " + std::to_string(order[0]) + std::to_string(order[1]) +
                 std::to_string(order[2]));
    call_log case_log;
    fake_source case_source(&case_log);
    fake_device& image =
        case_source.add_device(vhd_image::build_fixed(patterned_disk(2048, 9)).bytes);
    item_enum* top = open_source(case_source, &services);
    item* group = static_cast<item*>(top->next());
    ASSERT_NE(nullptr, group);
    top->destroy();
    std::array<void*, 3> holders = {group, nullptr, nullptr};
    for (int i = 1; i < 3; ++i) {
      item_enum* disks = group->children();
      ASSERT_NE(nullptr, disks);
      holders[i] = disks->next();
      ASSERT_NE(nullptr, holders[i]);
      disks->destroy();
    }
    for (int released = 0; released < 3; ++released) {
      const int holder = order[released];
      if (holder == 0)
        static_cast<item*>(holders[holder])->destroy();
      else
        static_cast<device*>(holders[holder])->destroy();
      EXPECT_EQ(released == 2 ? 1 : 0, image.destroys()) << "after release " << released + 1;
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

// Our disk enumerator holds its own share of the found images, so the host
// may go on using it after the group item is gone.
TEST_F(ItemTree, DiskEnumeratorStaysUsableAfterItsGroupItem) {
  fake_device& image = add_fixed(4);
  opened_tree tree(open_top());
  ASSERT_NE(nullptr, tree.group());
  item_enum* disks = tree.group()->children();
  ASSERT_NE(nullptr, disks);
  tree.close();
  EXPECT_EQ(0, image.destroys());
  expect_all_disks(disks);
  EXPECT_EQ(0, image.destroys());
  disks->destroy();
  EXPECT_EQ(1, image.destroys());
}

TEST_F(ItemTree, FailedNameIsReportedByNextAndReleasesTheImages) {
  struct name_failure {
    std::exception_ptr raised;
    const char* message;
  };
  const name_failure failures[] = {
      {std::make_exception_ptr(std::runtime_error("no text to show")), "no text to show"},
      {std::make_exception_ptr(null_message()), ""},
  };
  for (const name_failure& failure : failures) {
    SCOPED_TRACE(failure.message);
    call_log case_log;
    throwing_display_host failing(&case_log, failure.raised);
    fake_source case_source(&case_log);
    const std::vector<uint8_t> disk = patterned_disk(1024, 1);
    fake_device& first = case_source.add_device(vhd_image::build_fixed(disk).bytes);
    fake_device& second = case_source.add_device(vhd_image::build_dynamic(disk).bytes);
    item_enum* top = open_source(case_source, &failing);

    EXPECT_EQ(nullptr, top->next());
    ASSERT_EQ(1u, failing.lines().size());
    const report_line report = parse_report_line(failing.lines()[0]);
    EXPECT_TRUE(report.well_formed) << failing.lines()[0];
    EXPECT_EQ("plugins/vhd/item_enum_impl.cpp", report.file);
    EXPECT_EQ(reporting_line("plugins/vhd/item_enum_impl.cpp", "item_enum_impl::next()"),
              report.line);
    EXPECT_EQ(failure.message, report.message);
    EXPECT_EQ(1, first.destroys());
    EXPECT_EQ(1, second.destroys());

    case_log.clear();
    EXPECT_EQ(nullptr, top->next());
    EXPECT_TRUE(case_log.entries().empty());
    top->destroy();
    EXPECT_EQ(1, case_source.destroys());
  }
}

TEST_F(ItemTree, ForeignFailurePassesThroughNext) {
  throwing_display_host failing(&log, std::make_exception_ptr(5));
  fake_device& image = add_fixed(2);
  item_enum* top = open_top(&failing);
  EXPECT_THROW(top->next(), int);
  EXPECT_TRUE(failing.lines().empty());
  EXPECT_EQ(1, image.destroys());
  log.clear();
  EXPECT_EQ(nullptr, top->next());
  EXPECT_TRUE(log.entries().empty());
  top->destroy();
}

TEST_F(ItemTree, NoMemoryForChildrenIsReportedAndLeavesTheItemWhole) {
  add_fixed(2);
  add_fixed(3);
  opened_tree tree(open_top());
  item* group = tree.group();
  ASSERT_NE(nullptr, group);
  {
    allocation_hook::failing_scope failing(1);
    EXPECT_EQ(nullptr, group->children());
  }
  ASSERT_EQ(1u, services.lines().size());
  const report_line report = parse_report_line(services.lines()[0]);
  EXPECT_TRUE(report.well_formed) << services.lines()[0];
  EXPECT_EQ("plugins/vhd/item_impl.cpp", report.file);
  EXPECT_EQ(reporting_line("plugins/vhd/item_impl.cpp", "item_impl::children()"), report.line);
  EXPECT_EQ("bad allocation", report.message);

  walk_disks(*group);
}

// The host may be built by another compiler, so nothing is thrown at it: the
// failure is reported to the group item's host and the position kept.
TEST_F(ItemTree, NoMemoryForAVirtualDiskIsReportedAndKeepsThePosition) {
  add_fixed(2);
  add_dynamic(8);
  opened_tree tree(open_top());
  ASSERT_NE(nullptr, tree.group());
  item_enum* disks = tree.group()->children();
  ASSERT_NE(nullptr, disks);
  {
    allocation_hook::failing_scope failing(1);
    EXPECT_EQ(nullptr, disks->next());
  }
  ASSERT_EQ(1u, services.lines().size());
  const report_line report = parse_report_line(services.lines()[0]);
  EXPECT_TRUE(report.well_formed) << services.lines()[0];
  EXPECT_EQ("plugins/vhd/item_impl.cpp", report.file);
  EXPECT_EQ(reporting_line("plugins/vhd/item_impl.cpp", "vhd_disk_enum::next()"), report.line);
  EXPECT_EQ("bad allocation", report.message);
  expect_all_disks(disks);
  disks->destroy();
}

}  // namespace
