#include "tests/fakes/fake_source.h"

#include <utility>

fake_device_enum::fake_device_enum(std::vector<fake_device*> devices, call_log* log)
    : devices_(std::move(devices)), log_(log) {}

void fake_device_enum::destroy() {
  ++destroys_;
  log_->add("devices.destroy");
}

void* fake_device_enum::next() {
  if (next_ == devices_.size()) {
    log_->add("devices.next -> null");
    return nullptr;
  }
  fake_device* yielded = devices_[next_++];
  log_->add("devices.next -> " + yielded->name());
  return static_cast<device*>(yielded);
}

fake_device& fake_source::add_device(std::vector<uint8_t> bytes) {
  const std::string name = "device" + std::to_string(devices_.size());
  devices_.emplace_back(new fake_device(name, std::move(bytes), log_));
  return *devices_.back();
}

void fake_source::destroy() {
  ++destroys_;
  log_->add("source.destroy");
}

item_enum* fake_source::enumerate() {
  log_->add("source.enumerate");
  if (null_enumerator_) return nullptr;
  std::vector<fake_device*> devices;
  for (auto& owned : devices_) devices.push_back(owned.get());
  // Owned before the list grows, so a failing allocation leaks nothing.
  std::unique_ptr<fake_device_enum> made(new fake_device_enum(devices, log_));
  enumerators_.push_back(std::move(made));
  return enumerators_.back().get();
}
