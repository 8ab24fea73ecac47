#include "host/input/allocation_map.h"

#include <algorithm>
#include <stdexcept>

#include "format/vhd_block_layout.h"

namespace {

// The table is read this many entries at a time.
const uint64_t kEntriesPerRead = 16384;

bool overlaps(uint64_t start, uint64_t length, uint64_t region_start, uint64_t region_length) {
  return start < region_start + region_length && region_start < start + length;
}

uint64_t round_up_to_sector(uint64_t bytes) {
  return (bytes + vhd_format::kSectorSize - 1) / vhd_format::kSectorSize * vhd_format::kSectorSize;
}

block_place place_of(const block_entry& block, uint64_t file_size, const vhd_format::footer& footer,
                     const vhd_format::dynamic_header& header) {
  const uint64_t start = block.data_offset;
  const uint64_t length = block.data_length;
  if (start > file_size || length > file_size - start) return block_place::past_file;
  if (overlaps(start, length, file_size - sizeof(vhd_format::footer), sizeof(vhd_format::footer)))
    return block_place::on_footer;
  if (overlaps(start, length, footer.data_offset, kDynamicHeaderBytes))
    return block_place::on_header;
  if (overlaps(start, length, header.table_offset, uint64_t(header.max_table_entries) * 4))
    return block_place::on_table;
  return block_place::in_file;
}

}  // namespace

uint64_t blocks_with_entries(const vhd_format::footer& footer,
                             const vhd_format::dynamic_header& header) {
  if (header.block_size == 0) return 0;
  const uint64_t disk_blocks =
      footer.original_size / header.block_size + (footer.original_size % header.block_size != 0);
  return std::min<uint64_t>(disk_blocks, header.max_table_entries);
}

void walk_blocks(const read_only_file& file, const vhd_format::footer& footer,
                 const vhd_format::dynamic_header& header,
                 const std::function<void(const block_entry&)>& visit) {
  const uint64_t count = blocks_with_entries(footer, header);
  const uint64_t in_file =
      header.table_offset >= file.size() ? 0 : (file.size() - header.table_offset) / 4;
  std::vector<uint32_t> table(size_t(std::min(count, kEntriesPerRead)));
  for (uint64_t first = 0; first < count; first += table.size()) {
    const uint64_t piece = std::min<uint64_t>(count - first, table.size());
    const uint64_t readable = first >= in_file ? 0 : std::min(piece, in_file - first);
    if (readable > 0 &&
        !file.read_at(header.table_offset + 4 * first, reinterpret_cast<uint8_t*>(table.data()),
                      size_t(readable * 4)))
      throw std::runtime_error(file.path() + ": its block table cannot be read");
    for (uint64_t i = 0; i < piece; ++i) {
      block_entry block;
      block.block = first + i;
      if (i >= readable) {
        block.place = block_place::entry_unreadable;
        visit(block);
        continue;
      }
      block.entry = table[size_t(i)];
      vhd_format::reverse_bytes(block.entry);
      const uint64_t disk_start = block.block * header.block_size;
      block.data_length = round_up_to_sector(
          std::min<uint64_t>(header.block_size, footer.original_size - disk_start));
      if (block.entry != vhd_format::kUnallocatedBlock) {
        block.data_offset = vhd_format::block_data_offset(block.entry, header.block_size);
        block.place = place_of(block, file.size(), footer, header);
      }
      visit(block);
    }
  }
}

allocation_map::allocation_map(const read_only_file& file, const image_examination& examined) {
  if (!examined.is_image()) return;
  const vhd_format::footer& footer = examined.footer;
  disk_size_ = footer.original_size;
  if (footer.disk_type == vhd_format::kFixedDisk) {
    // The disk's bytes are the file's from byte 0; the footer lies behind
    // them, and what a disk larger than that reaches is the module's to say.
    const uint64_t held = std::min(disk_size_, file.size() - sizeof(vhd_format::footer));
    add(0, held, run_state::allocated, 0);
    add(held, disk_size_ - held, run_state::odd);
    return;
  }
  const vhd_format::dynamic_header& header = examined.header;
  if (!vhd_format::usable_block_size(header.block_size)) {
    add(0, disk_size_, run_state::odd);
    return;
  }
  walk_blocks(file, footer, header, [&](const block_entry& block) {
    const uint64_t start = block.block * header.block_size;
    const uint64_t length = std::min<uint64_t>(header.block_size, disk_size_ - start);
    if (block.place == block_place::unwritten)
      add(start, length, run_state::unwritten);
    else if (block.place == block_place::in_file)
      add(start, length, run_state::allocated, block.data_offset);
    else
      add(start, length, run_state::odd);
  });
  // Blocks past max_table_entries are read through whatever follows the
  // table.
  const uint64_t covered = blocks_with_entries(footer, header) * header.block_size;
  if (covered < disk_size_) add(covered, disk_size_ - covered, run_state::odd);
}

void allocation_map::add(uint64_t start, uint64_t length, run_state state, uint64_t file_offset) {
  if (length == 0) return;
  if (!runs_.empty()) {
    disk_run& last = runs_.back();
    if (last.state == state &&
        (state != run_state::allocated || last.file_offset + last.length == file_offset)) {
      last.length += length;
      return;
    }
  }
  runs_.push_back(disk_run{start, length, state, state == run_state::allocated ? file_offset : 0});
}

uint64_t allocation_map::stored_bytes() const {
  uint64_t stored = 0;
  for (const disk_run& run : runs_)
    if (run.state != run_state::unwritten) stored += run.length;
  return stored;
}

const disk_run* allocation_map::run_at(uint64_t position) const {
  const auto after =
      std::upper_bound(runs_.begin(), runs_.end(), position,
                       [](uint64_t wanted, const disk_run& run) { return wanted < run.start; });
  if (after == runs_.begin()) return nullptr;
  const disk_run& run = *(after - 1);
  return position - run.start < run.length ? &run : nullptr;
}

std::vector<disk_run> runs_within(const std::vector<disk_run>& runs, uint64_t from, uint64_t to) {
  std::vector<disk_run> within;
  for (const disk_run& run : runs) {
    const uint64_t start = std::max(run.start, from);
    const uint64_t end = std::min(run.start + run.length, to);
    if (start >= end) continue;
    disk_run cut = run;
    cut.start = start - from;
    cut.length = end - start;
    if (cut.state == run_state::allocated) cut.file_offset += start - run.start;
    within.push_back(cut);
  }
  return within;
}
