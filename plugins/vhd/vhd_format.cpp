#include "plugins/vhd/vhd_format.h"

#include <cstring>

namespace {

void reverse_field(void* field, size_t width) {
  unsigned char* first = static_cast<unsigned char*>(field);
  unsigned char* last = first + width - 1;
  while (first < last) {
    const unsigned char byte = *first;
    *first++ = *last;
    *last-- = byte;
  }
}

const uint64_t kMinimumImageSize = 1024;
const uint32_t kFileFormatVersion = 0x00010000;
const uint32_t kRequiredFeatures = 0x00000002;

}  // namespace

void reverse_bytes(uint32_t& field) { reverse_field(&field, sizeof field); }
void reverse_bytes(uint64_t& field) { reverse_field(&field, sizeof field); }

void vhd_footer::to_host_order() {
  reverse_bytes(features);
  reverse_bytes(file_format_version);
  reverse_bytes(data_offset);
  reverse_bytes(time_stamp);
  reverse_bytes(creator_version);
  reverse_bytes(creator_host_os);
  reverse_bytes(original_size);
  reverse_bytes(current_size);
  reverse_bytes(disk_type);
  reverse_bytes(checksum);
}

void vhd_dynamic_header::to_host_order() {
  reverse_bytes(data_offset);
  reverse_bytes(table_offset);
  reverse_bytes(header_version);
  reverse_bytes(max_table_entries);
  reverse_bytes(block_size);
  reverse_bytes(checksum);
}

bool vhd_probe(destroyable_ptr<device> image, vhd_record& record) {
  const uint64_t size = image->size();
  if (size < kMinimumImageSize) return false;
  image->set_unit_size(1);

  vhd_footer footer;
  if (!image->read(size - sizeof footer, &footer, sizeof footer)) return false;
  footer.to_host_order();

  // A dynamic image repeats its footer at the start; the copies are compared
  // before anything in them is trusted.
  if (footer.disk_type == kDynamicDisk) {
    vhd_footer first_copy;
    if (!image->read(0, &first_copy, sizeof first_copy)) return false;
    first_copy.to_host_order();
    if (std::memcmp(&first_copy, &footer, sizeof footer) != 0) return false;
  }

  if (std::memcmp(footer.cookie, "conectix", sizeof footer.cookie) != 0) return false;
  if (footer.file_format_version != kFileFormatVersion) return false;
  if (!(footer.features & kRequiredFeatures)) return false;

  if (footer.disk_type == kDynamicDisk) {
    vhd_dynamic_header header;
    if (!image->read(footer.data_offset, &header, sizeof header)) return false;
    header.to_host_order();
    record.dynamic_header = header;
  } else if (footer.disk_type != kFixedDisk) {
    return false;
  }

  record.footer = footer;
  record.image_device = image;
  return true;
}
