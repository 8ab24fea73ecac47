#include "host/output/disk_copier.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "format/vhd_constants.h"
#include "host/disks/disk_range_read.h"
#include "host/disks/range_plan.h"

namespace {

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
                         write_behind_queue& out, bool show_progress, bool zero_unreadable)
    : disk_(disk),
      disk_index_(disk_index),
      chunk_(chunk),
      out_(out),
      show_progress_(show_progress),
      zero_unreadable_(zero_unreadable),
      units_(read_units_for(unit)),
      capacity_(buffer_size(unit, chunk)) {
  for (size_t count = buffer_count(capacity_, out_.parallel_writes()); count > 0; --count)
    buffers_.emplace_back(new aligned_buffer(capacity_));
  // One buffer is being filled and one may be in the writer's hands.
  out_.limit_queue(buffers_.size() - 2);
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
  for (const planned_read& read : plan_range(from, to, units_))
    read_whole_units(read.from, read.to, read.unit);
  flush();
  progress_.reset();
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
    uint8_t* const into = buffers_[reading_]->data() + filled_;
    if (!disk_.read(position, into, count)) {
      if (!zero_unreadable_)
        throw std::runtime_error(
            failed_read_message(disk_, disk_index_, failed_read{position * unit, bytes}));
      salvage(position * unit, bytes, into);
    }
    filled_ += bytes;
    position += count;
    remaining -= count;
  }
}

// Sector by sector, so that what can be read of a failed chunk is kept and
// only the sectors that fail are lost.
void disk_copier::salvage(uint64_t from, size_t bytes, uint8_t* into) {
  const uint64_t sector = vhd_format::kSectorSize;
  static const std::vector<uint32_t> kSectorUnits = read_units_for(uint32_t(sector));
  // The reads below set units of their own.
  current_unit_ = 0;
  for (uint64_t at = from; at < from + bytes;) {
    const uint64_t end = std::min<uint64_t>(from + bytes, (at / sector + 1) * sector);
    failed_read failure;
    if (!read_disk_range(disk_, kSectorUnits, at, end - at, into + (at - from), &failure)) {
      std::fill(into + (at - from), into + (end - from), uint8_t(0));
      if (!unreadable_.empty() && unreadable_.back().byte + unreadable_.back().bytes == at)
        unreadable_.back().bytes += end - at;
      else
        unreadable_.push_back(failed_read{at, end - at});
      unreadable_bytes_ += end - at;
    }
    at = end;
  }
}

void disk_copier::flush() {
  if (filled_ == 0) return;
  if (digests_) digests_->add(buffers_[reading_]->data(), filled_);
  out_.write(buffers_[reading_]->data(), filled_);
  reading_ = (reading_ + 1) % buffers_.size();
  copied_ += filled_;
  filled_ = 0;
  progress_->update(copied_, unreadable_bytes_);
}
