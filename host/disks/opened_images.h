#ifndef HOST_DISKS_OPENED_IMAGES_H_
#define HOST_DISKS_OPENED_IMAGES_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/disks/plugin_module.h"
#include "host/input/file_source.h"
#include "sdk/destroyable_ptr.h"
#include "sdk/device.h"
#include "sdk/host.h"
#include "sdk/item.h"
#include "sdk/item_enum.h"

// What the module offers for one source of files: the group item and its
// virtual disks, walked the way a host application walks its tree. Every
// object the module answered is destroyed with this one, disks first.
class opened_images {
 public:
  // Raises std::runtime_error when the module answers null at any step; the
  // module has then written its own report line through services.
  opened_images(const plugin_module& module, host& services, file_list files);

  // The group item's name as the host shows it; empty when the module gave
  // none.
  const std::string& group_name() const { return group_name_; }
  size_t disk_count() const { return disks_.size(); }
  device& disk(size_t index) const { return *disks_[index]; }

 private:
  template <class T>
  using owned = std::unique_ptr<T, delete_destroyable>;

  // Declared in the order of creation, so they are destroyed in reverse.
  owned<item_enum> top_;
  owned<item> group_;
  std::string group_name_;
  std::vector<owned<device>> disks_;
};

#endif  // HOST_DISKS_OPENED_IMAGES_H_
