#ifndef TESTS_UNIT_UNBACKED_DEVICE_H_
#define TESTS_UNIT_UNBACKED_DEVICE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/device.h"

// An image device of the largest size whose reads are recorded and answered
// without touching the buffer, so reads of several GiB can be watched. Only
// 4-byte reads, a dynamic image's table entries, are answered: with zeros,
// an entry naming image sector 0.
class unbacked_device : public device {
 public:
  struct read_call {
    uint64_t position;
    uintptr_t buffer;
    uint32_t count;
  };

  void destroy() override {}
  uint32_t operation_1(uint32_t, void*) override { return 0; }
  uint32_t get_unit_size() override { return 1; }
  void set_unit_size(uint32_t) override { ADD_FAILURE() << "the image's unit was changed"; }
  bool read(uint64_t position, void* buffer, uint32_t count) override {
    if (count == 4) std::memset(buffer, 0, 4);
    reads.push_back({position, reinterpret_cast<uintptr_t>(buffer), count});
    return int(reads.size()) != failing_read;
  }
  uint64_t size() override { return ~0ull; }

  std::vector<read_call> reads;
  int failing_read = 0;  // counting from 1; 0: none
};

#endif  // TESTS_UNIT_UNBACKED_DEVICE_H_
