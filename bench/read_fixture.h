#ifndef BENCH_READ_FIXTURE_H_
#define BENCH_READ_FIXTURE_H_

#include <cstdint>
#include <vector>

#include "format/vhd_constants.h"
#include "sdk/device.h"

// What a read covers: sectors of allocated or of never-allocated blocks of a
// dynamic image, or sectors of a fixed image.
enum class read_region { dynamic_allocated, dynamic_unallocated, fixed };

// Answers the region named by text ("dynamic_allocated", ...), or false.
bool parse_region(const char* text, read_region& region);

// A virtual disk of the module over an image held in memory, read the way
// the host reads a whole disk: one chunk per call, the next chunk each time,
// round a stretch of 4 MiB that lies wholly in the region.
class read_fixture {
 public:
  static const uint32_t kChunkBytes = 1 << 20;
  static const uint32_t kSectorsPerChunk = kChunkBytes / vhd_format::kSectorSize;

  read_fixture(read_region region, uint32_t unit_size);
  ~read_fixture();

  read_fixture(const read_fixture&) = delete;
  read_fixture& operator=(const read_fixture&) = delete;

  // Reads the whole stretch once and answers whether every byte is the
  // disk's; the timed reads then need not look at what they deliver.
  bool delivers_disk();

  // Answers false when the module's read did.
  bool read_next();

  const uint8_t* buffer() const { return buffer_.data(); }

 private:
  const std::vector<uint8_t> disk_;
  const std::vector<uint8_t> image_;
  device* virtual_disk_;
  const uint32_t unit_size_;
  const uint64_t first_byte_;
  uint64_t next_chunk_ = 0;
  std::vector<uint8_t> buffer_;
};

#endif  // BENCH_READ_FIXTURE_H_
