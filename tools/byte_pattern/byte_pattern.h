#ifndef TOOLS_BYTE_PATTERN_BYTE_PATTERN_H_
#define TOOLS_BYTE_PATTERN_BYTE_PATTERN_H_

// Pseudo-random bytes, the same for the same seed on every run and every
// machine: each 8-byte word is splitmix64's mix of its number, so no two
// sectors of a pattern are alike, no sector is all zeros, and a byte read
// from the wrong place never passes for the right one. A seed picks another
// stream, so that the disks of one test tell each other apart. Plain C, for
// the C hosts too; C++ adds patterned_disk.

#include <stddef.h>
#include <stdint.h>

static inline uint64_t pattern_word(uint64_t word, uint64_t seed) {
  uint64_t mixed = word + (seed << 40) + 0x9E3779B97F4A7C15ull;
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
  return mixed ^ (mixed >> 31);
}

// Byte at of the pattern: byte at % 8 of word at / 8, the lowest first.
static inline uint8_t pattern_byte(uint64_t at, uint64_t seed) {
  return (uint8_t)(pattern_word(at / 8, seed) >> (8 * (at % 8)));
}

// Bytes [0, size) of the pattern.
static inline void fill_pattern(uint8_t* bytes, size_t size, uint64_t seed) {
  for (size_t at = 0; at < size; ++at) bytes[at] = pattern_byte(at, seed);
}

#ifdef __cplusplus
#include <vector>

inline std::vector<uint8_t> patterned_disk(size_t size, uint64_t seed = 0) {
  std::vector<uint8_t> bytes(size);
  fill_pattern(bytes.data(), size, seed);
  return bytes;
}
#endif

#endif  // TOOLS_BYTE_PATTERN_BYTE_PATTERN_H_
