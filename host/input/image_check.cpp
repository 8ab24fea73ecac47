#include "host/input/image_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "format/vhd_block_layout.h"
#include "host/input/allocation_map.h"

namespace {

std::string hex32(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string number(uint64_t value) { return std::to_string(value); }

std::string byte_range(uint64_t first, uint64_t end) {
  return "bytes " + number(first) + "-" + number(end - 1);
}

struct placed_block {
  uint64_t offset;
  uint64_t length;
  uint64_t block;
  uint32_t entry;
};

class problem_list {
 public:
  void add(const char* kind, const std::string& text) { problems_.push_back({kind, {}, text}); }
  void add(const char* kind, uint64_t block, const std::string& text) {
    problems_.push_back({kind, block, text});
  }
  std::vector<image_problem> take() { return std::move(problems_); }

 private:
  std::vector<image_problem> problems_;
};

void check_footer(const vhd_format::footer& footer, problem_list& problems) {
  const uint32_t sum =
      vhd_format::checksum(&footer, sizeof footer, offsetof(vhd_format::footer, checksum));
  if (sum != footer.checksum)
    problems.add("footer_checksum", "the footer's checksum is " + hex32(footer.checksum) +
                                        ", its bytes give " + hex32(sum));
  if (footer.current_size != footer.original_size)
    problems.add("size_mismatch", "the footer's Current Size (" + number(footer.current_size) +
                                      " bytes) differs from its Original Size (" +
                                      number(footer.original_size) +
                                      " bytes): the disk shows the first " +
                                      number(footer.original_size) + " bytes");
}

void check_fixed(const read_only_file& file, const vhd_format::footer& footer,
                 problem_list& problems) {
  const uint64_t held = file.size() - sizeof(vhd_format::footer);
  if (footer.original_size > held)
    problems.add("disk_past_file",
                 "the disk is " + number(footer.original_size) + " bytes but the file holds " +
                     number(held) +
                     " before its footer: " + byte_range(held, footer.original_size) +
                     " of the disk read the footer or fail");
}

void check_header(const read_only_file& file, const vhd_format::footer& footer,
                  const vhd_format::dynamic_header& header, problem_list& problems) {
  if (std::memcmp(header.cookie, vhd_format::kDynamicHeaderCookie, sizeof header.cookie) != 0)
    problems.add("header_cookie", "the dynamic header at byte " + number(footer.data_offset) +
                                      " does not begin with \"cxsparse\"");
  uint8_t bytes[kDynamicHeaderBytes];
  if (footer.data_offset > file.size() || kDynamicHeaderBytes > file.size() - footer.data_offset ||
      !file.read_at(footer.data_offset, bytes, sizeof bytes)) {
    problems.add("header_outside", "the dynamic header (" + number(kDynamicHeaderBytes) +
                                       " bytes at byte " + number(footer.data_offset) +
                                       ") reaches past the end of the file");
  } else {
    const size_t checksum_offset = offsetof(vhd_format::dynamic_header, checksum);
    const uint32_t sum = vhd_format::checksum(bytes, sizeof bytes, checksum_offset);
    if (sum != header.checksum)
      problems.add("header_checksum", "the dynamic header's checksum is " + hex32(header.checksum) +
                                          ", its bytes give " + hex32(sum));
  }
  const uint64_t table_bytes = uint64_t(header.max_table_entries) * 4;
  if (header.table_offset > file.size() || table_bytes > file.size() - header.table_offset)
    problems.add("table_outside", "the table (" + number(header.max_table_entries) +
                                      " entries at byte " + number(header.table_offset) +
                                      ") reaches past the end of the file");
  if (!vhd_format::usable_block_size(header.block_size)) {
    problems.add("block_size", "the block size " + number(header.block_size) +
                                   " is not a non-zero multiple of 512: no read of the disk "
                                   "gives the image's data");
    return;
  }
  const uint64_t covered = uint64_t(header.max_table_entries) * header.block_size;
  if (covered < footer.original_size)
    problems.add("table_short", "the table's " + number(header.max_table_entries) +
                                    " entries cover " + number(covered) + " of the disk's " +
                                    number(footer.original_size) +
                                    " bytes: " + byte_range(covered, footer.original_size) +
                                    " take their entries from the bytes behind the table");
}

const char* place_kind(block_place place) {
  switch (place) {
    case block_place::past_file:
      return "data_past_file";
    case block_place::on_footer:
      return "data_on_footer";
    case block_place::on_header:
      return "data_on_header";
    case block_place::on_table:
      return "data_on_table";
    default:
      return nullptr;
  }
}

std::string place_text(block_place place) {
  switch (place) {
    case block_place::past_file:
      return "its data lies past the end of the file";
    case block_place::on_footer:
      return "its data overlaps the footer at the end of the file";
    case block_place::on_header:
      return "its data overlaps the dynamic header";
    case block_place::on_table:
      return "its data overlaps the table";
    default:
      return "";
  }
}

// Two entries for one place, or blocks whose data overlap: a write through
// one would change the other, and at least one reads another block's bytes.
void check_overlaps(std::vector<placed_block>& placed, problem_list& problems) {
  std::sort(placed.begin(), placed.end(), [](const placed_block& a, const placed_block& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.block < b.block;
  });
  const placed_block* furthest = nullptr;
  for (const placed_block& block : placed) {
    if (furthest && block.offset < furthest->offset + furthest->length) {
      if (block.offset == furthest->offset)
        problems.add(
            "shared_data", block.block,
            "its entry " + hex32(block.entry) + " is block " + number(furthest->block) + "'s too");
      else
        problems.add("blocks_overlap", block.block,
                     "its data overlaps block " + number(furthest->block) + "'s");
    }
    if (!furthest || block.offset + block.length > furthest->offset + furthest->length)
      furthest = &block;
  }
}

void check_blocks(const read_only_file& file, const vhd_format::footer& footer,
                  const vhd_format::dynamic_header& header, problem_list& problems) {
  std::vector<placed_block> placed;
  uint64_t first_unreadable = 0;
  uint64_t unreadable = 0;
  walk_blocks(file, footer, header, [&](const block_entry& block) {
    if (block.place == block_place::in_file)
      placed.push_back({block.data_offset, block.data_length, block.block, block.entry});
    if (block.place == block_place::entry_unreadable) {
      if (unreadable++ == 0) first_unreadable = block.block;
      return;
    }
    if (const char* kind = place_kind(block.place))
      problems.add(kind, block.block,
                   place_text(block.place) + " (entry " + hex32(block.entry) + ")");
  });
  if (unreadable > 0)
    problems.add("entries_past_file", "blocks " + number(first_unreadable) + "-" +
                                          number(first_unreadable + unreadable - 1) +
                                          " have their entries past the end of the file: their "
                                          "reads fail");
  check_overlaps(placed, problems);
}

}  // namespace

std::string image_problem::line() const {
  return block ? "block " + number(*block) + ": " + text : text;
}

std::vector<image_problem> check_image(const read_only_file& file,
                                       const image_examination& examined) {
  problem_list problems;
  if (!examined.is_image()) return problems.take();
  check_footer(examined.footer, problems);
  if (examined.footer.disk_type == vhd_format::kFixedDisk) {
    check_fixed(file, examined.footer, problems);
  } else {
    check_header(file, examined.footer, examined.header, problems);
    if (vhd_format::usable_block_size(examined.header.block_size))
      check_blocks(file, examined.footer, examined.header, problems);
  }
  return problems.take();
}
