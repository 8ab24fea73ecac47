#include "plugins/vhd/item_impl.h"

#include <boost/make_shared.hpp>
#include <cstring>
#include <exception>

#include "plugins/vhd/exception_state.h"
#include "plugins/vhd/failure_report.h"
#include "plugins/vhd/vhd_device.h"

namespace {

boost::shared_ptr<const found_image_list> take_all(found_image_list& images) {
  const boost::shared_ptr<found_image_list> taken = boost::make_shared<found_image_list>();
  taken->splice(taken->end(), images);
  return taken;
}

// The host's answer is its own and may change after the call, so the item
// keeps a copy. Without a host there is nothing to ask.
std::unique_ptr<char[]> displayed_name(host* services, size_t image_count) {
  if (!services) return nullptr;
  const char* text =
      services->display_text(image_count > 1 ? "Virtual Hard Disks" : "Virtual Hard Disk");
  if (!text) return nullptr;
  const size_t length = std::strlen(text) + 1;
  std::unique_ptr<char[]> copy(new char[length]);
  std::memcpy(copy.get(), text, length);
  return copy;
}

}  // namespace

item_impl::item_impl(found_image_list& images, host* services)
    : images_(take_all(images)), host_(services), name_(displayed_name(host_, images_->size())) {}

void item_impl::destroy() { delete this; }

const char* item_impl::name() { return name_.get(); }

const char* item_impl::operation_2() { return nullptr; }

const char* item_impl::operation_3() { return nullptr; }

item_enum* item_impl::children() {
  const exception_state_hold exception_state;
  if (!exception_state) {
    report_without_memory(host_, __FILE__, __LINE__, "bad allocation");
    return nullptr;
  }
  try {
    return new vhd_disk_enum(images_, host_);
  } catch (const std::exception& failure) {
    report_exception(host_, __FILE__, __LINE__, failure);
    return nullptr;
  }
}

uint32_t item_impl::operation_5() { return 0; }

bool item_impl::operation_6() { return true; }

int64_t item_impl::operation_7() { return -1; }

uint32_t item_impl::operation_8() { return 0; }

uint32_t item_impl::operation_9() { return 0; }

uint32_t item_impl::operation_10() { return 4; }

uint32_t item_impl::operation_11(uint32_t) { return 0; }

void item_impl::operation_12() {}

vhd_disk_enum::vhd_disk_enum(const boost::shared_ptr<const found_image_list>& images,
                             host* services)
    : images_(images), host_(services), current_(images->begin()), end_(images->end()) {}

void vhd_disk_enum::destroy() { delete this; }

// A host built by another compiler cannot catch or unwind our exceptions,
// so running out of memory here ends in a report and a null answer.
void* vhd_disk_enum::next() {
  if (current_ == end_) return nullptr;
  const exception_state_hold exception_state;
  if (!exception_state) {
    report_without_memory(host_, __FILE__, __LINE__, "bad allocation");
    return nullptr;
  }
  try {
    device* disk = new vhd_device(*current_);
    ++current_;
    return disk;
  } catch (const std::exception& failure) {
    report_exception(host_, __FILE__, __LINE__, failure);
    return nullptr;
  }
}
