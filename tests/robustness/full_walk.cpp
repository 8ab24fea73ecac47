#include "tests/robustness/full_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "sdk/destroyable_ptr.h"
#include "sdk/item.h"
#include "tests/fakes/allocation_hook.h"
#include "tests/support/linked_module.h"
#include "tests/support/report_line.h"
#include "tools/byte_pattern/byte_pattern.h"
#include "tools/image_builder/vhd_image_builder.h"

namespace {

const char kOpenFile[] = "plugins/vhd/vhd.cpp";
const char kNextFile[] = "plugins/vhd/item_enum_impl.cpp";
const char kChildrenFile[] = "plugins/vhd/item_impl.cpp";
const char kBadAllocation[] = "bad allocation";

struct scenario {
  std::vector<std::vector<uint8_t>> devices;
  std::vector<size_t> images;               // devices that hold an image, in order
  std::vector<std::vector<uint8_t>> disks;  // by device; what its virtual disk reads
};

scenario make_scenario() {
  scenario made;
  made.disks.resize(4);
  // Too short to be an image: only its size is asked.
  made.devices.push_back(std::vector<uint8_t>(700, 0x11));
  made.disks[1] = patterned_disk(8192, 1);
  made.devices.push_back(vhd_image::build_fixed(made.disks[1]).bytes);
  // Its last sector says dynamic but its first differs: read twice, refused.
  std::vector<uint8_t> looks_dynamic(2048, 0x22);
  vhd_image::put_be32(looks_dynamic, 2048 - 512 + vhd_image::kFooterDiskType, 3);
  made.devices.push_back(looks_dynamic);
  made.disks[3] = patterned_disk(12288, 3);
  vhd_image::dynamic_options options;
  options.block_size = 4096;
  options.allocated = [](uint64_t block) { return block != 1; };
  made.devices.push_back(vhd_image::build_dynamic(made.disks[3], options).bytes);
  std::fill(made.disks[3].begin() + 4096, made.disks[3].begin() + 8192, 0);
  made.images = {1, 3};
  return made;
}

struct disk_read {
  uint32_t unit;
  uint64_t position;
  uint32_t count;
};

// Whole sectors, sectors cut at both ends, a unit larger than a sector, an
// odd unit, and a unit of none.
const disk_read kReads[] = {{512, 0, 16}, {1, 100, 950}, {4096, 1, 1}, {3, 5, 700}, {0, 3, 3}};

// What one boundary call came to.
struct step_result {
  bool host_call_failed = false;
  bool allocation_failed = false;
  bool foreign_failure_passed = false;
};

class walk {
 public:
  walk(const scenario& devices, const walk_fault& fault)
      : scenario_(devices), fault_(fault), source_(devices.devices, &plan_), services_(&plan_) {
    plan_.fail_call(fault.host_call, fault.kind);
  }

  walk_record run();

 private:
  void walk_through();
  template <class Call>
  step_result in_step(walk_step step, Call call);

  void expect_report(const char* file, const std::string& message);
  void expect_all_released();
  void use_group(item& group, const char* name, bool name_failed, size_t images);
  void use_disk(device& disk, const std::vector<uint8_t>& bytes);

  const scenario& scenario_;
  const walk_fault fault_;
  fault_plan plan_;
  faulty_source source_;
  faulty_host services_;
  size_t lines_seen_ = 0;
  walk_record record_;
};

// Makes the fault's allocation fail when it belongs to step, and adds the
// allocations made until the end of the scope to the step's count, however
// the scope ends.
class step_allocations {
 public:
  step_allocations(const walk_fault& fault, walk_step step, walk_record& record)
      : failing_(fault.allocation_step == step ? fault.allocation : 0),
        made_(record.allocations[int(step)]) {
    allocation_hook::fail_allocation_number(failing_);
  }
  ~step_allocations() {
    made_ += allocation_hook::allocations();
    allocation_hook::reset();
  }
  step_allocations(const step_allocations&) = delete;
  step_allocations& operator=(const step_allocations&) = delete;

  // Whether the failing allocation came within the scope so far.
  bool failed() const { return failing_ != 0 && allocation_hook::allocations() >= failing_; }

