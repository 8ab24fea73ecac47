#ifndef PLUGINS_VHD_VHD_DEVICE_H_
#define PLUGINS_VHD_VHD_DEVICE_H_

#include <cstdint>

#include "format/vhd_constants.h"
#include "plugins/vhd/vhd_probe.h"
#include "sdk/device.h"

// The virtual disk of one found image. Every virtual disk of an image shares
// the image's device, which stays addressed in bytes: each disk turns its own
// unit into byte positions, so a unit set on one disk never changes what
// another reads.
class vhd_device final : public device {
 public:
  explicit vhd_device(const vhd_record& record)
      : record_(record), unit_size_(vhd_format::kSectorSize) {}

  void destroy() override;
  uint32_t operation_1(uint32_t request, void* argument) override;
  uint32_t get_unit_size() override;
  void set_unit_size(uint32_t unit_size) override;
  bool read(uint64_t position, void* buffer, uint32_t count) override;
  uint64_t size() override;

 private:
  ~vhd_device() {}

  bool read_fixed(uint64_t position, unsigned char* buffer, uint32_t count);
  bool read_dynamic(uint64_t position, unsigned char* buffer, uint32_t count);

  const vhd_record record_;
  uint32_t unit_size_;
};

#endif  // PLUGINS_VHD_VHD_DEVICE_H_
