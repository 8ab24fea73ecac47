#include "tools/image_builder/vhd_image_builder.h"

#include <algorithm>
#include <cstring>

#include "format/coding.h"
#include "format/vhd_block_layout.h"
#include "format/vhd_constants.h"

namespace vhd_image {
namespace {

using vhd_format::kSectorSize;

const size_t kHeaderSize = 1024;

uint64_t round_up(uint64_t value, uint64_t step) { return (value + step - 1) / step * step; }

// The CHS geometry the format derives from the disk size.
uint32_t disk_geometry(uint64_t size) {
  uint64_t sectors = std::min<uint64_t>(size / kSectorSize, 65535ull * 16 * 255);
  uint64_t heads, per_track, cylinders_times_heads;
  if (sectors >= 65535ull * 16 * 63) {
    per_track = 255;
    heads = 16;
    cylinders_times_heads = sectors / per_track;
  } else {
    per_track = 17;
    cylinders_times_heads = sectors / per_track;
    heads = std::max<uint64_t>((cylinders_times_heads + 1023) / 1024, 4);
    if (cylinders_times_heads >= heads * 1024 || heads > 16) {
      per_track = 31;
      heads = 16;
      cylinders_times_heads = sectors / per_track;
    }
    if (cylinders_times_heads >= heads * 1024) {
      per_track = 63;
      heads = 16;
      cylinders_times_heads = sectors / per_track;
    }
  }
  const uint64_t cylinders = cylinders_times_heads / heads;
  return uint32_t(cylinders << 16 | heads << 8 | per_track);
}

std::vector<uint8_t> footer_bytes(uint64_t size, uint32_t disk_type, uint64_t data_offset) {
  vhd_format::footer footer = {};
  std::memcpy(footer.cookie, vhd_format::kFooterCookie, sizeof footer.cookie);
  footer.features = vhd_format::kRequiredFeatures;
  footer.file_format_version = vhd_format::kFileFormatVersion;
  footer.data_offset = data_offset;
  footer.time_stamp = 0x2B8F6A00;
  std::memcpy(footer.creator_application, "vhdt", sizeof footer.creator_application);
  footer.creator_version = 0x00010000;  // the builder's own version, 1.0
  footer.creator_host_os = 0x5769326B;  // "Wi2k"
  footer.original_size = size;
  footer.current_size = size;
  footer.disk_type = disk_type;
  for (int i = 0; i < 16; ++i) footer.unique_id[i] = uint8_t(0xA0 + i);
  footer.to_host_order();  // its own inverse: brings the fields to the file's order
  std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(&footer),
                             reinterpret_cast<const uint8_t*>(&footer) + sizeof footer);
  put_be32(bytes, offsetof(vhd_format::footer, disk_geometry), disk_geometry(size));
  update_footer_checksum(bytes, 0);
  return bytes;
}

bool holds_data(const std::vector<uint8_t>& disk, uint64_t from, uint64_t to) {
  return std::any_of(disk.begin() + from, disk.begin() + to, [](uint8_t b) { return b != 0; });
}

}  // namespace

void put_be32(std::vector<uint8_t>& bytes, uint64_t offset, uint32_t value) {
  vhd_format::store_be32(&bytes[offset], value);
}

void put_be64(std::vector<uint8_t>& bytes, uint64_t offset, uint64_t value) {
  vhd_format::store_be64(&bytes[offset], value);
}

uint32_t get_be32(const std::vector<uint8_t>& bytes, uint64_t offset) {
  return vhd_format::load_be32(&bytes[offset]);
}

uint64_t get_be64(const std::vector<uint8_t>& bytes, uint64_t offset) {
  return vhd_format::load_be64(&bytes[offset]);
}

void update_footer_checksum(std::vector<uint8_t>& bytes, uint64_t footer_offset) {
  put_be32(bytes, footer_offset + kFooterChecksum,
           vhd_format::checksum(&bytes[footer_offset], kSectorSize, kFooterChecksum));
}

