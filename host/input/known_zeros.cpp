#include "host/input/known_zeros.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

known_zeros::known_zeros(std::vector<disk_stretch> stretches) : stretches_(std::move(stretches)) {}

disk_stretch known_zeros::next_whole_units(uint64_t position, uint32_t unit) const {
  // The first stretch that ends after position.
  auto it =
      std::upper_bound(stretches_.begin(), stretches_.end(), position,
                       [](uint64_t at, const disk_stretch& stretch) { return at < stretch.to; });
  for (; it != stretches_.end(); ++it) {
    // Rounded inwards to unit boundaries; the start is rounded up only when
    // a whole unit follows, so that it cannot wrap.
    uint64_t from = it->from - it->from % unit;
    if (from < it->from) {
      if (it->to - from <= unit) continue;
      from += unit;
    }
    from = std::max(position, from);
    const uint64_t to = it->to / unit * unit;
    if (from < to) return {from, to};
  }
  return {UINT64_MAX, UINT64_MAX};
}

uint64_t known_zeros::bytes_within(uint64_t from, uint64_t to) const {
  uint64_t bytes = 0;
  for (const disk_stretch& stretch : stretches_) {
    const uint64_t first = std::max(stretch.from, from);
    const uint64_t end = std::min(stretch.to, to);
    if (first < end) bytes += end - first;
  }
  return bytes;
}

known_zeros unwritten_blocks(const allocation_map& map) {
  std::vector<disk_stretch> stretches;
  for (const disk_run& run : map.runs())
    if (reads_as_zeros(run.state)) stretches.push_back({run.start, run.start + run.length});
  return known_zeros(std::move(stretches));
}

known_zeros unwritten_blocks(const read_only_file& file, const image_examination& examined) {
  try {
    return unwritten_blocks(allocation_map(file, examined));
  } catch (const std::runtime_error&) {
    // A table that cannot be read is the module's to read.
    return known_zeros();
  }
}

known_zeros unwritten_blocks_of(const input_file* input) {
  return input ? unwritten_blocks(*input->file, examine_input(*input)) : known_zeros();
}
