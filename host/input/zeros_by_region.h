#ifndef HOST_INPUT_ZEROS_BY_REGION_H_
#define HOST_INPUT_ZEROS_BY_REGION_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/input/allocation_map.h"
#include "host/input/image_examination.h"
#include "host/input/known_zeros.h"
#include "host/input/read_only_file.h"

// A disk's known zeros for a server that reads any part of it (the mount,
// serve): what the image's table says reads as zeros, and the holes of its
// file under the allocated runs, looked up a region of the disk at a time
// the first time a reader asks about that region, then kept. So a server
// is ready at once, holding nothing that grows with the disk but a pointer
// a region, and reads the table and asks the file system only for the
// regions its clients read, seek in or count.
//
// Safe to ask from several threads at once. A region, once looked up, is
// published whole and never changed; two threads that ask about a region
// not looked up yet may both look it up, and the first answer is kept.
// Each region is what zeros_within finds for its bytes in the map of those
// bytes alone (allocation_map's part of a disk): a region whose part of
// the table cannot be read has none, and a file that does not answer, or
// no longer has its size, has no holes in the regions looked up from then
// on.
class zeros_by_region final : public zeros_source {
 public:
  // Regions of this many bytes of the disk: where every block of a dynamic
  // image is part data, part hole, a few hundred lseek calls.
  static constexpr uint64_t kRegionBytes = uint64_t(256) << 20;
  // At most this many regions: a disk larger than that many regions of the
  // size asked for (which no writer makes, but a footer can claim) has
  // regions of a larger power of two times that size, so that what a server
  // holds at start stays within 512 KiB.
  static constexpr uint64_t kMostRegions = 65536;

  // The zeros of the disk of the image examined in file, with file's holes
  // where holes is found; none where file is null or holds no image. file
  // outlives this object. region_bytes is a non-zero multiple of every unit
  // asked about.
  zeros_by_region(const read_only_file* file, const image_examination& examined,
                  file_holes holes = file_holes::found, uint64_t region_bytes = kRegionBytes);
  ~zeros_by_region() override;
  zeros_by_region(const zeros_by_region&) = delete;
  zeros_by_region& operator=(const zeros_by_region&) = delete;

  // Looks up the regions from position's on until a stretch that starts
  // before limit is found (or limit is reached), and those the stretch
  // runs on into.
  disk_stretch next_whole_units(uint64_t position, uint32_t unit, uint64_t limit) const override;
  // Looks up the regions [from, to) touches.
  uint64_t bytes_within(uint64_t from, uint64_t to) const override;

  // How many regions have been looked up (for tests).
  size_t regions_looked_up() const;

 private:
  const known_zeros& region(size_t index) const;

  const read_only_file* const file_;
  const image_examination examined_;
  const file_holes holes_;
  const uint64_t disk_size_;
  const uint64_t region_bytes_;
  const size_t region_count_;
  // Null until the region is looked up; then the zeros found, owned here.
  const std::unique_ptr<std::atomic<const known_zeros*>[]> regions_;
};

#endif  // HOST_INPUT_ZEROS_BY_REGION_H_
