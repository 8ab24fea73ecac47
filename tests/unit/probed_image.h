#ifndef TESTS_UNIT_PROBED_IMAGE_H_
#define TESTS_UNIT_PROBED_IMAGE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/vhd/vhd_device.h"
#include "plugins/vhd/vhd_probe.h"
#include "sdk/destroyable_ptr.h"
#include "tests/fakes/call_log.h"
#include "tests/fakes/fake_device.h"
#include "tools/byte_pattern/byte_pattern.h"

// An image on a recording device, found by the probe the way the scan finds
// it, so the record and the device's 1-byte unit are what a virtual disk
// receives. The log starts empty after the probe.
struct probed_image {
  explicit probed_image(const std::vector<uint8_t>& bytes) : image("image", bytes, &log) {
    if (!vhd_probe(destroyable_ptr<device>(&image, false), record))
      ADD_FAILURE() << "the probe did not find the image";
    log.clear();
  }

  call_log log;
  fake_device image;
  vhd_record record;
};

// A virtual disk released through destroy, as the host releases it.
inline destroyable_ptr<device> open_disk(const vhd_record& record) {
  return destroyable_ptr<device>(new vhd_device(record), false);
}

inline std::string image_read(uint64_t position, uint64_t count) {
  return "image.read(" + std::to_string(position) + "," + std::to_string(count) + ")";
}

inline std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, uint64_t from,
                                  uint64_t length) {
  return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + from + length);
}

const uint8_t kUntouched = 0xA5;

struct disk_read {
  bool answer;
  std::vector<uint8_t> bytes;  // the count × unit bytes the caller asked for
};

// Reads into a buffer of exactly the asked length, prefilled with kUntouched
// and followed by guard bytes that must survive the read.
inline disk_read read_disk(device& disk, uint64_t position, uint32_t count) {
  const size_t length = size_t(uint64_t(count) * disk.get_unit_size());
  const size_t guard = 64;
  std::vector<uint8_t> buffer(length + guard, kUntouched);
  disk_read result;
  result.answer = disk.read(position, buffer.data(), count);
  EXPECT_TRUE(std::all_of(buffer.begin() + length, buffer.end(), [](uint8_t byte) {
    return byte == kUntouched;
  })) << "written past the end of the buffer";
  buffer.resize(length);
  result.bytes = buffer;
  return result;
}

#endif  // TESTS_UNIT_PROBED_IMAGE_H_
