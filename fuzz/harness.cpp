#include "fuzz/harness.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/expected.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/host_objects.h"
#include "sdk/item.h"
#include "tests/support/linked_module.h"
#include "tests/support/report_line.h"

namespace {

using fuzz_input::fuzz_case;

// Reads stay this small so that a run is quick whatever the disk's size.
const uint64_t kLargestRead = 64 * 1024;

struct disk {
  device* object;
  const expected_image* image;
};

void check_group_slots(item& group, const memory_host* services, size_t image_count) {
  const char* name = group.name();
  if (services) {
    const std::string shown =
        std::string("shown:") + (image_count > 1 ? "Virtual Hard Disks" : "Virtual Hard Disk");
    check(name && name == shown, "group item named other than the host showed");
    check(name != services->last_answer(), "group item keeps the host's text, not a copy");
  } else {
    check(!name, "group item has a name without a host");
  }
  check(group.name() == name, "group item's name changed");
  check(!group.operation_2() && !group.operation_3(), "group item operation 2 or 3");
  check(group.operation_5() == 0 && group.operation_6(), "group item operation 5 or 6");
  check(group.operation_7() == -1 && group.operation_8() == 0, "group item operation 7 or 8");
  check(group.operation_9() == 0 && group.operation_10() == 4, "group item operation 9 or 10");
  check(group.operation_11(0xDEADBEEF) == 0, "group item operation 11");
  group.operation_12();
}

void check_disk_slots(device& object, const expected_image& image) {
  check(object.size() == image.original_size, "disk size differs from the footer's");
  check(object.get_unit_size() == 512, "new disk's unit is not 512");
  int argument = 0;
  check(object.operation_1(7, &argument) == memory_device::operation_1_answer(7, &argument),
        "disk operation 1 not passed through");
  check(!object.operation_6(1, 2, 3), "disk operation 6 answered true");
}

// Keeps the range within the disk, as the host contract requires: position
// and count are brought below the disk's size in units.
void read_step(const fuzz_case& input, std::vector<disk>& disks,
               const fuzz_input::read_step& step) {
  disk& chosen = disks[(step.disk & ~fuzz_input::kFromEnd) % disks.size()];
  const uint32_t unit = fuzz_input::kUnits[step.unit_index % fuzz_input::kUnitCount];
  chosen.object->set_unit_size(unit);
  check(chosen.object->get_unit_size() == unit, "disk's unit is not the one set");

  uint64_t position = step.position;
  uint32_t count = step.count;
  if (unit != 0) {
    const uint64_t units = chosen.image->original_size / unit;
    if (units != UINT64_MAX) position %= units + 1;
    if (step.disk & fuzz_input::kFromEnd) position = units - position;
    count = uint32_t(std::min<uint64_t>({count, units - position, kLargestRead / unit}));
  }

  std::vector<uint8_t> expected;
  const bool answer = expected_read(input.devices[chosen.image->device], *chosen.image, unit,
                                    position, count, expected);
  // Exactly as large as asked, so that a byte written past it is caught.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[expected.size()]);
  std::memset(buffer.get(), 0xA5, expected.size());
  check(chosen.object->read(position, buffer.get(), count) == answer,
        "read answered other than the image calls for");
  check(!answer || expected.empty() ||
            std::memcmp(buffer.get(), expected.data(), expected.size()) == 0,
        "read delivered other bytes than the image holds");
}

void check_all_destroyed(memory_source& source) {
  check(source.destroys() == 1, "source not destroyed exactly once");
  for (size_t i = 0; i < source.device_count(); ++i)
    check(source.device_at(i).destroys() == 1, "device not destroyed exactly once");
}

}  // namespace

void run_fuzz_input(const uint8_t* data, size_t size) {
  const fuzz_case input = fuzz_input::parse(data, size);
  const std::vector<expected_image> images = expected_images(input);
  memory_source source(input);
  memory_host services;
  memory_host* const given = input.flags & fuzz_input::kNullHost ? nullptr : &services;

  item_enum* top = vhd_open(&source, given);
  check(source.enumerator() && source.enumerator()->destroys() == 1,
        "device enumerator not destroyed by the scan");
  if (images.empty()) {
    check(!top, "open answered an enumerator for a source without images");
    check_all_destroyed(source);
    check(services.lines().size() == (given ? 1u : 0u), "not one report line for no image");
    check(!given ||
              is_report_line(services.lines()[0], "plugins/vhd/vhd.cpp", std::exception().what()),
          "report line for no image");
    return;
  }
  check(top, "open answered null for a source with images");
  check(services.lines().empty(), "report line from a successful open");
  for (size_t i = 0, next_image = 0; i < source.device_count(); ++i) {
    const bool is_image = next_image < images.size() && images[next_image].device == i;
    next_image += is_image;
    check(source.device_at(i).destroys() == (is_image ? 0 : 1),
          "the scan kept a device that is no image, or released an image");
  }

  item* group = static_cast<item*>(top->next());
  check(group, "top enumerator yielded no group item");
  check(!top->next(), "top enumerator yielded a second item");
  check_group_slots(*group, given, images.size());

  std::vector<item_enum*> enumerators(input.flags & fuzz_input::kSecondChildren ? 2 : 1);
  std::vector<disk> disks;
  for (item_enum*& enumerator : enumerators) {
    enumerator = group->children();
    check(enumerator, "group item answered no children");
    for (const expected_image& image : images) {
      device* object = static_cast<device*>(enumerator->next());
      check(object, "disk enumerator ended before the last image");
      disks.push_back({object, &image});
    }
    check(!enumerator->next() && !enumerator->next(), "disk enumerator went past the last image");
  }

  if (input.flags & fuzz_input::kReleaseTopFirst) {
    top->destroy();
    top = nullptr;
    check(source.destroys() == 1, "releasing the top enumerator kept the source");
  }
  if (input.flags & fuzz_input::kReleaseItemFirst) {
    for (item_enum* enumerator : enumerators) enumerator->destroy();
    enumerators.clear();
    group->destroy();
    group = nullptr;
  }
  for (const expected_image& image : images)
    check(source.device_at(image.device).destroys() == 0, "image released while its disks live");

  for (const disk& each : disks) check_disk_slots(*each.object, *each.image);
  for (const fuzz_input::read_step& step : input.reads) read_step(input, disks, step);

  for (const disk& each : disks) each.object->destroy();
  for (item_enum* enumerator : enumerators) enumerator->destroy();
  if (group) group->destroy();
  if (top) top->destroy();
  check_all_destroyed(source);
  check(services.lines().empty(), "report line without a failure");
}
