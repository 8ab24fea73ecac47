/*
 * Gathers stretches of non-zero bytes by kind and merges adjoining pieces into ranges. add_nonzero
 * cuts a buffer into sectors and passes those with a non-zero byte to add, which grows one open
 * range per kind; close moves that range into the tallies and, up to a limit, the list. An open
 * range is counted nowhere yet, so finish has to run after the last add and before results are
 * read.
 */
#include "host/report/hidden_data.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "format/vhd_constants.h"

const char* hidden_kind_name(hidden_kind kind) {
  switch (kind) {
    case hidden_kind::unreferenced:
      return "unreferenced";
    case hidden_kind::bitmap_clear:
      return "bitmap_clear";
    case hidden_kind::past_original_size:
      return "past_original_size";
    case hidden_kind::outside_partitions:
      return "outside_partitions";
  }
  return "";
}

const char* hidden_kind_meaning(hidden_kind kind) {
  switch (kind) {
    case hidden_kind::unreferenced:
      return "bytes of the file that no record or block refers to";
    case hidden_kind::bitmap_clear:
      return "sectors of an allocated block whose bitmap bit is clear (read here as stored; "
             "a reader that honours the bitmap shows zeros)";
    case hidden_kind::past_original_size:
      return "disk bytes between the original size, which is read, and the current size";
    case hidden_kind::outside_partitions:
      return "disk space outside every partition and the partition table";
  }
  return "";
}

bool all_zero(const uint8_t* data, size_t length) {
  // Eight bytes at a time: the scan runs over whole gaps and disk areas.
  size_t at = 0;
  for (; at + 8 <= length; at += 8) {
    uint64_t word;
    // Copied rather than read through a cast pointer, as data need not be aligned for a uint64_t.
    std::memcpy(&word, data + at, 8);
    if (word != 0) return false;
  }
  for (; at < length; ++at)
    if (data[at] != 0) return false;
  return true;
}

void hidden_ranges::add(const hidden_range& sector) {
  const size_t kind = size_t(sector.kind);
  if (growing_[kind]) {
    hidden_range& range = grown_[kind];
    // A place that neither has counts as continuing; one that only one of them has ends the range.
    // With file_offset 1024 and length 512, the next sector must start at 1536.
    const bool file_continues =
        range.in_file == sector.in_file &&
        (!sector.in_file || range.file_offset + range.length == sector.file_offset);
    const bool disk_continues =
        range.on_disk == sector.on_disk &&
        (!sector.on_disk || range.disk_offset + range.length == sector.disk_offset);
    const bool block_continues =
        range.in_block == sector.in_block && (!sector.in_block || range.block == sector.block);
    if (file_continues && disk_continues && block_continues) {
      range.length += sector.length;
      return;
    }
    close(kind);
  }
  grown_[kind] = sector;
  growing_[kind] = true;
}

void hidden_ranges::close(size_t kind) {
  if (!growing_[kind]) return;
  // Cleared first, so closing again, as a second finish does, counts nothing twice.
  growing_[kind] = false;
  hidden_tally& tally = tallies_[kind];
  // Tested before the count goes up, so the first kListed ranges of a kind are listed; later ones
  // still add to both totals.
  if (tally.ranges < kListed) listed_.push_back(grown_[kind]);
  ++tally.ranges;
  tally.bytes += grown_[kind].length;
}

void hidden_ranges::finish() {
  for (size_t kind = 0; kind < kHiddenKinds; ++kind) close(kind);
}

void hidden_ranges::add_nonzero(hidden_kind kind, const uint8_t* data, uint64_t length,
                                const hidden_range& where) {
  const uint64_t sector = vhd_format::kSectorSize;
  for (uint64_t at = 0; at < length; at += sector) {
    // The last piece may be short: with 512-byte sectors, 1300 bytes give 512, 512 and 276.
    const uint64_t piece = std::min(sector, length - at);
    if (all_zero(data + at, size_t(piece))) continue;
    // where describes the first byte of data; its kind and length are replaced, while its block
    // holds for the whole buffer.
    hidden_range found = where;
    found.kind = kind;
    found.length = piece;
    if (found.in_file) found.file_offset += at;
    if (found.on_disk) found.disk_offset += at;
    add(found);
  }
}

std::vector<hidden_range> hidden_ranges::listed() const {
  std::vector<hidden_range> sorted = listed_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const hidden_range& a, const hidden_range& b) {
    // Ranges were listed as they closed, with kinds mixed. false sorts before true, so !in_file
    // puts those in the file first within a kind.
    return std::make_tuple(int(a.kind), !a.in_file, a.file_offset, a.disk_offset) <
           std::make_tuple(int(b.kind), !b.in_file, b.file_offset, b.disk_offset);
  });
  return sorted;
}
