#include "tests/robustness/faulty_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tests/support/read_range.h"

void fault_plan::fail_call(long number, failure_kind kind) {
  calls_ = 0;
  failing_ = number;
  kind_ = kind;
  fired_ = false;
  failed_site_ = call_site();
}

bool fault_plan::no_answer(call_site site) {
  if (++calls_ != failing_) return false;
  fired_ = true;
  failed_site_ = site;
  if (kind_ == failure_kind::std_failure) throw std::runtime_error(kInjectedMessage);
  if (kind_ == failure_kind::foreign_failure) throw foreign_failure();
  return true;
}

faulty_device::faulty_device(size_t index, std::vector<uint8_t> bytes, fault_plan* plan)
    : index_(index), bytes_(std::move(bytes)), plan_(plan) {}

bool faulty_device::no_answer() {
  EXPECT_EQ(0, destroys_) << "device " << index_ << " called after its destroy";
  return plan_->no_answer({call_site::device, index_});
}

void faulty_device::destroy() {
  EXPECT_EQ(0, destroys_) << "device " << index_ << " destroyed twice";
  EXPECT_TRUE(handed_over_) << "device " << index_ << " destroyed but never handed over";
  ++destroys_;
}

uint32_t faulty_device::operation_1_answer(uint32_t request) { return request * 31 + 5; }

uint32_t faulty_device::operation_1(uint32_t request, void*) {
  if (no_answer()) return 0;
  return operation_1_answer(request);
}

uint32_t faulty_device::get_unit_size() {
  if (no_answer()) return 0;
  return unit_size_;
}

void faulty_device::set_unit_size(uint32_t unit_size) {
  if (no_answer()) return;
  unit_size_ = unit_size;
}

bool faulty_device::read(uint64_t position, void* buffer, uint32_t count) {
  if (no_answer()) return false;
  read_range range;
  if (!read_range_within(bytes_.size(), position, count, unit_size_, &range)) return false;
  if (range.length) std::memcpy(buffer, bytes_.data() + range.from, size_t(range.length));
  return true;
}

uint64_t faulty_device::size() {
  if (no_answer()) return 0;
  return bytes_.size();
}

faulty_device_enum::faulty_device_enum(std::vector<faulty_device*> devices, fault_plan* plan)
    : devices_(std::move(devices)), plan_(plan) {}

void faulty_device_enum::destroy() {
  EXPECT_EQ(0, destroys_) << "device enumerator destroyed twice";
  ++destroys_;
}

void* faulty_device_enum::next() {
  EXPECT_EQ(0, destroys_) << "device enumerator called after its destroy";
  if (plan_->no_answer({call_site::enumerator, ++calls_})) return nullptr;
  if (yielded_ == devices_.size()) return nullptr;
  faulty_device* yielded = devices_[yielded_++];
  yielded->hand_over();
  return static_cast<device*>(yielded);
}

faulty_source::faulty_source(const std::vector<std::vector<uint8_t>>& devices, fault_plan* plan)
    : plan_(plan) {
  std::vector<faulty_device*> listed;
  for (size_t i = 0; i < devices.size(); ++i) {
    devices_.emplace_back(new faulty_device(i, devices[i], plan));
    listed.push_back(devices_.back().get());
  }
  enumerator_.reset(new faulty_device_enum(listed, plan));
}

void faulty_source::destroy() {
  EXPECT_EQ(0, destroys_) << "source destroyed twice";
  ++destroys_;
}

item_enum* faulty_source::enumerate() {
  EXPECT_EQ(0, destroys_) << "source called after its destroy";
  EXPECT_FALSE(enumerator_handed_over_) << "source enumerated twice";
  if (plan_->no_answer({call_site::source, 0})) return nullptr;
  enumerator_handed_over_ = true;
  return enumerator_.get();
}

void faulty_host::log_line(const char* line) { lines_.push_back(line); }

uint32_t faulty_host::operation_1() {
  ADD_FAILURE() << "host operation 1 called";
  return 0;
}

uint32_t faulty_host::operation_2() {
  ADD_FAILURE() << "host operation 2 called";
  return 0;
}

const char* faulty_host::display_text(const char* text) {
  if (plan_->no_answer({call_site::host, 0})) return nullptr;
  std::snprintf(shown_, sizeof shown_, "shown:%s", text);
  return shown_;
}
