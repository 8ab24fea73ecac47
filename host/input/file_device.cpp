#include "host/input/file_device.h"

file_device::file_device(std::shared_ptr<const read_only_file> file) : file_(file), cache_(file) {}

void file_device::destroy() { delete this; }

uint32_t file_device::operation_1(uint32_t request, void* argument) {
  if (request == kWhichFileRequest) {
    *static_cast<const read_only_file**>(argument) = file_.get();
    return kFileRequestAnswered;
  }
  if (request == kLastFailureRequest && last_failure_) {
    *static_cast<file_read_failure*>(argument) = *last_failure_;
    return kFileRequestAnswered;
  }
  return 0;
}

uint32_t file_device::get_unit_size() { return unit_size_; }

void file_device::set_unit_size(uint32_t unit_size) { unit_size_ = unit_size; }

bool file_device::read(uint64_t position, void* buffer, uint32_t count) {
  last_failure_.reset();
  const uint64_t unit = unit_size_;
  const uint64_t size = file_->size();
  // Checked by division first, so that no product can wrap past the end; a
  // first byte beyond 2^64 is told as the last one there is.
  if (unit != 0 && position > size / unit) {
    last_failure_ = file_read_failure{position > UINT64_MAX / unit ? UINT64_MAX : position * unit};
    return false;
  }
  const uint64_t from = position * unit;
  const uint64_t length = uint64_t(count) * unit;
  if (length > size - from) {
    last_failure_ = file_read_failure{from};
    return false;
  }
  uint8_t* const out = static_cast<uint8_t*>(buffer);
  file_read_failure failure;
  const bool done = length >= read_ahead_cache::kWindowSize
                        ? file_->read_at(from, out, size_t(length), &failure)
                        : cache_.copy(from, out, length, &failure);
  if (!done) last_failure_ = failure;
  return done;
}

uint64_t file_device::size() { return file_->size(); }

const read_only_file* which_file(device& disk) {
  const read_only_file* file = nullptr;
  if (disk.operation_1(kWhichFileRequest, &file) != kFileRequestAnswered) return nullptr;
  return file;
}

std::optional<file_read_failure> last_read_failure(device& disk) {
  file_read_failure failure;
  if (disk.operation_1(kLastFailureRequest, &failure) != kFileRequestAnswered) return std::nullopt;
  return failure;
}
