#ifndef BENCH_PREAD_DEVICE_H_
#define BENCH_PREAD_DEVICE_H_

#include <cstdint>
#include <string>

#include "sdk/device.h"

// A host device as plain as a host's can be: each read is one pread of the
// file, nothing is cached or read ahead, and every call is counted. Under it
// the module's read pattern is what the host pays for.
class pread_device final : public device {
 public:
  // Raises std::runtime_error naming the file when it cannot be opened.
  explicit pread_device(const std::string& path);

  void destroy() override;
  uint32_t operation_1(uint32_t request, void* argument) override;
  uint32_t get_unit_size() override;
  void set_unit_size(uint32_t unit_size) override;
  bool read(uint64_t position, void* buffer, uint32_t count) override;
  uint64_t size() override;

  uint64_t reads() const { return reads_; }

 private:
  ~pread_device();

  int descriptor_;
  uint64_t size_;
  uint32_t unit_size_ = 512;
  uint64_t reads_ = 0;
};

#endif  // BENCH_PREAD_DEVICE_H_
