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
  walk_blocks(file, footer, header, 0, UINT64_MAX, visit);
}

void walk_blocks(const read_only_file& file, const vhd_format::footer& footer,
                 const vhd_format::dynamic_header& header, uint64_t first_block, uint64_t end_block,
                 const std::function<void(const block_entry&)>& visit) {
  const uint64_t count = std::min(end_block, blocks_with_entries(footer, header));
  if (first_block >= count) return;
  const uint64_t in_file =
      header.table_offset >= file.size() ? 0 : (file.size() - header.table_offset) / 4;
  std::vector<uint32_t> table(size_t(std::min(count - first_block, kEntriesPerRead)));
  for (uint64_t first = first_block; first < count; first += table.size()) {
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

namespace {

// The file's holes are asked for this many bytes of it at a time, so that
// what a walk holds stays small however many holes a file has.
const uint64_t kHoleWindow = uint64_t(256) << 20;

// Joins neighbouring runs of one state and passes each on once it is whole.
class run_joiner {
 public:
  explicit run_joiner(const std::function<void(const disk_run&)>& visit) : visit_(visit) {}

  void add(uint64_t start, uint64_t length, run_state state, uint64_t file_offset = 0) {
    if (length == 0) return;
    if (pending_.length != 0) {
      if (pending_.state == state &&
          (!lies_in_file(state) || pending_.file_offset + pending_.length == file_offset)) {
        pending_.length += length;
        return;
      }
      visit_(pending_);
    }
    pending_ = disk_run{start, length, state, lies_in_file(state) ? file_offset : 0};
  }

  void finish() {
    if (pending_.length != 0) visit_(pending_);
    pending_.length = 0;
  }

 private:
  const std::function<void(const disk_run&)>& visit_;
  disk_run pending_;
};

// Adds bytes of the disk that the file holds, as allocated runs and, where
// holes are asked for and the file answers, file_hole runs.
class file_bytes_adder {
 public:
  file_bytes_adder(const read_only_file& file, file_holes holes, run_joiner& joiner)
      : file_(file), asking_(holes == file_holes::found && file.has_its_size()), joiner_(joiner) {}

  void add(uint64_t start, uint64_t length, uint64_t file_offset) {
    while (length > 0) {
      const uint64_t piece = std::min(length, kHoleWindow);
      add_piece(start, piece, file_offset);
      start += piece;
      file_offset += piece;
      length -= piece;
    }
  }

 private:
  void add_piece(uint64_t start, uint64_t length, uint64_t file_offset) {
    holes_.clear();
    if (asking_ && !file_.find_holes(file_offset, file_offset + length, holes_)) {
      // A file system that cannot tell once will not tell later.
      asking_ = false;
    }
    uint64_t at = file_offset;
    for (const file_hole& hole : holes_) {
      joiner_.add(start + (at - file_offset), hole.from - at, run_state::allocated, at);
      joiner_.add(start + (hole.from - file_offset), hole.to - hole.from, run_state::file_hole,
                  hole.from);
      at = hole.to;
    }
    joiner_.add(start + (at - file_offset), file_offset + length - at, run_state::allocated, at);
  }

  const read_only_file& file_;
  bool asking_;
  run_joiner& joiner_;
  std::vector<file_hole> holes_;
};

}  // namespace

namespace {

// The runs of the bytes [from, to) of the disk, cut to them; reads only the
// table's entries for the blocks they reach.
void walk_range(const read_only_file& file, const image_examination& examined, file_holes holes,
                uint64_t from, uint64_t to, const std::function<void(const disk_run&)>& visit) {
  if (!examined.is_image()) return;
  const vhd_format::footer& footer = examined.footer;
  to = std::min(to, footer.original_size);
  if (from >= to) return;
  run_joiner joiner(visit);
  file_bytes_adder file_bytes(file, holes, joiner);
  if (footer.disk_type == vhd_format::kFixedDisk) {
    // The disk's bytes are the file's from byte 0; the footer lies behind
    // them, and what a disk larger than that reaches is the module's to say.
    const uint64_t held = std::min(to, file.size() - sizeof(vhd_format::footer));
    if (from < held) file_bytes.add(from, held - from, from);
    const uint64_t odd_from = std::max(from, held);
    if (odd_from < to) joiner.add(odd_from, to - odd_from, run_state::odd);
    joiner.finish();
    return;
  }
  const vhd_format::dynamic_header& header = examined.header;
  if (!vhd_format::usable_block_size(header.block_size)) {
    joiner.add(from, to - from, run_state::odd);
    joiner.finish();
    return;
  }
  const uint64_t first_block = from / header.block_size;
  const uint64_t end_block = (to - 1) / header.block_size + 1;
  walk_blocks(file, footer, header, first_block, end_block, [&](const block_entry& block) {
    const uint64_t block_start = block.block * header.block_size;
    const uint64_t start = std::max(from, block_start);
    const uint64_t end = std::min(to, block_start + header.block_size);
    if (block.place == block_place::unwritten)
      joiner.add(start, end - start, run_state::unwritten);
    else if (block.place == block_place::in_file)
      file_bytes.add(start, end - start, block.data_offset + (start - block_start));
    else
      joiner.add(start, end - start, run_state::odd);
  });
  // Blocks past max_table_entries are read through whatever follows the
  // table.
  const uint64_t covered = blocks_with_entries(footer, header) * header.block_size;
  const uint64_t odd_from = std::max(from, covered);
  if (odd_from < to) joiner.add(odd_from, to - odd_from, run_state::odd);
  joiner.finish();
}

}  // namespace

void walk_runs(const read_only_file& file, const image_examination& examined, file_holes holes,
               const std::function<void(const disk_run&)>& visit) {
  walk_range(file, examined, holes, 0, UINT64_MAX, visit);
}

allocation_map::allocation_map(const read_only_file& file, const image_examination& examined,
                               file_holes holes) {
  if (!examined.is_image()) return;
  disk_size_ = examined.footer.original_size;
  const auto hold = [this](const disk_run& run) { runs_.push_back(run); };
  walk_runs(file, examined, holes, hold);
  if (holes == file_holes::found && !file.has_its_size()) {
    runs_.clear();
    walk_runs(file, examined, file_holes::ignored, hold);
  }
}

allocation_map::allocation_map(const read_only_file& file, const image_examination& examined,
                               uint64_t from, uint64_t to) {
  if (!examined.is_image()) return;
  disk_size_ = examined.footer.original_size;
  walk_range(file, examined, file_holes::ignored, from, to,
             [this](const disk_run& run) { runs_.push_back(run); });
}

uint64_t allocation_map::stored_bytes() const {
  uint64_t stored = 0;
  for (const disk_run& run : runs_)
    if (!reads_as_zeros(run.state)) stored += run.length;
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

bool run_within(const disk_run& run, uint64_t from, uint64_t to, disk_run& cut) {
  const uint64_t start = std::max(run.start, from);
  const uint64_t end = std::min(run.start + run.length, to);
  if (start >= end) return false;
  cut = run;
  cut.start = start - from;
  cut.length = end - start;
  if (lies_in_file(cut.state)) cut.file_offset += start - run.start;
  return true;
}

std::vector<disk_run> runs_within(const std::vector<disk_run>& runs, uint64_t from, uint64_t to) {
  std::vector<disk_run> within;
  disk_run cut;
  for (const disk_run& run : runs)
    if (run_within(run, from, to, cut)) within.push_back(cut);
  return within;
}
