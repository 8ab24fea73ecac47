#ifndef PLUGINS_VHD_ITEM_IMPL_H_
#define PLUGINS_VHD_ITEM_IMPL_H_

#include <boost/shared_ptr.hpp>
#include <memory>

#include "plugins/vhd/found_images.h"
#include "sdk/host.h"
#include "sdk/item.h"
#include "sdk/item_enum.h"

// The group item: one per opened source, its children the found images.
class item_impl final : public item {
 public:
  // Takes every record out of images; they are released with the item, or at
  // once if construction fails.
  item_impl(found_image_list& images, host* services);

  void destroy() override;
  const char* name() override;
  const char* operation_2() override;
  const char* operation_3() override;
  item_enum* children() override;
  uint32_t operation_5() override;
  bool operation_6() override;
  int64_t operation_7() override;
  uint32_t operation_8() override;
  uint32_t operation_9() override;
  uint32_t operation_10() override;
  uint32_t operation_11(uint32_t value) override;
  void operation_12() override;

 private:
  ~item_impl() {}

  // Disk enumerators hold a share too, so one stays safe after the item goes.
  const boost::shared_ptr<const found_image_list> images_;
  host* const host_;
  // The item's own copy of what the host answered; null when it answered null.
  std::unique_ptr<char[]> name_;
};

// Yields one new virtual disk per found image, in scan order, then null.
// A disk that cannot be made is reported to the group item's host and
// answered as null, with the position kept, so a later call can make it.
class vhd_disk_enum final : public item_enum {
 public:
  vhd_disk_enum(const boost::shared_ptr<const found_image_list>& images, host* services);

  void destroy() override;
  void* next() override;

 private:
  ~vhd_disk_enum() {}

  const boost::shared_ptr<const found_image_list> images_;
  host* const host_;
  found_image_list::const_iterator current_;
  const found_image_list::const_iterator end_;
};

#endif  // PLUGINS_VHD_ITEM_IMPL_H_
