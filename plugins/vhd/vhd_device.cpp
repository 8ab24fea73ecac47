#include "plugins/vhd/vhd_device.h"

#include <cstring>

#include "format/vhd_constants.h"

namespace {

using vhd_format::kSectorSize;

// One bitmap sector has a bit for each of 4096 data sectors.
const uint64_t kBytesPerBitmapSector = 4096 * kSectorSize;

// The image device is read in bytes, and a byte count beyond 32 bits goes
// in pieces of the most a count can hold.
const uint64_t kLargestImageRead = 0xFFFFFFFFu;

using vhd_format::kUnallocatedBlock;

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
  if (record_.footer.disk_type == kFixedDisk) return read_fixed(position, out, count);
  return read_dynamic(position, out, count);
}

// The disk's bytes lie unchanged at the start of a fixed image. A range
// whose bytes do not fit 64 bits lies beyond any image; taken modulo 2^64
// it would read the image's first bytes instead.
bool vhd_device::read_fixed(uint64_t position, unsigned char* out, uint32_t count) {
  device& image = *record_.image_device;
  uint64_t remaining = uint64_t(count) * unit_size_;
  if (remaining == 0) return true;
  uint64_t at;
  if (__builtin_mul_overflow(position, uint64_t(unit_size_), &at) || at > ~0ull - remaining)
    return false;
  while (remaining > 0) {
    const uint32_t piece = uint32_t(remaining < kLargestImageRead ? remaining : kLargestImageRead);
    if (!image.read(at, out, piece)) return false;
    at += piece;
    out += piece;
    remaining -= piece;
  }
  return true;
}

// A dynamic image is read through its Block Allocation Table. The range is
// served in steps cut at the disk's sector boundaries; each step takes its
// block from its own first byte. Within one call each block's entry is read
// once, the whole sectors of a run inside one stored block come in one read
// straight into the caller's buffer, and only a cut first or last sector
// goes through a sector of our own, so the image is only ever asked for
// whole sectors. A block that was never allocated, or that the table has no
// entry for, reads as zeros. Arithmetic wraps modulo 2^64 like the positions
// the host may pass.
bool vhd_device::read_dynamic(uint64_t position, unsigned char* out, uint32_t count) {
  const uint64_t unit = unit_size_;
  uint64_t at = position * unit;
  const uint64_t end = (position + count) * unit;
  if (at >= end) return true;

  const uint64_t block_size = record_.dynamic_header.block_size;
  if (block_size == 0) return false;
  const uint64_t table_offset = record_.dynamic_header.table_offset;
  const uint64_t table_entries = record_.dynamic_header.max_table_entries;
  const uint64_t bitmap_sectors = (block_size + kBytesPerBitmapSector - 1) / kBytesPerBitmapSector;
  device& image = *record_.image_device;

  // The block whose entry was read last, and that entry in host order.
  uint64_t block = 0;
  bool looked_up = false;
  uint32_t entry = kUnallocatedBlock;
  while (at < end) {
    if (!looked_up || at / block_size != block) {
      block = at / block_size;
      looked_up = true;
      entry = kUnallocatedBlock;
      if (block < table_entries && !image.read(table_offset + 4 * block, &entry, sizeof entry))
        return false;
      reverse_bytes(entry);
    }
    const bool allocated = entry != kUnallocatedBlock;
    const uint64_t in_block = at % block_size;
    const uint64_t data_position = (entry + bitmap_sectors + in_block / kSectorSize) * kSectorSize;
    const uint64_t offset = at % kSectorSize;
    const uint64_t remaining = end - at;

    if (offset != 0 || remaining < kSectorSize) {
      // A cut sector: read whole, deliver the wanted part.
      const uint64_t length = remaining < kSectorSize - offset ? remaining : kSectorSize - offset;
      if (!allocated) {
        std::memset(out, 0, length);
      } else {
        unsigned char sector[kSectorSize];
        if (!image.read(data_position, sector, sizeof sector)) return false;
        std::memcpy(out, sector + offset, length);
      }
      out += length;
      at += length;
      continue;
    }

    // Whole sectors whose steps begin in this block, as many as one image
    // read can carry.
    uint64_t sectors = (block_size - in_block + kSectorSize - 1) / kSectorSize;
    if (sectors > remaining / kSectorSize) sectors = remaining / kSectorSize;
    if (sectors > kLargestImageRead / kSectorSize) sectors = kLargestImageRead / kSectorSize;
    const uint64_t length = sectors * kSectorSize;
    if (!allocated) {
      std::memset(out, 0, length);
    } else if (!image.read(data_position, out, uint32_t(length))) {
      return false;
    }
    out += length;
    at += length;
  }
  return true;
}