 private:
  const long failing_;
  long& made_;
};

// Runs a boundary call with its step's allocation failure, if any, while
// the hook counts the allocations the call makes and nothing else.
template <class Call>
step_result walk::in_step(walk_step step, Call call) {
  const bool fired_before = plan_.fired();
  step_result result;
  {
    step_allocations allocations(fault_, step, record_);
    try {
      call();
    } catch (const foreign_failure&) {
      result.foreign_failure_passed = true;
    }
    result.allocation_failed = allocations.failed();
  }
  result.host_call_failed = plan_.fired() && !fired_before;
  record_.allocation_failed |= result.allocation_failed;
  return result;
}

// One new line that reports message from file, or none when message is empty.
void walk::expect_report(const char* file, const std::string& message) {
  const std::vector<std::string>& lines = services_.lines();
  const size_t expected = message.empty() ? 0 : 1;
  EXPECT_EQ(expected, lines.size() - lines_seen_) << "report lines for " << file;
  if (expected == 1 && lines.size() == lines_seen_ + 1) {
    EXPECT_TRUE(is_report_line(lines.back(), file, message)) << lines.back();
  }
  lines_seen_ = lines.size();
}

void walk::expect_all_released() {
  EXPECT_EQ(1, source_.destroys()) << "source";
  EXPECT_EQ(source_.enumerator_handed_over() ? 1 : 0, source_.enumerator().destroys())
      << "device enumerator";
  for (size_t i = 0; i < source_.device_count(); ++i)
    EXPECT_EQ(source_.device_at(i).handed_over() ? 1 : 0, source_.device_at(i).destroys())
        << "device " << i;
}

void walk::use_group(item& group, const char* name, bool name_failed, size_t images) {
  if (name_failed) {
    EXPECT_EQ(nullptr, name);
  } else {
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(images > 1 ? "shown:Virtual Hard Disks" : "shown:Virtual Hard Disk",
              std::string(name));
  }
  EXPECT_EQ(nullptr, group.operation_2());
  EXPECT_EQ(nullptr, group.operation_3());
  EXPECT_EQ(0u, group.operation_5());
  EXPECT_TRUE(group.operation_6());
  EXPECT_EQ(-1, group.operation_7());
  EXPECT_EQ(0u, group.operation_8());
  EXPECT_EQ(0u, group.operation_9());
  EXPECT_EQ(4u, group.operation_10());
  EXPECT_EQ(0u, group.operation_11(77));
  group.operation_12();
}

// A disk passes the host's failures on unchanged and reports nothing: the
// failing call answers false (or 0) or raises at its caller.
void walk::use_disk(device& disk, const std::vector<uint8_t>& bytes) {
  EXPECT_EQ(bytes.size(), disk.size());
  EXPECT_EQ(512u, disk.get_unit_size());
  EXPECT_FALSE(disk.operation_6(1, 2, 3));

  // Whether the call was the one that failed by giving no answer; a call
  // that raised instead must have raised what the host raised.
  enum outcome { answered, unanswered, raised };
  auto failing = [&](auto call) {
    const bool fired_before = plan_.fired();
    std::string what;
    try {
      const step_allocations allocations(fault_, walk_step::disk_use, record_);
      call();
    } catch (const std::runtime_error& failure) {
      what = failure.what();
    } catch (const foreign_failure&) {
      what = "foreign";
    }
    const bool fired = plan_.fired() && !fired_before;
    if (fired && fault_.kind == failure_kind::std_failure) {
      EXPECT_EQ(kInjectedMessage, what);
    }
    if (fired && fault_.kind == failure_kind::foreign_failure) {
      EXPECT_EQ("foreign", what);
    }
    if (!fired || fault_.kind == failure_kind::no_answer) {
      EXPECT_EQ("", what);
    }
    if (!fired) return answered;
    return fault_.kind == failure_kind::no_answer ? unanswered : raised;
  };

  uint32_t answer = 0;
  const outcome passed = failing([&] { answer = disk.operation_1(9, nullptr); });
  if (passed == unanswered) {
    EXPECT_EQ(0u, answer);
  }
  if (passed == answered) {
    EXPECT_EQ(faulty_device::operation_1_answer(9), answer);
  }

  for (const disk_read& each : kReads) {
    SCOPED_TRACE("unit " + std::to_string(each.unit));
    disk.set_unit_size(each.unit);
    const size_t from = size_t(each.position * each.unit);
    const size_t length = size_t(each.count) * each.unit;
    std::vector<uint8_t> buffer(length, 0xA5);
    bool read = false;
    const outcome done =
        failing([&] { read = disk.read(each.position, buffer.data(), each.count); });
    if (done == unanswered) {
      EXPECT_FALSE(read);
    }
    if (done == answered) {
      EXPECT_TRUE(read);
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin() + from));
    }
  }
}

walk_record walk::run() {
  walk_through();
  record_.host_calls = plan_.calls();
  record_.host_call_failed = plan_.fired();
  return record_;
}

