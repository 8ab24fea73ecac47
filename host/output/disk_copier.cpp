#include "host/output/disk_copier.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "host/disks/disk_range_read.h"

namespace {

const uint32_t kSectorSize = 512;
const size_t kSmallestWrite = 1u << 20;

// Enough buffers to read well ahead of a slow output, within this much
// memory; never fewer than the two that let reading and writing overlap. An
// output written by several threads gets two buffers for each, as many
// megabytes of memory as buffers: with fewer, its threads wait on the
// reading.
const size_t kBufferMemory = 8u << 20;
const size_t kMostBuffers = 8;

size_t buffer_count(size_t capacity, size_t writers) {
  const size_t most = std::max(kMostBuffers, 2 * writers);
  const size_t memory = std::max(kBufferMemory, most * kSmallestWrite);
  return std::max<size_t>(2, std::min(most, memory / capacity));
}

size_t buffer_size(uint32_t unit, uint32_t chunk) {
  const size_t chunk_bytes = size_t(unit) * chunk;
  return chunk_bytes * ((kSmallestWrite + chunk_bytes - 1) / chunk_bytes);
}

}  // namespace

disk_copier::disk_copier(device& disk, size_t disk_index, uint32_t unit, uint32_t chunk,
                         write_behind_queue& out, bool show_progress)
    : disk_(disk),
      disk_index_(disk_index),
      chunk_(chunk),
      out_(out),
      show_progress_(show_progress),
      capacity_(buffer_size(unit, chunk)) {
  for (size_t count = buffer_count(capacity_, out_.parallel_writes()); count > 0; --count)
    buffers_.emplace_back(new aligned_buffer(capacity_));
  // One buffer is being filled and one may be in the writer's hands.
  out_.limit_queue(buffers_.size() - 2);
  units_.push_back(unit);
  if (unit > kSectorSize) units_.push_back(kSectorSize);
  if (unit > 1) units_.push_back(1);
}

disk_copier::~disk_copier() {
  if (digests_) digests_->abandon();
  out_.abandon();
}

void disk_copier::hash_with(digest_pipeline& digests) {
  digests_ = &digests;
  digests_->limit_queue(buffers_.size() - 2);
}

void disk_copier::copy(uint64_t from, uint64_t to) {
  progress_.reset(new progress_bar(to - from, show_progress_));
  copy_with_unit(from, to, 0);
  flush();
  progress_.reset();
}

void disk_copier::copy_with_unit(uint64_t from, uint64_t to, size_t unit_choice) {
  if (from == to) return;
  const uint32_t unit = units_[unit_choice];
  if (unit_choice + 1 == units_.size()) {
    read_whole_units(from, to, unit);
    return;
  }
  // Bytes up to the first unit boundary; compared before adding, so that no
  // sum wraps near the top of the 64-bit range.
  const uint64_t head = (unit - from % unit) % unit;
  if (to - from < head + unit) {
    copy_with_unit(from, to, unit_choice + 1);
    return;
  }
  const uint64_t middle_from = from + head;
  const uint64_t middle_to = to - (to - middle_from) % unit;
  copy_with_unit(from, middle_from, unit_choice + 1);
  read_whole_units(middle_from, middle_to, unit);
  copy_with_unit(middle_to, to, unit_choice + 1);
}

void disk_copier::read_whole_units(uint64_t from, uint64_t to, uint32_t unit) {
  if (unit != current_unit_) {
    disk_.set_unit_size(unit);
    current_unit_ = unit;
  }
  uint64_t position = from / unit;
  uint64_t remaining = (to - from) / unit;
  while (remaining > 0) {
    const uint32_t count = uint32_t(std::min<uint64_t>(remaining, chunk_));
    const size_t bytes = size_t(count) * unit;
    if (capacity_ - filled_ < bytes) flush();
    if (!disk_.read(position, buffers_[reading_]->data() + filled_, count))
      throw std::runtime_error(
          failed_read_message(disk_, disk_index_, failed_read{position * unit, bytes}));
    filled_ += bytes;
    position += count;
    remaining -= count;
  }
}

void disk_copier::flush() {
  if (filled_ == 0) return;
  if (digests_) digests_->add(buffers_[reading_]->data(), filled_);
  out_.write(buffers_[reading_]->data(), filled_);
  reading_ = (reading_ + 1) % buffers_.size();
  copied_ += filled_;
  filled_ = 0;
  progress_->update(copied_);
}
