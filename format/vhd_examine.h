#ifndef FORMAT_VHD_EXAMINE_H_
#define FORMAT_VHD_EXAMINE_H_

#include "format/vhd_records.h"
#include "sdk/device.h"

namespace vhd_format {

// What a device holds, as the probe decides it: an image, or the first test
// that it fails.
enum class verdict {
  image,
  too_small,              // below 1024 bytes
  footer_unreadable,      // the last 512 bytes cannot be read
  first_copy_unreadable,  // disk type 3, and the first 512 bytes cannot be read
  copies_differ,          // disk type 3, and the first 512 bytes are not the footer
  no_cookie,              // the footer does not begin with "conectix"
  unsupported_version,    // file_format_version is not 0x00010000
  missing_feature,        // features lacks bit 0x00000002
  unsupported_type,       // disk type neither 2 nor 3
  header_unreadable,      // the dynamic header at data_offset cannot be read
};

// Reads the image's records from image and tests them, in this order: the
// size, the footer in the last 512 bytes, for disk type 3 its copy in the
// first 512 bytes, the footer's cookie, version, features and disk type,
// then for disk type 3 the dynamic header at data_offset. At most three
// reads, together at most 1064 bytes; nothing is allocated. Every device of
// 1024 bytes or more is left addressed in bytes. footer holds what was read
// (converted) once the footer could be read, header once it could be read;
// so the caller can say more about a device that is no image.
verdict examine(device& image, footer& footer, dynamic_header& header);

}  // namespace vhd_format

#endif  // FORMAT_VHD_EXAMINE_H_
