#include "tests/fakes/fake_device.h"

#include <cstring>

#include "tests/support/read_range.h"

fake_device::fake_device(const std::string& name, std::vector<uint8_t> bytes, call_log* log)
    : name_(name), bytes_(std::move(bytes)), log_(log) {}

void fake_device::destroy() {
  ++destroys_;
  log_->add(name_ + ".destroy");
}

uint32_t fake_device::operation_1(uint32_t request, void* argument) {
  log_->add(name_ + ".operation_1(" + std::to_string(request) + ")");
  return request ^ uint32_t(reinterpret_cast<uintptr_t>(argument));
}

uint32_t fake_device::get_unit_size() {
  log_->add(name_ + ".get_unit_size");
  return unit_size_;
}

void fake_device::set_unit_size(uint32_t unit_size) {
  log_->add(name_ + ".set_unit_size(" + std::to_string(unit_size) + ")");
  unit_size_ = unit_size;
}

bool fake_device::read(uint64_t position, void* buffer, uint32_t count) {
  ++reads_;
  log_->add(name_ + ".read(" + std::to_string(position) + "," + std::to_string(count) + ")");
  if (reads_ == failing_read_) return false;
  read_range range;
  if (!read_range_within(bytes_.size(), position, count, unit_size_, &range)) return false;
  if (failing_to_ > failing_from_ && range.from < failing_to_ &&
      range.from + range.length > failing_from_)
    return false;
  if (range.length) std::memcpy(buffer, bytes_.data() + range.from, size_t(range.length));
  return true;
}

uint64_t fake_device::size() {
  log_->add(name_ + ".size");
  return bytes_.size();
}

void fake_device::fail_reads_touching(uint64_t from, uint64_t to) {
  failing_from_ = from;
  failing_to_ = to;
}
