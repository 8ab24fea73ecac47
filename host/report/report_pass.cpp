#include "host/report/report_pass.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "format/vhd_constants.h"
#include "host/disks/disk_range_read.h"
#include "host/disks/range_plan.h"
#include "host/output/digest_pipeline.h"
#include "host/platform/aligned_buffer.h"

namespace {

// Reads of this size keep the system's calls few; while the digests work
// through the buffers read, the next ones are read.
const size_t kReadBytes = 4u << 20;
const size_t kBuffers = 4;
const uint64_t kSector = vhd_format::kSectorSize;

bool all_bytes(const uint8_t* data, uint64_t length, uint8_t value) {
  for (uint64_t at = 0; at < length; ++at)
    if (data[at] != value) return false;
  return true;
}

void add_range(std::vector<byte_range>& ranges, uint64_t offset, uint64_t length) {
  if (!ranges.empty() && ranges.back().offset + ranges.back().length == offset)
    ranges.back().length += length;
  else
    ranges.push_back({offset, length});
}

// One read of the file and, where needed, of the disk after it: each buffer
// goes to the file's digests, and the disk's bytes in it, in disk order, to
// the disk's and the partitions' digests, each pipeline in threads of its
// own. A buffer is read into again only once every pipeline is done with
// what it was given of it.
class image_pass {
 public:
  explicit image_pass(const image_pass_request& request)
      : request_(request),
        file_(*request.file),
        zeros_(kReadBytes),
        bitmap_(size_t(request.layout.bitmap_bytes)) {
    std::memset(zeros_.data(), 0, kReadBytes);
    for (size_t count = 0; count < kBuffers; ++count) buffers_.emplace_back(new buffer_slot);
    add_pipeline(file_digests_);
    if (request.disk) {
      add_pipeline(disk_digests_);
      for (size_t index = 0; index < request.partitions.size(); ++index) {
        partition_digests_.emplace_back();
        add_pipeline(partition_digests_.back());
      }
    }
    const bool module_pass = request.disk && !request.layout.disk_in_file_order;
    progress_.reset(new progress_bar(file_.size() + (module_pass ? request.disk->size() : 0),
                                     request.show_progress));
  }

  image_pass_result run() {
    result_.file_size = file_.size();
    read_file();
    device* disk = request_.disk;
    if (disk && request_.layout.disk_in_file_order) {
      emit_zeros_up_to(disk->size());
    } else if (disk) {
      read_disk();
    }
    result_.disk_from_file_read = disk && request_.layout.disk_in_file_order;
    result_.file_digests = file_digests_->finish();
    if (disk) {
      result_.disk_digests = disk_digests_->finish();
      for (size_t index = 0; index < request_.partitions.size(); ++index)
        result_.partitions.push_back(
            {request_.partitions[index], partition_digests_[index]->finish()});
    }
    hidden_.finish();
    result_.hidden = hidden_.listed();
    for (size_t kind = 0; kind < kHiddenKinds; ++kind)
      result_.hidden_tallies[kind] = hidden_.tally(hidden_kind(kind));
    return result_;
  }

 private:
  struct buffer_slot {
    buffer_slot() : bytes(kReadBytes) {}
    aligned_buffer bytes;
    // For each pipeline, how many pieces it had been given once this
    // buffer's were handed over.
    std::vector<uint64_t> handed;
  };

  void add_pipeline(std::unique_ptr<digest_pipeline>& pipeline) {
    pipeline.reset(new digest_pipeline(request_.algorithms));
    // Pieces wait without a bound: the buffers are what is bounded.
    pipeline->limit_queue(std::numeric_limits<size_t>::max());
    pipelines_.push_back(pipeline.get());
  }

  uint8_t* take_buffer() {
    buffer_slot& slot = *buffers_[next_buffer_];
    for (size_t index = 0; index < slot.handed.size(); ++index)
      pipelines_[index]->wait_hashed(slot.handed[index]);
    return slot.bytes.data();
  }

  void hand_over_buffer() {
    buffer_slot& slot = *buffers_[next_buffer_];
    slot.handed.clear();
    for (digest_pipeline* pipeline : pipelines_) slot.handed.push_back(pipeline->added());
    next_buffer_ = (next_buffer_ + 1) % kBuffers;
  }

  void read_file() {
    const uint64_t size = file_.size();
    for (uint64_t at = 0; at < size; at += kReadBytes) {
      const size_t length = size_t(std::min<uint64_t>(kReadBytes, size - at));
      uint8_t* data = take_buffer();
      read_file_bytes(at, data, length);
      file_digests_->add(data, length);
      take_segments(at, data, length);
      hand_over_buffer();
      progress_->update(at + length, lost_);
    }
  }

