#include "plugins/vhd/item_enum_impl.h"

#include <exception>

#include "plugins/vhd/exception_state.h"
#include "plugins/vhd/failure_report.h"
#include "plugins/vhd/item_impl.h"
#include "sdk/device.h"

// Locals are released in reverse order on every way out: the loop's device,
// the working record's device, then the device enumerator; a failure then
// releases the found images and the source, in that order.
item_enum_impl::item_enum_impl(const destroyable_ptr<source>& images_source, host* services)
    : source_(images_source), host_(services) {
  const destroyable_ptr<item_enum> devices(source_->enumerate(), false);
  vhd_record working;
  destroyable_ptr<device> current;
  for (;;) {
    // Assigning releases the previous device only after the next one is in.
    current = destroyable_ptr<device>(static_cast<device*>(devices->next()), true);
    if (!current) break;
    if (vhd_probe(current, working)) found_images_.push_back(working);
  }
  if (found_images_.empty()) throw std::exception();
}

void item_enum_impl::destroy() { delete this; }

void* item_enum_impl::next() {
  if (found_images_.empty()) return nullptr;
  const exception_state_hold exception_state;
  if (!exception_state) {
    report_without_memory(host_, __FILE__, __LINE__, "bad allocation");
    return nullptr;
  }
  try {
    // The enumerator is empty from here on, whatever happens next.
    found_image_list images;
    images.swap(found_images_);
    item* group = new item_impl(images, host_);
    return group;
  } catch (const std::exception& failure) {
    report_exception(host_, __FILE__, __LINE__, failure);
    return nullptr;
  }
}
