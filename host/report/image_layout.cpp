#include "host/report/image_layout.h"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "format/vhd_block_layout.h"
#include "host/input/allocation_map.h"

namespace {

// What one record or block says a stretch of the file is for; stretches may
// overlap in a damaged image, and then the first one claims the bytes.
struct claim {
  file_segment segment;
  // Of two claims at one offset, the lower rank goes first: records before
  // bitmaps before data.
  int rank = 0;
};

class layout_builder {
 public:
  explicit layout_builder(uint64_t file_size) : file_size_(file_size) {}

  void add(file_part part, uint64_t offset, uint64_t length, int rank, uint64_t disk_offset = 0,
           const uint64_t* block = nullptr) {
    if (offset >= file_size_ || length == 0) return;
    claim claimed;
    claimed.segment.offset = offset;
    claimed.segment.length = std::min(length, file_size_ - offset);
    claimed.segment.part = part;
    claimed.segment.disk_offset = disk_offset;
    if (block) {
      claimed.segment.in_block = true;
      claimed.segment.block = *block;
    }
    claimed.rank = rank;
    claims_.push_back(claimed);
  }

  // The segments, gaps unreferenced; overlapped says whether claims shared
  // bytes.
  std::vector<file_segment> segments(bool& overlapped) {
    std::sort(claims_.begin(), claims_.end(), [](const claim& a, const claim& b) {
      return std::tie(a.segment.offset, a.rank) < std::tie(b.segment.offset, b.rank);
    });
    overlapped = false;
    std::vector<file_segment> segments;
    uint64_t cursor = 0;
    for (const claim& each : claims_) {
      file_segment segment = each.segment;
      const uint64_t end = segment.offset + segment.length;
      if (segment.offset < cursor) {
        overlapped = true;
        if (end <= cursor) continue;
        const uint64_t cut = cursor - segment.offset;
        segment.offset = cursor;
        segment.length -= cut;
        segment.disk_offset += cut;
      }
      if (segment.offset > cursor) segments.push_back(gap(cursor, segment.offset));
      segments.push_back(segment);
      cursor = end;
    }
    if (cursor < file_size_) segments.push_back(gap(cursor, file_size_));
    return segments;
  }

 private:
  static file_segment gap(uint64_t from, uint64_t to) {
    file_segment segment;
    segment.offset = from;
    segment.length = to - from;
    segment.part = file_part::unreferenced;
    return segment;
  }

  const uint64_t file_size_;
  std::vector<claim> claims_;
};

const int kRecordRank = 0;
const int kBitmapRank = 1;
const int kDataRank = 2;

// Whether the disk's data, taken in file order, rises through the disk.
bool rises_through_disk(const std::vector<file_segment>& segments) {
  uint64_t reached = 0;
  for (const file_segment& segment : segments) {
    if (segment.part != file_part::disk_data) continue;
    if (segment.disk_offset < reached) return false;
    reached = segment.disk_offset + segment.length;
  }
  return true;
}

void lay_out_fixed(const read_only_file& file, const vhd_format::footer& footer,
                   layout_builder& builder, image_layout& layout) {
  const uint64_t data_end = file.size() - sizeof(vhd_format::footer);
  const uint64_t original = footer.original_size;
  builder.add(file_part::disk_data, 0, std::min(original, data_end), kDataRank, 0);
  if (footer.current_size > original && original < data_end)
    builder.add(file_part::past_original_size, original,
                std::min<uint64_t>(footer.current_size, data_end) - original, kDataRank, original);
  builder.add(file_part::record, data_end, sizeof(vhd_format::footer), kRecordRank);
  // Past the file's data, a disk's bytes are what the module says.
  layout.disk_in_file_order = original <= data_end;
}

void lay_out_dynamic(const read_only_file& file, const image_examination& examined,
                     layout_builder& builder, image_layout& layout) {
  const vhd_format::footer& footer = examined.footer;
  const vhd_format::dynamic_header& header = examined.header;
  builder.add(file_part::record, 0, sizeof(vhd_format::footer), kRecordRank);
  builder.add(file_part::record, footer.data_offset, kDynamicHeaderBytes, kRecordRank);
  const uint64_t table_bytes = uint64_t(header.max_table_entries) * 4;
  builder.add(file_part::record, header.table_offset, table_bytes, kRecordRank);
  builder.add(
      file_part::table_padding, header.table_offset + table_bytes,
      (vhd_format::kSectorSize - table_bytes % vhd_format::kSectorSize) % vhd_format::kSectorSize,
      kRecordRank);
  builder.add(file_part::record, file.size() - sizeof(vhd_format::footer),
              sizeof(vhd_format::footer), kRecordRank);
  if (!vhd_format::usable_block_size(header.block_size)) return;
  layout.block_size = header.block_size;
  layout.bitmap_bytes = vhd_format::bitmap_sectors(header.block_size) * vhd_format::kSectorSize;

  const uint64_t original = footer.original_size;
  // The blocks up to the current size, so that those the disk no longer
  // shows are known for what they are.
  vhd_format::footer walked = footer;
  walked.original_size = std::max(footer.original_size, footer.current_size);
  bool module_decides = blocks_with_entries(footer, header) * header.block_size < original;
  // A damaged table may point every entry at one block: its bytes are
  // claimed once, so the layout grows with the file, not with the table.
  std::unordered_set<uint32_t> entries_claimed;
  walk_blocks(file, walked, header, [&](const block_entry& block) {
    const uint64_t disk_start = block.block * header.block_size;
    if (block.place == block_place::unwritten) return;
    if (block.place != block_place::in_file) {
      if (disk_start < original) module_decides = true;
      return;
    }
    if (!entries_claimed.insert(block.entry).second) {
      // Two blocks share these bytes: only the module says what each reads.
      if (disk_start < original) module_decides = true;
      return;
    }
    builder.add(file_part::bitmap, uint64_t(block.entry) * vhd_format::kSectorSize,
                layout.bitmap_bytes, kBitmapRank, 0, &block.block);
    const uint64_t shown =
        disk_start >= original ? 0 : std::min(block.data_length, original - disk_start);
    builder.add(file_part::disk_data, block.data_offset, shown, kDataRank, disk_start,
                &block.block);
    if (footer.current_size > original)
      builder.add(file_part::past_original_size, block.data_offset + shown,
                  block.data_length - shown, kDataRank, disk_start + shown, &block.block);
  });
  layout.disk_in_file_order = !module_decides;
}

}  // namespace

image_layout lay_out(const read_only_file& file, const image_examination& examined) {
  image_layout layout;
  if (!examined.is_image()) return layout;
  layout_builder builder(file.size());
  if (examined.footer.disk_type == vhd_format::kFixedDisk)
    lay_out_fixed(file, examined.footer, builder, layout);
  else
    lay_out_dynamic(file, examined, builder, layout);
  bool overlapped = false;
  layout.segments = builder.segments(overlapped);
  layout.disk_in_file_order =
      layout.disk_in_file_order && !overlapped && rises_through_disk(layout.segments);
  return layout;
}