  void read_file_bytes(uint64_t at, uint8_t* data, size_t length) {
    file_read_failure failure;
    if (file_.read_at(at, data, length, &failure)) return;
    if (!request_.zero_unreadable)
      throw std::runtime_error(file_.path() + ": reading the file failed at " +
                               file_.failure_text(failure));
    for (size_t done = 0; done < length; done += size_t(kSector)) {
      const size_t piece = std::min<size_t>(size_t(kSector), length - done);
      if (file_.read_at(at + done, data + done, piece)) continue;
      std::memset(data + done, 0, piece);
      add_range(result_.unreadable_file, at + done, piece);
      lost_ += piece;
    }
  }

  // What the bytes [at, at + length) of the file are for, segment by
  // segment; the segments rise with the reads, so the walk goes on from
  // where the last buffer left it.
  void take_segments(uint64_t at, const uint8_t* data, size_t length) {
    const std::vector<file_segment>& segments = request_.layout.segments;
    const uint64_t end = at + length;
    while (next_segment_ < segments.size()) {
      const file_segment& segment = segments[next_segment_];
      const uint64_t from = std::max(at, segment.offset);
      const uint64_t to = std::min(end, segment.offset + segment.length);
      if (from < to) take_piece(segment, from, data + (from - at), to - from);
      if (segment.offset + segment.length > end) return;
      ++next_segment_;
    }
  }

  void take_piece(const file_segment& segment, uint64_t at, const uint8_t* data, uint64_t length) {
    const uint64_t into = at - segment.offset;
    hidden_range where;
    where.in_file = true;
    where.file_offset = at;
    where.in_block = segment.in_block;
    where.block = segment.block;
    switch (segment.part) {
      case file_part::record:
        return;
      case file_part::table_padding:
        // Writers fill it with 0xFF (or leave zeros); anything else was put
        // there.
        if (!all_bytes(data, length, 0xFF))
          hidden_.add_nonzero(hidden_kind::unreferenced, data, length, where);
        return;
      case file_part::bitmap:
        if (into == 0) {
          bitmap_block_ = segment.block;
          bitmap_held_ = 0;
        }
        std::memcpy(bitmap_.data() + into, data, size_t(length));
        bitmap_held_ += length;
        return;
      case file_part::unreferenced:
        hidden_.add_nonzero(hidden_kind::unreferenced, data, length, where);
        return;
      case file_part::past_original_size:
        where.on_disk = true;
        where.disk_offset = segment.disk_offset + into;
        hidden_.add_nonzero(hidden_kind::past_original_size, data, length, where);
        return;
      case file_part::disk_data:
        where.on_disk = true;
        where.disk_offset = segment.disk_offset + into;
        if (segment.in_block) find_clear_bits(segment, where, data, length);
        if (request_.disk && request_.layout.disk_in_file_order) {
          emit_zeros_up_to(where.disk_offset);
          emit(data, length, where.disk_offset, &where);
        }
        return;
    }
  }

  // The sectors of a block's data whose bit in the block's bitmap is clear,
  // bit 7 of the bitmap's first byte standing for the block's first sector.
  void find_clear_bits(const file_segment& segment, const hidden_range& where, const uint8_t* data,
                       uint64_t length) {
    if (bitmap_block_ != segment.block || bitmap_held_ != bitmap_.size()) return;
    const uint64_t block_start = segment.block * request_.layout.block_size;
    for (uint64_t done = 0; done < length; done += kSector) {
      const uint64_t sector = (where.disk_offset + done - block_start) / kSector;
      if (bitmap_[size_t(sector / 8)] & (0x80 >> (sector % 8))) continue;
      hidden_range sector_place = where;
      sector_place.file_offset += done;
      sector_place.disk_offset += done;
      hidden_.add_nonzero(hidden_kind::bitmap_clear, data + done, std::min(kSector, length - done),
                          sector_place);
    }
  }

  // Bytes of the disk from at on, in disk order: to the disk's digests,
  // each partition's share to its own, and the part outside the partitions
  // looked through. place says where they lie in the file, if they do.
  void emit(const uint8_t* data, uint64_t length, uint64_t at, const hidden_range* place) {
    disk_digests_->add(data, size_t(length));
    const uint64_t end = at + length;
    for (size_t index = 0; index < request_.partitions.size(); ++index) {
      const partition& part = request_.partitions[index];
      const uint64_t from = std::max(at, part.start);
      const uint64_t to = std::min(end, part.start + part.length);
      if (from < to) partition_digests_[index]->add(data + (from - at), size_t(to - from));
    }
    if (data != zeros_.data()) find_outside(data, at, end, place);
    disk_reached_ = end;
  }

