#ifndef TESTS_HOST_SPARSE_FIXED_IMAGE_H_
#define TESTS_HOST_SPARSE_FIXED_IMAGE_H_

#include <cstdint>
#include <vector>

#include "tests/support/sparse_file.h"
#include "tools/byte_pattern/byte_pattern.h"
#include "tools/image_builder/vhd_image_builder.h"

// The fixed image the map and zeros tests write sparse: a disk of 16 pieces
// (kSparsePiece bytes each) with data in the first and from the fifth on
// for a piece and 100 bytes, zeros elsewhere, so that its file has holes
// from the second piece to the fourth and from the seventh to the end.
inline vhd_image::built_image sparse_fixed_image() {
  std::vector<uint8_t> disk(16 * kSparsePiece, 0);
  fill_pattern(disk.data(), kSparsePiece, 0);
  fill_pattern(disk.data() + 4 * kSparsePiece, kSparsePiece + 100, 4 * kSparsePiece);
  return vhd_image::build_fixed(disk);
}

#endif  // TESTS_HOST_SPARSE_FIXED_IMAGE_H_
