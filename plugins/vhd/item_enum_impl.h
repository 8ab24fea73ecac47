#ifndef PLUGINS_VHD_ITEM_ENUM_IMPL_H_
#define PLUGINS_VHD_ITEM_ENUM_IMPL_H_

#include "plugins/vhd/found_images.h"
#include "sdk/destroyable_ptr.h"
#include "sdk/host.h"
#include "sdk/item_enum.h"
#include "sdk/source.h"

// What open answers: it scans the source for images when it is built and
// yields the group item of those images once.
class item_enum_impl final : public item_enum {
 public:
  // Fails when the source holds no image; the source is released on every
  // way out of a failed construction.
  item_enum_impl(const destroyable_ptr<source>& images_source, host* services);

  void destroy() override;
  void* next() override;

 private:
  ~item_enum_impl() {}

  // Members go in reverse order: the found images before the source.
  const destroyable_ptr<source> source_;
  host* const host_;
  found_image_list found_images_;
};

#endif  // PLUGINS_VHD_ITEM_ENUM_IMPL_H_
