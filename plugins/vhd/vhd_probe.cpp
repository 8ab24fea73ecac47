#include "plugins/vhd/vhd_probe.h"

#include "format/vhd_examine.h"

bool vhd_probe(destroyable_ptr<device> image, vhd_record& record) {
  vhd_format::footer footer;
  vhd_format::dynamic_header header;
  if (vhd_format::examine(*image, footer, header) != vhd_format::verdict::image) return false;
  // All reads come before the first write, so a device that is no image
  // leaves the record as it was.
  if (footer.disk_type == vhd_format::kDynamicDisk) record.dynamic_header = header;
  record.footer = footer;
  record.image_device = image;
  return true;
}
