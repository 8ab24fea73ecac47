#include "host/input/zeros_by_region.h"

#include <algorithm>
#include <stdexcept>

namespace {

uint64_t region_bytes_for(uint64_t disk_size, uint64_t asked) {
  uint64_t bytes = asked;
  while (disk_size / bytes >= zeros_by_region::kMostRegions) bytes *= 2;
  return bytes;
}

}  // namespace

zeros_by_region::zeros_by_region(const read_only_file* file, const image_examination& examined,
                                 file_holes holes, uint64_t region_bytes)
    : file_(file),
      examined_(examined),
      holes_(holes),
      disk_size_(file && examined.is_image() ? examined.footer.original_size : 0),
      region_bytes_(region_bytes_for(disk_size_, region_bytes)),
      region_count_(size_t(disk_size_ == 0 ? 0 : (disk_size_ - 1) / region_bytes_ + 1)),
      regions_(new std::atomic<const known_zeros*>[region_count_]) {
  for (size_t index = 0; index < region_count_; ++index)
    regions_[index].store(nullptr, std::memory_order_relaxed);
}

zeros_by_region::~zeros_by_region() {
  for (size_t index = 0; index < region_count_; ++index)
    delete regions_[index].load(std::memory_order_acquire);
}

const known_zeros& zeros_by_region::region(size_t index) const {
  const known_zeros* found = regions_[index].load(std::memory_order_acquire);
  if (found) return *found;
  const uint64_t from = index * region_bytes_;
  // The last region ends at the disk's end, which may lie near 2^64.
  const uint64_t to = disk_size_ - from <= region_bytes_ ? disk_size_ : from + region_bytes_;
  std::unique_ptr<const known_zeros> made;
  try {
    const allocation_map part(*file_, examined_, from, to);
    made.reset(new known_zeros(
        zeros_within(part, holes_ == file_holes::found ? file_ : nullptr, from, to)));
  } catch (const std::runtime_error&) {
    // A part of the table that cannot be read is the module's to read.
    made.reset(new known_zeros());
  }
  if (regions_[index].compare_exchange_strong(found, made.get(), std::memory_order_acq_rel,
                                              std::memory_order_acquire))
    return *made.release();
  // Another thread looked the region up first: its answer is the one kept.
  return *found;
}

disk_stretch zeros_by_region::next_whole_units(uint64_t position, uint32_t unit,
                                               uint64_t limit) const {
  limit = std::min(limit, disk_size_);
  for (uint64_t index = position / region_bytes_;
       index < region_count_ && index * region_bytes_ < limit; ++index) {
    disk_stretch found =
        region(size_t(index))
            .next_whole_units(std::max(position, index * region_bytes_), unit, limit);
    if (found.from == UINT64_MAX) continue;
    // A stretch that reaches a region's end may run on into the next
    // region's: they are one stretch, as a lookup of both at once gives.
    while (index + 1 < region_count_ && found.to == (index + 1) * region_bytes_) {
      const uint64_t end = found.to;
      const disk_stretch more = region(size_t(++index)).next_whole_units(end, unit, end + 1);
      if (more.from != end) break;
      found.to = more.to;
    }
    return found;
  }
  return {UINT64_MAX, UINT64_MAX};
}

uint64_t zeros_by_region::bytes_within(uint64_t from, uint64_t to) const {
  to = std::min(to, disk_size_);
  uint64_t bytes = 0;
  for (uint64_t index = from / region_bytes_; index < region_count_ && index * region_bytes_ < to;
       ++index)
    bytes += region(size_t(index)).bytes_within(from, to);
  return bytes;
}

size_t zeros_by_region::regions_looked_up() const {
  size_t looked_up = 0;
  for (size_t index = 0; index < region_count_; ++index)
    if (regions_[index].load(std::memory_order_acquire)) ++looked_up;
  return looked_up;
}
