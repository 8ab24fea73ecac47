#ifndef BENCH_COPYING_DEVICE_H_
#define BENCH_COPYING_DEVICE_H_

#include <cstdint>

#include "sdk/device.h"

// A host device over bytes it does not own that does no more than a read
// must: check the range and copy. The module's own cost stays the bulk of
// what a benchmark sees. The bytes must outlive the device.
class copying_device final : public device {
 public:
  copying_device(const uint8_t* bytes, uint64_t size) : bytes_(bytes), size_(size) {}

  void destroy() override;
  uint32_t operation_1(uint32_t request, void* argument) override;
  uint32_t get_unit_size() override;
  void set_unit_size(uint32_t unit_size) override;
  bool read(uint64_t position, void* buffer, uint32_t count) override;
  uint64_t size() override;

 private:
  ~copying_device() {}

  const uint8_t* const bytes_;
  const uint64_t size_;
  uint32_t unit_size_ = 512;
};

#endif  // BENCH_COPYING_DEVICE_H_
