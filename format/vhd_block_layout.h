#ifndef FORMAT_VHD_BLOCK_LAYOUT_H_
#define FORMAT_VHD_BLOCK_LAYOUT_H_

#include <cstdint>

#include "format/vhd_constants.h"

namespace vhd_format {

// A dynamic image's blocks: the table entry names the image sector where
// the block's sector bitmap begins, and its data follows the bitmap.

// A block size the disk can be read with: the reads cut the disk into
// 512-byte sectors, and a sector must lie in one block.
inline bool usable_block_size(uint32_t block_size) {
  return block_size != 0 && block_size % kSectorSize == 0;
}

// One bitmap sector has a bit for each of 4096 data sectors, and the bitmap
// fills whole sectors.
inline uint64_t bitmap_sectors(uint32_t block_size) {
  const uint64_t bytes_per_bitmap_sector = 4096ull * kSectorSize;
  return (block_size + bytes_per_bitmap_sector - 1) / bytes_per_bitmap_sector;
}

// The byte of the image where the data of the block whose entry is entry
// begins.
inline uint64_t block_data_offset(uint32_t entry, uint32_t block_size) {
  return (uint64_t(entry) + bitmap_sectors(block_size)) * kSectorSize;
}

}  // namespace vhd_format

#endif  // FORMAT_VHD_BLOCK_LAYOUT_H_
