#ifndef TESTS_SUPPORT_BIG_ENDIAN_H_
#define TESTS_SUPPORT_BIG_ENDIAN_H_

// Big-endian loads and stores of the VHD format's numbers, byte by byte so
// that no alignment or host byte order is assumed. Plain C, for the C hosts
// that drive vhd.dll as another compiler's program does, and for the fuzz
// oracle. A copy of format/coding.h's on purpose: those check the
// module's reading of the format, so they share none of its code.
// Everything else takes byte order from format/.

#include <stdint.h>

static inline void store_be32(uint8_t* at, uint32_t value) {
  for (int i = 3; i >= 0; --i, value >>= 8) at[i] = (uint8_t)value;
}

static inline void store_be64(uint8_t* at, uint64_t value) {
  store_be32(at, (uint32_t)(value >> 32));
  store_be32(at + 4, (uint32_t)value);
}

static inline uint32_t load_be32(const uint8_t* at) {
  return (uint32_t)at[0] << 24 | (uint32_t)at[1] << 16 | (uint32_t)at[2] << 8 | at[3];
}

static inline uint64_t load_be64(const uint8_t* at) {
  return (uint64_t)load_be32(at) << 32 | load_be32(at + 4);
}

#endif  // TESTS_SUPPORT_BIG_ENDIAN_H_
