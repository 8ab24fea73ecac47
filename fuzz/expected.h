#ifndef FUZZ_EXPECTED_H_
#define FUZZ_EXPECTED_H_

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"

// What the plug-in must make of a fuzz case, worked out from the bytes alone
// and independently of the plug-in's code: which devices are images, and
// what each read of their disks delivers.

struct expected_image {
  size_t device;  // index among the case's devices
  uint32_t disk_type;
  uint64_t original_size;
  uint64_t table_offset;  // dynamic images only
  uint32_t block_size;    // dynamic images only
};

// The images in the order of the devices.
std::vector<expected_image> expected_images(const fuzz_input::fuzz_case& input);

// False when the read must answer false; otherwise out holds the bytes it
// must deliver, unit × count of them.
bool expected_read(const fuzz_input::device_bytes& bytes, const expected_image& image,
                   uint32_t unit, uint64_t position, uint32_t count, std::vector<uint8_t>& out);

#endif  // FUZZ_EXPECTED_H_
