#ifndef PLUGINS_VHD_FOUND_IMAGES_H_
#define PLUGINS_VHD_FOUND_IMAGES_H_

#include <list>

#include "plugins/vhd/vhd_probe.h"

// The images of one source, in the order its enumerator yielded the devices.
// Records move between holders by splicing, never by copying.
typedef std::list<vhd_record> found_image_list;

#endif  // PLUGINS_VHD_FOUND_IMAGES_H_
