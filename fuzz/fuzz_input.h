#ifndef FUZZ_FUZZ_INPUT_H_
#define FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/sector_size.h"

// How one fuzzer input turns into what a host hands the plug-in and what it
// then does with the virtual disks. The layout, all numbers little-endian:
//
//   flags (1 byte), read count R (1 byte),
//   per device: length (4 bytes), gap exponent (1 byte),
//   R reads of 12 bytes: disk (1), unit index (1), position (8), count (2),
//   then the bytes of each device in turn.
//
// An input that ends early reads as zeros from there on, and a device takes
// at most the bytes that are left, so every input is a valid case.
namespace fuzz_input {

const uint8_t kDeviceCountMask = 0x03;   // devices: 1 + (flags & mask)
const uint8_t kReleaseTopFirst = 0x04;   // top enumerator gone before any read
const uint8_t kReleaseItemFirst = 0x08;  // group item gone before any read
const uint8_t kSecondChildren = 0x10;    // a second disk enumerator: two disks per image
const uint8_t kNullHost = 0x20;          // open without host services

// A read position counts back from the end of the disk.
const uint8_t kFromEnd = 0x80;

// The units reads are made in, chosen by index modulo their number: the
// usual ones, odd ones that cut sectors, none at all, and one so large
// that every read in it asks for nothing.
const uint32_t kUnits[] = {1,    512,   4096, 3,           511,  513, 520,  1000,
                           2048, 65536, 0,    0x80000000u, 4095, 7,   1536, 12};
const size_t kUnitCount = sizeof kUnits / sizeof kUnits[0];

// A device of length + gap bytes: its bytes, with gap zero bytes inserted in
// front of the last 512 of them, so a footer stays last while the device
// grows as far as 2^63 bytes.
struct device_bytes {
  std::vector<uint8_t> bytes;
  uint64_t gap = 0;

  uint64_t size() const { return bytes.size() + gap; }
  uint64_t gap_start() const { return bytes.size() < kSectorSize ? 0 : bytes.size() - kSectorSize; }
  // Copies length bytes at position, which the caller keeps within size.
  void copy(uint64_t position, uint64_t length, uint8_t* out) const;
};

struct read_step {
  uint8_t disk = 0;  // kFromEnd, and the disk's index modulo the disk count
  uint8_t unit_index = 0;
  uint64_t position = 0;  // reduced to the disk's size by the harness
  uint16_t count = 0;
};

struct fuzz_case {
  uint8_t flags = 0;
  std::vector<device_bytes> devices;
  std::vector<read_step> reads;
};

fuzz_case parse(const uint8_t* data, size_t size);

// The input that parses back into the case; for the seed corpus. Gaps are
// written as exponents, so each must be 0 or a power of two.
std::vector<uint8_t> encode(const fuzz_case& input);

}  // namespace fuzz_input

#endif  // FUZZ_FUZZ_INPUT_H_