built_image build_fixed(const std::vector<uint8_t>& disk) {
  built_image image;
  image.bytes = disk;
  image.footer_offset = disk.size();
  const std::vector<uint8_t> footer = footer_bytes(disk.size(), vhd_format::kFixedDisk, ~0ull);
  image.bytes.insert(image.bytes.end(), footer.begin(), footer.end());
  return image;
}

built_image build_dynamic(const std::vector<uint8_t>& disk, const dynamic_options& options) {
  built_image image;
  const uint64_t block_size = options.block_size;
  const uint64_t blocks = block_size ? (disk.size() + block_size - 1) / block_size : 0;
  const uint64_t bitmap_bytes = vhd_format::bitmap_sectors(uint32_t(block_size)) * kSectorSize;

  image.block_size = options.block_size;
  image.header_offset = kSectorSize;
  image.table_offset = kSectorSize + kHeaderSize;
  image.bytes.assign(image.table_offset, 0);
  // Unused entries in the table's last sector read as unallocated.
  image.bytes.resize(image.table_offset + round_up(blocks * 4, kSectorSize), 0xFF);

  for (uint64_t block = 0; block < blocks; ++block) {
    const uint64_t from = block * block_size;
    const uint64_t to = std::min<uint64_t>(from + block_size, disk.size());
    const bool stored = options.allocated ? options.allocated(block) : holds_data(disk, from, to);
    if (!stored) {
      image.table.push_back(vhd_format::kUnallocatedBlock);
      continue;
    }
    image.table.push_back(uint32_t(image.bytes.size() / kSectorSize));
    image.bytes.resize(image.bytes.size() + bitmap_bytes, 0xFF);
    image.bytes.insert(image.bytes.end(), disk.begin() + from, disk.begin() + to);
    image.bytes.resize(image.bytes.size() + (block_size - (to - from)), 0);
  }
  for (uint64_t block = 0; block < blocks; ++block)
    put_be32(image.bytes, image.table_offset + 4 * block, image.table[block]);

  std::vector<uint8_t> header(kHeaderSize, 0);
  std::memcpy(&header[0], vhd_format::kDynamicHeaderCookie,
              sizeof vhd_format::kDynamicHeaderCookie);
  put_be64(header, offsetof(vhd_format::dynamic_header, data_offset), ~0ull);
  put_be64(header, kHeaderTableOffset, image.table_offset);
  put_be32(header, offsetof(vhd_format::dynamic_header, header_version),
           vhd_format::kDynamicHeaderVersion);
  put_be32(header, kHeaderMaxTableEntries, uint32_t(blocks));
  put_be32(header, kHeaderBlockSize, options.block_size);
  put_be32(header, offsetof(vhd_format::dynamic_header, checksum),
           vhd_format::checksum(header.data(), kHeaderSize,
                                offsetof(vhd_format::dynamic_header, checksum)));
  std::copy(header.begin(), header.end(), image.bytes.begin() + image.header_offset);

  const std::vector<uint8_t> footer =
      footer_bytes(disk.size(), vhd_format::kDynamicDisk, image.header_offset);
  std::copy(footer.begin(), footer.end(), image.bytes.begin());
  image.footer_offset = image.bytes.size();
  image.bytes.insert(image.bytes.end(), footer.begin(), footer.end());
  return image;
}

void put_footer_be32(built_image& image, size_t field_offset, uint32_t value) {
  put_be32(image.bytes, image.footer_offset + field_offset, value);
  if (image.header_offset) put_be32(image.bytes, field_offset, value);
}

void put_footer_be64(built_image& image, size_t field_offset, uint64_t value) {
  put_be64(image.bytes, image.footer_offset + field_offset, value);
  if (image.header_offset) put_be64(image.bytes, field_offset, value);
}

}  // namespace vhd_image
