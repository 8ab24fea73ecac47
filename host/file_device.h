#ifndef HOST_FILE_DEVICE_H_
#define HOST_FILE_DEVICE_H_

#include <cstdint>
#include <memory>

#include "host/read_ahead_cache.h"
#include "host/read_only_file.h"
#include "sdk/device.h"

// A host device over one file. A read answers false for any range that
// reaches past the end of the file and never touches bytes outside it. The
// module asks for most of a dynamic image 4 or 512 bytes at a time, so small
// reads are served from memory read ahead; large ones go straight from the
// file into the caller's buffer.
class file_device final : public device {
 public:
  explicit file_device(std::shared_ptr<const read_only_file> file);

  void destroy() override;
  uint32_t operation_1(uint32_t request, void* argument) override;
  uint32_t get_unit_size() override;
  void set_unit_size(uint32_t unit_size) override;
  bool read(uint64_t position, void* buffer, uint32_t count) override;
  uint64_t size() override;

 private:
  ~file_device() {}

  const std::shared_ptr<const read_only_file> file_;
  read_ahead_cache cache_;
  uint32_t unit_size_ = 512;
};

#endif  // HOST_FILE_DEVICE_H_
