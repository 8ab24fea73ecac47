#include "format/vhd_records.h"

namespace vhd_format {

void footer::to_host_order() {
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

void dynamic_header::to_host_order() {
  reverse_bytes(data_offset);
  reverse_bytes(table_offset);
  reverse_bytes(header_version);
  reverse_bytes(max_table_entries);
  reverse_bytes(block_size);
  reverse_bytes(checksum);
}

uint32_t checksum(const void* record, size_t length, size_t checksum_offset) {
  const unsigned char* bytes = static_cast<const unsigned char*>(record);
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) {
    if (i >= checksum_offset && i < checksum_offset + 4) continue;
    sum += bytes[i];
  }
  return ~sum;
}

}  // namespace vhd_format
