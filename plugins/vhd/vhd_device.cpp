#include "plugins/vhd/vhd_device.h"

#include <cstring>

#include "format/vhd_block_layout.h"
#include "format/vhd_constants.h"

namespace {

using vhd_format::kSectorSize;

// The image device is read in bytes, and a byte count beyond 32 bits goes
// in pieces of the most a count can hold.
const uint64_t kLargestImageRead = 0xFFFFFFFFu;

using vhd_format::kUnallocatedBlock;

// A range whose bytes do not fit 64 bits lies beyond any image; taken
// modulo 2^64 it would read another part of the disk instead, the first
// bytes of a fixed image or whatever sector the wrapped position names in a
// dynamic one. Answers false for such a range, and the first byte of any
// other in at.
bool byte_range_fits(uint64_t position, uint32_t unit, uint64_t length, uint64_t& at) {
  return !__builtin_mul_overflow(position, uint64_t(unit), &at) && at <= ~0ull - length;
}

}  // namespace

void vhd_device::destroy() { delete this; }

uint32_t vhd_device::operation_1(uint32_t request, void* argument) {
  return record_.image_device->operation_1(request, argument);
}

uint32_t vhd_device::get_unit_size() { return unit_size_; }

void vhd_device::set_unit_size(uint32_t unit_size) { unit_size_ = unit_size; }

uint64_t vhd_device::size() { return record_.footer.original_size; }

bool vhd_device::read(uint64_t position, void* buffer, uint32_t count) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  if (record_.footer.disk_type == vhd_format::kFixedDisk) return read_fixed(position, out, count);
  return read_dynamic(position, out, count);
}

// The disk's bytes lie unchanged at the start of a fixed image.
bool vhd_device::read_fixed(uint64_t position, unsigned char* out, uint32_t count) {
  device& image = *record_.image_device;
  uint64_t remaining = uint64_t(count) * unit_size_;
  if (remaining == 0) return true;
  uint64_t at;
  if (!byte_range_fits(position, unit_size_, remaining, at)) return false;
  while (remaining > 0) {
    const uint32_t piece = uint32_t(remaining < kLargestImageRead ? remaining : kLargestImageRead);
    if (!image.read(at, out, piece)) return false;
    at += piece;
    out += piece;
    remaining -= piece;
  }
  return true;
}

// A dynamic image is read through its Block Allocation Table, whose entry
// for a block lies at the block's index, whatever the header says the
// table's length is: an entry past the image fails like any other read
// there. The range is served in steps cut at the disk's sector boundaries.
// Within one call each block's entry is read once, the whole sectors of a
// run inside one stored block come in one read straight into the caller's
// buffer, and only a cut first or last sector goes through a sector of our
// own, so the image is only ever asked for whole sectors. A block that was
// never allocated reads as zeros. Blocks are whole sectors: a block size of
// 0 or one that is not a multiple of 512 would put two blocks in one
// sector, and such an image has no reads.
bool vhd_device::read_dynamic(uint64_t position, unsigned char* out, uint32_t count) {
  const uint64_t length = uint64_t(count) * unit_size_;
  if (length == 0) return true;
  uint64_t at;
  if (!byte_range_fits(position, unit_size_, length, at)) return false;
  const uint64_t end = at + length;

  const uint64_t block_size = record_.dynamic_header.block_size;
  if (!vhd_format::usable_block_size(uint32_t(block_size))) return false;
  const uint64_t table_offset = record_.dynamic_header.table_offset;
  const uint64_t bitmap_sectors = vhd_format::bitmap_sectors(uint32_t(block_size));
  device& image = *record_.image_device;

  // The block whose entry was read last, and that entry in host order.
  uint64_t block = 0;
  bool looked_up = false;
  uint32_t entry = kUnallocatedBlock;
  while (at < end) {
    if (!looked_up || at / block_size != block) {
      block = at / block_size;
      looked_up = true;
      // An entry whose position wraps past 2^64 lies beyond any image;
      // modulo 2^64 it would be read from the image's first bytes.
      uint64_t entry_at;
      if (__builtin_add_overflow(table_offset, 4 * block, &entry_at) ||
          !image.read(entry_at, &entry, sizeof entry))
        return false;
      vhd_format::reverse_bytes(entry);
    }
    const bool allocated = entry != kUnallocatedBlock;
    const uint64_t in_block = at % block_size;
    const uint64_t data_position = (entry + bitmap_sectors + in_block / kSectorSize) * kSectorSize;
    const uint64_t offset = at % kSectorSize;
    const uint64_t remaining = end - at;

    if (offset != 0 || remaining < kSectorSize) {
      // A cut sector: read whole, deliver the wanted part.
      const uint64_t piece = remaining < kSectorSize - offset ? remaining : kSectorSize - offset;
      if (!allocated) {
        std::memset(out, 0, piece);
      } else {
        unsigned char sector[kSectorSize];
        if (!image.read(data_position, sector, sizeof sector)) return false;
        std::memcpy(out, sector + offset, piece);
      }
      out += piece;
      at += piece;
      continue;
    }

    // The whole sectors of the range in this block. A block holds at most
    // 0xFFFFFE00 bytes, which one image read can carry.
    uint64_t sectors = (block_size - in_block) / kSectorSize;
    if (sectors > remaining / kSectorSize) sectors = remaining / kSectorSize;
    const uint64_t piece = sectors * kSectorSize;
    if (!allocated) {
      std::memset(out, 0, piece);
    } else if (!image.read(data_position, out, uint32_t(piece))) {
      return false;
    }
    out += piece;
    at += piece;
  }
  return true;
}
