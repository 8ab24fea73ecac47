#ifndef HOST_REPORT_IMAGE_LAYOUT_H_
#define HOST_REPORT_IMAGE_LAYOUT_H_

#include <cstdint>
#include <vector>

#include "host/input/image_examination.h"
#include "host/input/read_only_file.h"

// What each byte of an image file is for, so that one read of the file from
// its first byte to its last can hash it, assemble its disk and find what
// the disk does not show.

enum class file_part {
  record,              // footer, footer copy, dynamic header, block table
  table_padding,       // the rest of the table's last sector, which writers fill
  bitmap,              // a dynamic block's sector bitmap
  disk_data,           // bytes of the virtual disk, as the module reads them
  past_original_size,  // bytes of the disk between its original and current size
  unreferenced,        // no record or block refers to them
};

struct file_segment {
  uint64_t offset = 0;
  uint64_t length = 0;
  file_part part = file_part::unreferenced;
  // disk_data and past_original_size: the byte of the disk at offset.
  uint64_t disk_offset = 0;
  // bitmap and the data of a dynamic block: the block's number.
  bool in_block = false;
  uint64_t block = 0;
};

struct image_layout {
  // They cover the file from byte 0 to its end, in order, without overlaps.
  std::vector<file_segment> segments;
  // The disk's bytes [0, disk size) are the disk_data segments, whose disk
  // offsets rise in file order, and between them blocks never written,
  // which are zeros: so the disk can be assembled while the file is read
  // once. False where the module must decide what a part of the disk reads
  // (a block entry that points past the file or onto the records, blocks
  // that share bytes, a disk larger than a fixed image's data).
  bool disk_in_file_order = false;
  // A dynamic image's block size and the bytes of its sector bitmap; 0 for
  // a fixed image.
  uint32_t block_size = 0;
  uint64_t bitmap_bytes = 0;
};

// The layout of an image's file, from the records examined. For a FILE that
// is no image, no segments, and the disk is not in file order. Raises std::runtime_error naming the
// file when the block table cannot be read.
image_layout lay_out(const read_only_file& file, const image_examination& examined);

#endif  // HOST_REPORT_IMAGE_LAYOUT_H_
