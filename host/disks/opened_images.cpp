#include "host/disks/opened_images.h"

#include <stdexcept>
#include <utility>

opened_images::opened_images(const plugin_module& module, host& services, file_list files) {
  top_.reset(module.open_source(new file_source(std::move(files)), &services));
  if (!top_) throw std::runtime_error("the module found no image to offer");
  group_.reset(static_cast<item*>(top_->next()));
  if (!group_) throw std::runtime_error("the module answered no item");
  if (const char* name = group_->name()) group_name_ = name;
  const owned<item_enum> children(group_->children());
  if (!children) throw std::runtime_error("the module answered no disks");
  while (device* disk = static_cast<device*>(children->next())) {
    owned<device> taken(disk);
    disks_.push_back(std::move(taken));
  }
}
