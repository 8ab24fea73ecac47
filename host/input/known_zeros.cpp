#include "host/input/known_zeros.h"

#include <algorithm>
#include <utility>

#include "format/vhd_constants.h"
#include "host/input/file_device.h"
#include "host/input/input_files.h"

namespace {

// The table is read this many entries at a time.
const uint64_t kEntriesPerRead = 16384;

}  // namespace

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

known_zeros unwritten_blocks(const read_only_file& file, const image_examination& examined) {
  if (!examined.has_header()) return known_zeros();
  const uint64_t block_size = examined.header.block_size;
  const uint64_t disk_size = examined.footer.original_size;
  const uint64_t table_offset = examined.header.table_offset;
  if (block_size == 0 || block_size % vhd_format::kSectorSize != 0) return known_zeros();
  // Entries of blocks on the disk, inside the table and wholly inside the file.
  uint64_t entries = disk_size / block_size + (disk_size % block_size != 0);
  entries = std::min<uint64_t>(entries, examined.header.max_table_entries);
  if (table_offset >= file.size()) return known_zeros();
  entries = std::min<uint64_t>(entries, (file.size() - table_offset) / 4);

  std::vector<disk_stretch> stretches;
  std::vector<uint32_t> table(size_t(std::min(entries, kEntriesPerRead)));
  for (uint64_t first = 0; first < entries; first += table.size()) {
    const uint64_t count = std::min<uint64_t>(entries - first, table.size());
    if (!file.read_at(table_offset + 4 * first, reinterpret_cast<uint8_t*>(table.data()),
                      size_t(count * 4)))
      return known_zeros();
    for (uint64_t i = 0; i < count; ++i) {
      // Unallocated reads the same in either byte order.
      if (table[size_t(i)] != vhd_format::kUnallocatedBlock) continue;
      const uint64_t from = (first + i) * block_size;
      // The last block is cut at the disk's end; compared first, so that no
      // sum wraps near the top of the 64-bit range.
      const uint64_t to = disk_size - from < block_size ? disk_size : from + block_size;
      if (!stretches.empty() && stretches.back().to == from) {
        stretches.back().to = to;
      } else {
        stretches.push_back({from, to});
      }
    }
  }
  return known_zeros(std::move(stretches));
}

known_zeros unwritten_blocks_of(device& disk, const file_list& files) {
  const read_only_file* const read = which_file(disk);
  for (const auto& file : files)
    if (file.get() == read) return unwritten_blocks(*file, examine_input({file->path(), file, ""}));
  return known_zeros();
}
