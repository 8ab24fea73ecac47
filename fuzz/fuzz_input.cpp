#include "fuzz/fuzz_input.h"

#include <algorithm>
#include <cstring>

namespace fuzz_input {
namespace {

class reader {
 public:
  reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint64_t number(int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t(byte()) << (8 * i);
    return value;
  }

  std::vector<uint8_t> bytes(uint64_t wanted) {
    const size_t taken = size_t(std::min<uint64_t>(wanted, size_ - at_));
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + taken);
    at_ += taken;
    return out;
  }

 private:
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

  const uint8_t* const data_;
  const size_t size_;
  size_t at_ = 0;
};

void put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

}  // namespace

void device_bytes::copy(uint64_t position, uint64_t length, uint8_t* out) const {
  const uint64_t split = gap_start();
  while (length > 0) {
    uint64_t piece = length;
    if (position < split) {
      piece = std::min(piece, split - position);
      std::memcpy(out, &bytes[position], size_t(piece));
    } else if (position < split + gap) {
      piece = std::min(piece, split + gap - position);
      std::memset(out, 0, size_t(piece));
    } else {
      std::memcpy(out, &bytes[position - gap], size_t(piece));
    }
    position += piece;
    out += piece;
    length -= piece;
  }
}

fuzz_case parse(const uint8_t* data, size_t size) {
  reader in(data, size);
  fuzz_case input;
  input.flags = uint8_t(in.number(1));
  const size_t read_count = size_t(in.number(1));
  input.devices.resize(1 + (input.flags & kDeviceCountMask));
  std::vector<uint64_t> lengths;
  for (device_bytes& device : input.devices) {
    lengths.push_back(in.number(4));
    const unsigned exponent = unsigned(in.number(1));
    device.gap = exponent ? uint64_t(1) << (exponent % 64) : 0;
  }
  input.reads.resize(read_count);
  for (read_step& step : input.reads) {
    step.disk = uint8_t(in.number(1));
    step.unit_index = uint8_t(in.number(1));
    step.position = in.number(8);
    step.count = uint16_t(in.number(2));
  }
  for (size_t i = 0; i < input.devices.size(); ++i) input.devices[i].bytes = in.bytes(lengths[i]);
  return input;
}

std::vector<uint8_t> encode(const fuzz_case& input) {
  std::vector<uint8_t> out;
  put(out, (input.flags & ~kDeviceCountMask) | (input.devices.size() - 1), 1);
  put(out, input.reads.size(), 1);
  for (const device_bytes& device : input.devices) {
    put(out, device.bytes.size(), 4);
    unsigned exponent = 0;
    if (device.gap) {
      while ((uint64_t(1) << exponent) != device.gap) ++exponent;
      if (exponent == 0) exponent = 64;
    }
    put(out, exponent, 1);
  }
  for (const read_step& step : input.reads) {
    put(out, step.disk, 1);
    put(out, step.unit_index, 1);
    put(out, step.position, 8);
    put(out, step.count, 2);
  }
  for (const device_bytes& device : input.devices)
    out.insert(out.end(), device.bytes.begin(), device.bytes.end());
  return out;
}

}  // namespace fuzz_input
