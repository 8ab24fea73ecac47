#include "format/vhd_examine.h"

#include <cstring>

namespace vhd_format {

verdict examine(device& image, footer& footer, dynamic_header& header) {
  const uint64_t size = image.size();
  if (size < kMinimumImageSize) return verdict::too_small;
  image.set_unit_size(1);

  if (!image.read(size - sizeof footer, &footer, sizeof footer)) return verdict::footer_unreadable;
  footer.to_host_order();

  // A dynamic image repeats its footer at the start; the copies are compared
  // before anything in them is trusted.
  if (footer.disk_type == kDynamicDisk) {
    vhd_format::footer first_copy;
    if (!image.read(0, &first_copy, sizeof first_copy)) return verdict::first_copy_unreadable;
    first_copy.to_host_order();
    if (std::memcmp(&first_copy, &footer, sizeof footer) != 0) return verdict::copies_differ;
  }

  if (std::memcmp(footer.cookie, kFooterCookie, sizeof footer.cookie) != 0)
    return verdict::no_cookie;
  if (footer.file_format_version != kFileFormatVersion) return verdict::unsupported_version;
  if (!(footer.features & kRequiredFeatures)) return verdict::missing_feature;

  if (footer.disk_type == kDynamicDisk) {
    if (!image.read(footer.data_offset, &header, sizeof header)) return verdict::header_unreadable;
    header.to_host_order();
  } else if (footer.disk_type != kFixedDisk) {
    return verdict::unsupported_type;
  }
  return verdict::image;
}

}  // namespace vhd_format
