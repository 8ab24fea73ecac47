#ifndef FORMAT_VHD_RECORDS_H_
#define FORMAT_VHD_RECORDS_H_

#include <cstddef>
#include <cstdint>

#include "format/coding.h"
#include "format/vhd_constants.h"

// The on-disk records of a VHD image, as the module, the image builder and
// vhdhost all read and write them.
namespace vhd_format {

// The hard disk footer: the last 512 bytes of every image, repeated in the
// first 512 bytes of a dynamic one. Held as the file's bytes, with the
// numeric fields brought to host order in place by to_host_order. The
// conversion is its own inverse: applied to host-order fields it gives back
// the file's order.
struct footer {
  char cookie[8];
  uint32_t features;
  uint32_t file_format_version;
  uint64_t data_offset;
  uint32_t time_stamp;
  char creator_application[4];
  uint32_t creator_version;
  uint32_t creator_host_os;
  uint64_t original_size;
  uint64_t current_size;
  uint8_t disk_geometry[4];
  uint32_t disk_type;
  uint32_t checksum;
  uint8_t unique_id[16];
  uint8_t saved_state;
  uint8_t reserved[427];

  void to_host_order();
};

// The first 40 bytes of the dynamic disk header; nothing behind them is read.
struct dynamic_header {
  char cookie[8];
  uint64_t data_offset;
  uint64_t table_offset;
  uint32_t header_version;
  uint32_t max_table_entries;
  uint32_t block_size;
  uint32_t checksum;

  void to_host_order();
};

static_assert(sizeof(footer) == kSectorSize, "footer layout");
static_assert(offsetof(footer, features) == 8, "footer layout");
static_assert(offsetof(footer, file_format_version) == 12, "footer layout");
static_assert(offsetof(footer, data_offset) == 16, "footer layout");
static_assert(offsetof(footer, time_stamp) == 24, "footer layout");
static_assert(offsetof(footer, creator_application) == 28, "footer layout");
static_assert(offsetof(footer, creator_version) == 32, "footer layout");
static_assert(offsetof(footer, creator_host_os) == 36, "footer layout");
static_assert(offsetof(footer, original_size) == 40, "footer layout");
static_assert(offsetof(footer, current_size) == 48, "footer layout");
static_assert(offsetof(footer, disk_geometry) == 56, "footer layout");
static_assert(offsetof(footer, disk_type) == 60, "footer layout");
static_assert(offsetof(footer, checksum) == 64, "footer layout");
static_assert(offsetof(footer, unique_id) == 68, "footer layout");
static_assert(offsetof(footer, saved_state) == 84, "footer layout");
static_assert(offsetof(footer, reserved) == 85, "footer layout");

static_assert(sizeof(dynamic_header) == 40, "dynamic header layout");
static_assert(offsetof(dynamic_header, data_offset) == 8, "dynamic header layout");
static_assert(offsetof(dynamic_header, table_offset) == 16, "dynamic header layout");
static_assert(offsetof(dynamic_header, header_version) == 24, "dynamic header layout");
static_assert(offsetof(dynamic_header, max_table_entries) == 28, "dynamic header layout");
static_assert(offsetof(dynamic_header, block_size) == 32, "dynamic header layout");
static_assert(offsetof(dynamic_header, checksum) == 36, "dynamic header layout");

// The checksum the format keeps in a record of length bytes: the ones'
// complement of the sum of its bytes, the 4 bytes of the checksum field at
// checksum_offset taken as zero. A byte sum does not depend on the order of
// the bytes within a field, so the record may be in either byte order.
uint32_t checksum(const void* record, size_t length, size_t checksum_offset);

}  // namespace vhd_format

#endif  // FORMAT_VHD_RECORDS_H_