  void find_outside(const uint8_t* data, uint64_t at, uint64_t end, const hidden_range* place) {
    const std::vector<byte_range>& areas = request_.outside_partitions;
    while (next_area_ < areas.size() && areas[next_area_].offset + areas[next_area_].length <= at)
      ++next_area_;
    for (size_t index = next_area_; index < areas.size() && areas[index].offset < end; ++index) {
      const uint64_t from = std::max(at, areas[index].offset);
      const uint64_t to = std::min(end, areas[index].offset + areas[index].length);
      if (from >= to) continue;
      hidden_range where;
      if (place) {
        where = *place;
        where.file_offset += from - at;
      }
      where.on_disk = true;
      where.disk_offset = from;
      hidden_.add_nonzero(hidden_kind::outside_partitions, data + (from - at), to - from, where);
    }
  }

  // Blocks never written, up to the disk byte to: zeros, read from nowhere.
  void emit_zeros_up_to(uint64_t to) {
    while (disk_reached_ < to) {
      const uint64_t length = std::min<uint64_t>(kReadBytes, to - disk_reached_);
      emit(zeros_.data(), length, disk_reached_, nullptr);
    }
  }

  // The disk through the module, where the file's layout leaves it to it.
  void read_disk() {
    device& disk = *request_.disk;
    const uint64_t size = disk.size();
    const std::vector<uint32_t> units = read_units_for(uint32_t(kSector));
    for (uint64_t at = 0; at < size; at += kReadBytes) {
      const uint64_t length = std::min<uint64_t>(kReadBytes, size - at);
      uint8_t* data = take_buffer();
      read_disk_bytes(disk, units, at, data, length);
      emit(data, length, at, nullptr);
      hand_over_buffer();
      progress_->update(file_.size() + at + length, lost_);
    }
  }

  void read_disk_bytes(device& disk, const std::vector<uint32_t>& units, uint64_t at, uint8_t* data,
                       uint64_t length) {
    failed_read failure;
    if (read_disk_range(disk, units, at, length, data, &failure)) return;
    if (!request_.zero_unreadable)
      throw std::runtime_error(failed_read_message(disk, request_.disk_index, failure));
    for (uint64_t done = 0; done < length; done += kSector) {
      const uint64_t piece = std::min(kSector, length - done);
      if (read_disk_range(disk, units, at + done, piece, data + done, &failure)) continue;
      std::memset(data + done, 0, size_t(piece));
      add_range(result_.unreadable_disk, at + done, piece);
      lost_ += piece;
    }
  }

  const image_pass_request& request_;
  const read_only_file& file_;
  image_pass_result result_;
  hidden_ranges hidden_;
  // Declared before the pipelines, so that their threads have stopped
  // before the bytes they read go.
  aligned_buffer zeros_;
  std::vector<std::unique_ptr<buffer_slot>> buffers_;
  size_t next_buffer_ = 0;
  std::unique_ptr<digest_pipeline> file_digests_;
  std::unique_ptr<digest_pipeline> disk_digests_;
  std::vector<std::unique_ptr<digest_pipeline>> partition_digests_;
  std::vector<digest_pipeline*> pipelines_;
  std::unique_ptr<progress_bar> progress_;
  uint64_t lost_ = 0;
  size_t next_segment_ = 0;
  size_t next_area_ = 0;
  uint64_t disk_reached_ = 0;
  std::vector<uint8_t> bitmap_;
  uint64_t bitmap_block_ = std::numeric_limits<uint64_t>::max();
  uint64_t bitmap_held_ = 0;
};

}  // namespace

image_pass_result run_image_pass(const image_pass_request& request) {
  return image_pass(request).run();
}

std::vector<byte_range> areas_outside(const partition_table& table, uint64_t disk_size) {
  if (table.scheme.empty()) return {};
  std::vector<disk_area> used = table.areas;
  for (const partition& each : table.partitions) used.push_back({each.start, each.length});
  std::sort(used.begin(), used.end(),
            [](const disk_area& a, const disk_area& b) { return a.start < b.start; });
  std::vector<byte_range> outside;
  uint64_t reached = 0;
  for (const disk_area& area : used) {
    if (area.start >= disk_size) break;
    if (area.start > reached) outside.push_back({reached, area.start - reached});
    reached = std::max(reached, std::min(disk_size, area.start + area.length));
  }
  if (reached < disk_size) outside.push_back({reached, disk_size - reached});
  return outside;
}
