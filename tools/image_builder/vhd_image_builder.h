#ifndef TOOLS_IMAGE_BUILDER_VHD_IMAGE_BUILDER_H_
#define TOOLS_IMAGE_BUILDER_VHD_IMAGE_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "format/vhd_records.h"

// Makes VHD images in memory from the bytes of the disk they should hold, for
// tests, fuzzing seeds and the sample image. The result also says where
// everything went, so a caller can break any field afterwards.
namespace vhd_image {

const uint32_t kDefaultBlockSize = 2 * 1024 * 1024;

// Footer field offsets, for callers that damage an image on purpose.
const size_t kFooterFeatures = offsetof(vhd_format::footer, features);
const size_t kFooterVersion = offsetof(vhd_format::footer, file_format_version);
const size_t kFooterDataOffset = offsetof(vhd_format::footer, data_offset);
const size_t kFooterOriginalSize = offsetof(vhd_format::footer, original_size);
const size_t kFooterCurrentSize = offsetof(vhd_format::footer, current_size);
const size_t kFooterDiskType = offsetof(vhd_format::footer, disk_type);
const size_t kFooterChecksum = offsetof(vhd_format::footer, checksum);
const size_t kFooterReserved = offsetof(vhd_format::footer, reserved);

// Dynamic header field offsets.
const size_t kHeaderTableOffset = offsetof(vhd_format::dynamic_header, table_offset);
const size_t kHeaderMaxTableEntries = offsetof(vhd_format::dynamic_header, max_table_entries);
const size_t kHeaderBlockSize = offsetof(vhd_format::dynamic_header, block_size);

struct built_image {
  std::vector<uint8_t> bytes;
  uint64_t footer_offset = 0;  // the last 512 bytes
  // Dynamic images only.
  uint64_t header_offset = 0;
  uint64_t table_offset = 0;
  uint32_t block_size = 0;
  std::vector<uint32_t> table;  // sector of each block, or vhd_format::kUnallocatedBlock
};

struct dynamic_options {
  uint32_t block_size = kDefaultBlockSize;
  // Which blocks are stored; by default those holding a non-zero byte.
  std::function<bool(uint64_t block)> allocated;
};

// A fixed image: the disk's bytes followed by the footer.
built_image build_fixed(const std::vector<uint8_t>& disk);

// A dynamic image: footer copy, header, table, the allocated blocks in order
// (each a bitmap with every bit set, then the data), footer.
built_image build_dynamic(const std::vector<uint8_t>& disk,
                          const dynamic_options& options = dynamic_options());

// Big-endian fields at offset of bytes, which must hold them whole, and the
// footer checksum recomputed after a change.
void put_be32(std::vector<uint8_t>& bytes, uint64_t offset, uint32_t value);
void put_be64(std::vector<uint8_t>& bytes, uint64_t offset, uint64_t value);
uint32_t get_be32(const std::vector<uint8_t>& bytes, uint64_t offset);
uint64_t get_be64(const std::vector<uint8_t>& bytes, uint64_t offset);
void update_footer_checksum(std::vector<uint8_t>& bytes, uint64_t footer_offset);

// Changes a footer field in both copies of a dynamic image (or the one copy
// of a fixed image), so the image stays consistent apart from that field.
void put_footer_be32(built_image& image, size_t field_offset, uint32_t value);
void put_footer_be64(built_image& image, size_t field_offset, uint64_t value);

}  // namespace vhd_image

#endif  // TOOLS_IMAGE_BUILDER_VHD_IMAGE_BUILDER_H_
