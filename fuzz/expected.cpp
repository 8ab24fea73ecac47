#include "fuzz/expected.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// The oracle reads the format with helpers of its own (tests/support), not
// format/'s, on purpose: a fault in the module's reading must not be shared
// by what it is checked against.
#include "tests/support/big_endian.h"
#include "tests/support/sector_size.h"

namespace {

const uint64_t kSector = kSectorSize;

// A read of the image's device in bytes, as the host contract defines it.
bool image_bytes(const fuzz_input::device_bytes& bytes, uint64_t at, uint64_t length,
                 uint8_t* out) {
  if (at > bytes.size() || length > bytes.size() - at) return false;
  bytes.copy(at, length, out);
  return true;
}

bool probe(const fuzz_input::device_bytes& bytes, expected_image& image) {
  const uint64_t size = bytes.size();
  if (size < 2 * kSector) return false;
  uint8_t footer[kSector];
  image_bytes(bytes, size - kSector, kSector, footer);
  image.disk_type = load_be32(footer + 60);
  if (image.disk_type == 3) {
    uint8_t first[kSector];
    image_bytes(bytes, 0, kSector, first);
    if (std::memcmp(first, footer, kSector) != 0) return false;
  }
  if (std::memcmp(footer, "conectix", 8) != 0) return false;
  if (load_be32(footer + 12) != 0x00010000) return false;
  if (!(load_be32(footer + 8) & 2)) return false;
  image.original_size = load_be64(footer + 40);
  if (image.disk_type == 3) {
    uint8_t header[40];
    if (!image_bytes(bytes, load_be64(footer + 16), sizeof header, header)) return false;
    image.table_offset = load_be64(header + 16);
    image.block_size = load_be32(header + 32);
    return true;
  }
  return image.disk_type == 2;
}

// The sector of a dynamic image's disk that holds byte at. The table's
// entry for its block lies at the block's index, however long the header
// says the table is; past 2^64 there is none.
bool dynamic_sector(const fuzz_input::device_bytes& bytes, const expected_image& image, uint64_t at,
                    uint8_t* out) {
  const uint64_t block = at / image.block_size;
  uint8_t entry[4];
  if (image.table_offset > ~0ull - 4 * block ||
      !image_bytes(bytes, image.table_offset + 4 * block, 4, entry))
    return false;
  if (load_be32(entry) == 0xFFFFFFFFu) {
    std::memset(out, 0, kSector);
    return true;
  }
  // One bitmap sector covers 2 MiB of data; a partly used one counts whole.
  const uint64_t bitmap =
      image.block_size / (4096 * kSector) + (image.block_size % (4096 * kSector) != 0);
  const uint64_t in_block = at % image.block_size / kSector;
  return image_bytes(bytes, (load_be32(entry) + bitmap + in_block) * kSector, kSector, out);
}

}  // namespace

std::vector<expected_image> expected_images(const fuzz_input::fuzz_case& input) {
  std::vector<expected_image> images;
  for (size_t i = 0; i < input.devices.size(); ++i) {
    expected_image image = {i, 0, 0, 0, 0};
    if (probe(input.devices[i], image)) images.push_back(image);
  }
  return images;
}

bool expected_read(const fuzz_input::device_bytes& bytes, const expected_image& image,
                   uint32_t unit, uint64_t position, uint32_t count, std::vector<uint8_t>& out) {
  const uint64_t start = position * unit;
  const uint64_t length = uint64_t(count) * unit;
  out.assign(size_t(length), 0);
  if (length == 0) return true;
  // A range whose bytes do not fit 64 bits lies beyond any image (unit is
  // not 0 here: the length would be).
  if (position > UINT64_MAX / unit || start > UINT64_MAX - length) return false;
  if (image.disk_type == 2) return image_bytes(bytes, start, length, out.data());
  // Blocks are whole sectors, or the image has no reads.
  if (image.block_size == 0 || image.block_size % kSector != 0) return false;
  // Each step ends at the next sector boundary of the disk, or at the end.
  uint8_t sector[kSector];
  for (uint64_t done = 0; done < length;) {
    const uint64_t at = start + done;
    if (!dynamic_sector(bytes, image, at, sector)) return false;
    const uint64_t piece = std::min(kSector - at % kSector, length - done);
    std::memcpy(&out[done], sector + at % kSector, size_t(piece));
    done += piece;
  }
  return true;
}
