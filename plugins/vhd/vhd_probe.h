#ifndef PLUGINS_VHD_VHD_PROBE_H_
#define PLUGINS_VHD_VHD_PROBE_H_

#include "format/vhd_records.h"
#include "sdk/destroyable_ptr.h"
#include "sdk/device.h"

// One found image. Copies share the image's device; footer and header are
// zero until the probe fills them.
struct vhd_record {
  destroyable_ptr<device> image_device;
  vhd_format::footer footer = {};
  vhd_format::dynamic_header dynamic_header = {};
};

// Answers whether device holds a fixed or dynamic image; only then is record
// written. Leaves every device of 1024 bytes or more addressed in bytes.
bool vhd_probe(destroyable_ptr<device> image, vhd_record& record);

#endif  // PLUGINS_VHD_VHD_PROBE_H_
