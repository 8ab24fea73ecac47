#include "bench/read_fixture.h"

#include <cstring>
#include <stdexcept>

#include "bench/copying_device.h"
#include "plugins/vhd/vhd_device.h"
#include "plugins/vhd/vhd_probe.h"
#include "tools/byte_pattern/byte_pattern.h"
#include "tools/image_builder/vhd_image_builder.h"

namespace {

// Two allocated blocks of 2 MiB, then two that were never written.
const uint64_t kStretchBytes = 2 * vhd_image::kDefaultBlockSize;
const uint64_t kChunksPerStretch = kStretchBytes / read_fixture::kChunkBytes;

// Pseudo-random bytes, so no block of data is mistaken for zeros by the
// builder, then as many zeros.
std::vector<uint8_t> make_disk() {
  std::vector<uint8_t> disk = patterned_disk(kStretchBytes);
  disk.resize(2 * kStretchBytes, 0);
  return disk;
}

std::vector<uint8_t> make_image(read_region region, const std::vector<uint8_t>& disk) {
  if (region == read_region::fixed) return vhd_image::build_fixed(disk).bytes;
  return vhd_image::build_dynamic(disk).bytes;
}

}  // namespace

bool parse_region(const char* text, read_region& region) {
  if (std::strcmp(text, "dynamic_allocated") == 0) {
    region = read_region::dynamic_allocated;
  } else if (std::strcmp(text, "dynamic_unallocated") == 0) {
    region = read_region::dynamic_unallocated;
  } else if (std::strcmp(text, "fixed") == 0) {
    region = read_region::fixed;
  } else {
    return false;
  }
  return true;
}

read_fixture::read_fixture(read_region region, uint32_t unit_size)
    : disk_(make_disk()),
      image_(make_image(region, disk_)),
      unit_size_(unit_size),
      first_byte_(region == read_region::dynamic_unallocated ? kStretchBytes : 0),
      buffer_(kChunkBytes) {
  vhd_record record;
  destroyable_ptr<device> image(new copying_device(image_.data(), image_.size()), false);
  if (!vhd_probe(image, record)) throw std::runtime_error("the module finds no image");
  virtual_disk_ = new vhd_device(record);
  virtual_disk_->set_unit_size(unit_size);
}

read_fixture::~read_fixture() { virtual_disk_->destroy(); }

bool read_fixture::delivers_disk() {
  next_chunk_ = 0;
  for (uint64_t chunk = 0; chunk < kChunksPerStretch; ++chunk) {
    const uint64_t at = first_byte_ + chunk * kChunkBytes;
    if (!read_next() || std::memcmp(buffer_.data(), &disk_[at], kChunkBytes) != 0) return false;
  }
  return true;
}

bool read_fixture::read_next() {
  const uint64_t at = first_byte_ + next_chunk_ * kChunkBytes;
  next_chunk_ = (next_chunk_ + 1) % kChunksPerStretch;
  return virtual_disk_->read(at / unit_size_, buffer_.data(), kChunkBytes / unit_size_);
}
