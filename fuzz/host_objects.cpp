#include "fuzz/host_objects.h"

#include <cstdio>
#include <cstdlib>

#include "tests/support/read_range.h"

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "host contract broken: %s\n", what);
  std::abort();
}

void memory_device::destroy() {
  alive();
  ++destroys_;
}

uint32_t memory_device::operation_1_answer(uint32_t request, void* argument) {
  return request * 31 + uint32_t(reinterpret_cast<uintptr_t>(argument));
}

uint32_t memory_device::operation_1(uint32_t request, void* argument) {
  alive();
  return operation_1_answer(request, argument);
}

uint32_t memory_device::get_unit_size() {
  alive();
  return unit_size_;
}

void memory_device::set_unit_size(uint32_t unit_size) {
  alive();
  unit_size_ = unit_size;
}

bool memory_device::read(uint64_t position, void* buffer, uint32_t count) {
  alive();
  read_range range;
  if (!read_range_within(bytes_.size(), position, count, unit_size_, &range)) return false;
  bytes_.copy(range.from, range.length, static_cast<uint8_t*>(buffer));
  return true;
}

uint64_t memory_device::size() {
  alive();
  return bytes_.size();
}

void memory_device_enum::destroy() {
  check(destroys_ == 0, "device enumerator destroyed twice");
  ++destroys_;
}

void* memory_device_enum::next() {
  check(destroys_ == 0, "device enumerator called after its destroy");
  if (next_ == devices_.size()) return nullptr;
  return static_cast<device*>(devices_[next_++]);
}

memory_source::memory_source(const fuzz_input::fuzz_case& input) {
  for (const fuzz_input::device_bytes& bytes : input.devices)
    devices_.emplace_back(new memory_device(bytes));
}

void memory_source::destroy() {
  check(destroys_ == 0, "source destroyed twice");
  ++destroys_;
}

item_enum* memory_source::enumerate() {
  check(destroys_ == 0, "source called after its destroy");
  check(!enumerator_, "source enumerated twice");
  std::vector<memory_device*> devices;
  for (auto& owned : devices_) devices.push_back(owned.get());
  enumerator_.reset(new memory_device_enum(devices));
  return enumerator_.get();
}

void memory_host::log_line(const char* line) { lines_.push_back(line); }

uint32_t memory_host::operation_1() {
  check(false, "host operation 1 called");
  return 0;
}

uint32_t memory_host::operation_2() {
  check(false, "host operation 2 called");
  return 0;
}

const char* memory_host::display_text(const char* text) {
  shown_ = std::string("shown:") + text;
  return shown_.c_str();
}
