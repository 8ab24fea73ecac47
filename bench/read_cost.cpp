// Reads a fixed number of chunks of one region of a virtual disk in memory,
// so that an instruction count of the module's read (under callgrind) can be
// divided by a known number of sectors. Prints that number.

#include <cstdio>
#include <cstdlib>

#include "bench/read_fixture.h"

namespace {

const int kChunks = 32;

}  // namespace

int main(int argc, char** argv) {
  read_region region;
  const unsigned long unit = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 0;
  if (argc != 3 || !parse_region(argv[1], region) || unit == 0 ||
      read_fixture::kChunkBytes % unit != 0) {
    std::fprintf(stderr, "usage: %s dynamic_allocated|dynamic_unallocated|fixed UNIT_BYTES\n",
                 argv[0]);
    return 2;
  }
  read_fixture fixture(region, uint32_t(unit));
  for (int i = 0; i < kChunks; ++i) {
    if (!fixture.read_next()) {
      std::fprintf(stderr, "%s: read failed\n", argv[0]);
      return 1;
    }
  }
  std::printf("%u\n", kChunks * read_fixture::kSectorsPerChunk);
  return 0;
}
