#ifndef FORMAT_CODING_H_
#define FORMAT_CODING_H_

#include <cstdint>
#include <cstring>

// Byte order, in one place. A VHD image stores every number big-endian; the
// partition tables read through a disk (MBR, GPT) store theirs
// little-endian. These load and store one byte at a time, so that no
// alignment or host byte order is assumed. (The C hosts and the fuzz oracle
// keep a copy of their own in tests/support on purpose: they check this
// code, so they do not share it.)
namespace vhd_format {

inline uint32_t load_be32(const uint8_t* at) {
  return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

inline uint64_t load_be64(const uint8_t* at) {
  return uint64_t(load_be32(at)) << 32 | load_be32(at + 4);
}

inline void store_be32(uint8_t* at, uint32_t value) {
  for (int i = 3; i >= 0; --i, value >>= 8) at[i] = uint8_t(value);
}

inline void store_be64(uint8_t* at, uint64_t value) {
  store_be32(at, uint32_t(value >> 32));
  store_be32(at + 4, uint32_t(value));
}

inline uint16_t load_le16(const uint8_t* at) { return uint16_t(at[0] | at[1] << 8); }

inline uint32_t load_le32(const uint8_t* at) {
  return load_le16(at) | uint32_t(load_le16(at + 2)) << 16;
}

inline uint64_t load_le64(const uint8_t* at) {
  return load_le32(at) | uint64_t(load_le32(at + 4)) << 32;
}

inline void store_le16(uint8_t* at, uint16_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}

inline void store_le32(uint8_t* at, uint32_t value) {
  store_le16(at, uint16_t(value));
  store_le16(at + 2, uint16_t(value >> 16));
}

inline void store_le64(uint8_t* at, uint64_t value) {
  store_le32(at, uint32_t(value));
  store_le32(at + 4, uint32_t(value >> 32));
}

// A big-endian field held as the file's bytes, brought to host order in
// place (on the x86 the module runs on, its bytes reversed). The conversion
// is its own inverse: applied to a host-order field it gives back the
// file's order.
inline void reverse_bytes(uint32_t& field) {
  uint8_t bytes[sizeof field];
  std::memcpy(bytes, &field, sizeof field);
  field = load_be32(bytes);
}

inline void reverse_bytes(uint64_t& field) {
  uint8_t bytes[sizeof field];
  std::memcpy(bytes, &field, sizeof field);
  field = load_be64(bytes);
}

}  // namespace vhd_format

#endif  // FORMAT_CODING_H_
