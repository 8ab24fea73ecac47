#ifndef HOST_INPUT_FILE_DEVICE_H_
#define HOST_INPUT_FILE_DEVICE_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "format/vhd_constants.h"
#include "host/input/read_ahead_cache.h"
#include "host/input/read_only_file.h"
#include "sdk/device.h"

// vhdhost's own request through operation 1, which a virtual disk passes on
// unchanged to its image's device: a file device names itself by storing its
// file (whose path is the name the user gave) in the const read_only_file*
// that the argument points to, and answers kFileRequestAnswered. Any other
// request is answered with 0 and changes nothing.
const uint32_t kWhichFileRequest = 0x76686631;  // "vhf1"
const uint32_t kFileRequestAnswered = 1;
// The same way, a file device answers kLastFailureRequest when its latest
// read failed, storing where and why in the file_read_failure that the
// argument points to.
const uint32_t kLastFailureRequest = 0x76686632;  // "vhf2"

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
  uint32_t unit_size_ = vhd_format::kSectorSize;
  // The failure of the latest read, if it failed.
  std::optional<file_read_failure> last_failure_;
};

// The file that a device, or a virtual disk made from one, reads; null when
// it does not answer the request.
const read_only_file* which_file(device& disk);
// Why the latest read of the device, or of the device a virtual disk is
// made from, failed; nothing when it did not fail or the device does not
// say.
std::optional<file_read_failure> last_read_failure(device& disk);

#endif  // HOST_INPUT_FILE_DEVICE_H_
