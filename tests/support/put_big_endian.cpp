// put_big_endian FILE OFFSET 4|8 VALUE: overwrites the 4 or 8 bytes at
// OFFSET of FILE with VALUE, big-endian, as the VHD format stores numbers,
// so that scripts can damage an image on purpose. The file keeps its size.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/big_endian.h"

namespace {

bool parse_number(const char* text, uint64_t& value) {
  try {
    size_t used = 0;
    value = std::stoull(text, &used, 0);
    return text[0] != '-' && text[used] == '\0';
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t offset = 0, width = 0, value = 0;
  if (argc != 5 || !parse_number(argv[2], offset) || !parse_number(argv[3], width) ||
      (width != 4 && width != 8) || !parse_number(argv[4], value) ||
      (width == 4 && value > UINT32_MAX)) {
    std::fprintf(stderr, "usage: put_big_endian FILE OFFSET 4|8 VALUE\n");
    return 2;
  }
  uint8_t bytes[8];
  if (width == 4)
    store_be32(bytes, uint32_t(value));
  else
    store_be64(bytes, value);
  std::fstream file(argv[1], std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(0, std::ios::end);
  if (!file || uint64_t(file.tellg()) < offset + width) {
    std::fprintf(stderr, "put_big_endian: %s has no %u bytes at %llu\n", argv[1], unsigned(width),
                 static_cast<unsigned long long>(offset));
    return 1;
  }
  file.seekp(std::streamoff(offset));
  file.write(reinterpret_cast<const char*>(bytes), std::streamsize(width));
  file.close();
  if (!file) {
    std::fprintf(stderr, "put_big_endian: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
