#ifndef TESTS_FAKES_FAKE_SOURCE_H_
#define TESTS_FAKES_FAKE_SOURCE_H_

#include <memory>
#include <string>
#include <vector>

#include "sdk/item_enum.h"
#include "sdk/source.h"
#include "tests/fakes/call_log.h"
#include "tests/fakes/fake_device.h"

// A device enumerator that yields the given devices in order, then null.
class fake_device_enum : public item_enum {
 public:
  fake_device_enum(std::vector<fake_device*> devices, call_log* log);
  ~fake_device_enum() {}

  void destroy() override;
  void* next() override;

  int destroys() const { return destroys_; }

 private:
  std::vector<fake_device*> devices_;
  call_log* const log_;
  size_t next_ = 0;
  int destroys_ = 0;
};

// A source of devices made from byte images; it owns the fakes so a test can
// inspect each after the plug-in destroyed it. enumerate answers a new
// enumerator over all of them, or null when told to.
class fake_source : public source {
 public:
  explicit fake_source(call_log* log) : log_(log) {}
  ~fake_source() {}

  // Adds a device named "device<N>" (N from 0 in order of adding).
  fake_device& add_device(std::vector<uint8_t> bytes);

  void destroy() override;
  item_enum* enumerate() override;

  void answer_null_enumerator() { null_enumerator_ = true; }
  fake_device& device_at(size_t index) { return *devices_[index]; }
  size_t device_count() const { return devices_.size(); }
  fake_device_enum* enumerator() {
    return enumerators_.empty() ? nullptr : enumerators_.back().get();
  }
  int destroys() const { return destroys_; }

 private:
  call_log* const log_;
  std::vector<std::unique_ptr<fake_device>> devices_;
  std::vector<std::unique_ptr<fake_device_enum>> enumerators_;
  bool null_enumerator_ = false;
  int destroys_ = 0;
};

#endif  // TESTS_FAKES_FAKE_SOURCE_H_