void walk::walk_through() {
  std::vector<size_t> found = scenario_.images;

  item_enum* top = nullptr;
  const step_result opened =
      in_step(walk_step::open, [&] { top = vhd_open(&source_, &services_); });
  std::string message;
  if (opened.host_call_failed && fault_.kind == failure_kind::std_failure)
    message = kInjectedMessage;
  if (opened.host_call_failed && fault_.kind == failure_kind::no_answer) {
    const call_site& site = plan_.failed_site();
    // A missing enumerator fails open; a missing device ends the scan early
    // and a device that does not answer is no image.
    if (site.object == call_site::source) message = destroyable_ptr_null().what();
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](size_t device) {
                                 return site.object == call_site::enumerator
                                            ? device + 1 >= site.index
                                            : device == site.index;
                               }),
                found.end());
    if (found.empty() && message.empty()) message = std::exception().what();
  }
  if (opened.allocation_failed) message = kBadAllocation;
  EXPECT_EQ(opened.host_call_failed && fault_.kind == failure_kind::foreign_failure,
            opened.foreign_failure_passed);
  expect_report(kOpenFile, message);
  if (!message.empty() || opened.foreign_failure_passed) {
    EXPECT_EQ(nullptr, top);
    expect_all_released();
    return;
  }
  if (!top) {
    ADD_FAILURE() << "open answered null";
    return;
  }
  EXPECT_EQ(1, source_.enumerator().destroys()) << "the scan keeps its device enumerator";
  for (size_t i = 0; i < source_.device_count(); ++i) {
    const bool image = std::find(found.begin(), found.end(), i) != found.end();
    EXPECT_EQ(source_.device_at(i).handed_over() && !image ? 1 : 0, source_.device_at(i).destroys())
        << "after the scan, device " << i;
  }

  item* group = nullptr;
  const step_result nexted =
      in_step(walk_step::next, [&] { group = static_cast<item*>(top->next()); });
  message.clear();
  if (nexted.host_call_failed && fault_.kind == failure_kind::std_failure)
    message = kInjectedMessage;
  if (nexted.allocation_failed) message = kBadAllocation;
  EXPECT_EQ(nexted.host_call_failed && fault_.kind == failure_kind::foreign_failure,
            nexted.foreign_failure_passed);
  expect_report(kNextFile, message);
  if (!message.empty() || nexted.foreign_failure_passed) {
    EXPECT_EQ(nullptr, group);
    // The images went with the item that could not be made.
    for (size_t device : found) EXPECT_EQ(1, source_.device_at(device).destroys());
    EXPECT_EQ(nullptr, top->next());
    expect_report(kNextFile, "");
    top->destroy();
    expect_all_released();
    return;
  }
  if (!group) {
    ADD_FAILURE() << "top enumerator yielded no item";
    top->destroy();
    return;
  }
  EXPECT_EQ(nullptr, top->next());
  const char* name = nullptr;
  in_step(walk_step::name, [&] { name = group->name(); });
  use_group(*group, name, nexted.host_call_failed, found.size());

  item_enum* disks = nullptr;
  const step_result listed = in_step(walk_step::children, [&] { disks = group->children(); });
  if (listed.allocation_failed) {
    expect_report(kChildrenFile, kBadAllocation);
    EXPECT_EQ(nullptr, disks);
    disks = group->children();
  }
  expect_report(kChildrenFile, "");
  if (!disks) {
    ADD_FAILURE() << "group item answered no children";
    group->destroy();
    top->destroy();
    return;
  }

  // A disk that could not be made is reported and answered as null; the
  // next call makes it instead.
  std::vector<device*> made;
  made.reserve(found.size());  // so that only the plug-in allocates in the step
  auto make_disks = [&] {
    while (device* disk = static_cast<device*>(disks->next())) made.push_back(disk);
  };
  const step_result enumerated = in_step(walk_step::disk_next, make_disks);
  if (enumerated.allocation_failed) {
    expect_report(kChildrenFile, kBadAllocation);
    make_disks();
  }
  expect_report(kChildrenFile, "");
  EXPECT_EQ(found.size(), made.size());
  EXPECT_EQ(nullptr, disks->next());

  // The disks outlive everything else the plug-in handed out.
  top->destroy();
  EXPECT_EQ(1, source_.destroys());
  disks->destroy();
  group->destroy();
  for (size_t device : found) EXPECT_EQ(0, source_.device_at(device).destroys());
  for (size_t i = 0; i < made.size() && i < found.size(); ++i) {
    SCOPED_TRACE("disk of device " + std::to_string(found[i]));
    use_disk(*made[i], scenario_.disks[found[i]]);
  }
  expect_report(kOpenFile, "");
  for (device* disk : made) disk->destroy();
  expect_all_released();
}

}  // namespace

int failures_so_far() {
  return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

walk_record run_full_walk(const walk_fault& fault) {
  // Made before any allocation is counted, and once.
  static const scenario devices = make_scenario();
  return walk(devices, fault).run();
}
