#include "plugins/vhd/vhd_device.h"

#include <cstring>

namespace {

const uint64_t kSectorSize = 512;

// One bitmap sector has a bit for each of 4096 data sectors.
const uint64_t kBytesPerBitmapSector = 4096 * kSectorSize;

// A fixed read is passed on in bytes; a byte count beyond 32 bits goes in
// pieces of the most a count can hold.
const uint64_t kLargestImageRead = 0xFFFFFFFFu;

const uint32_t kUnallocatedBlock = 0xFFFFFFFFu;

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

// The disk's bytes lie unchanged at the start of a fixed image.
bool vhd_device::read_fixed(uint64_t position, unsigned char* out, uint32_t count) {
  device& image = *record_.image_device;
  uint64_t at = position * unit_size_;
  uint64_t remaining = uint64_t(count) * unit_size_;
  while (remaining > 0) {
    const uint32_t piece = uint32_t(remaining < kLargestImageRead ? remaining : kLargestImageRead);
    if (!image.read(at, out, piece)) return false;
    at += piece;
    out += piece;
    remaining -= piece;
  }
  return true;
}

// A dynamic image is read one disk sector at a time: the sector's block is
// looked up in the Block Allocation Table on every step, and a block that was
// never allocated reads as zeros. Arithmetic wraps modulo 2^64 like the
// positions the host may pass.
bool vhd_device::read_dynamic(uint64_t position, unsigned char* out, uint32_t count) {
  const uint64_t unit = unit_size_;
  uint64_t at = position * unit;
  const uint64_t end = (position + count) * unit;
  if (at >= end) return true;

  const uint64_t block_size = record_.dynamic_header.block_size;
  if (block_size == 0) return false;
  const uint64_t table_offset = record_.dynamic_header.table_offset;
  const uint64_t bitmap_sectors = (block_size + kBytesPerBitmapSector - 1) / kBytesPerBitmapSector;
  device& image = *record_.image_device;

  while (at < end) {
    const uint64_t block = at / block_size;
    uint32_t entry;
    if (!image.read(table_offset + 4 * block, &entry, sizeof entry)) return false;

    const uint64_t offset = at % kSectorSize;
    const uint64_t remaining = end - at;
    const uint64_t length = remaining < kSectorSize - offset ? remaining : kSectorSize - offset;

    if (entry == kUnallocatedBlock) {
      std::memset(out, 0, length);
    } else {
      reverse_bytes(entry);
      const uint64_t sector_in_block = (at % block_size) / kSectorSize;
      const uint64_t data_position = (entry + bitmap_sectors + sector_in_block) * kSectorSize;
      unsigned char sector[kSectorSize];
      if (!image.read(data_position, sector, sizeof sector)) return false;
      std::memcpy(out, sector + offset, length);
    }
    out += length;
    at += length;
  }
  return true;
}
