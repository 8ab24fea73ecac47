#ifndef HOST_OUTPUT_DISK_COPIER_H_
#define HOST_OUTPUT_DISK_COPIER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/disks/disk_range_read.h"
#include "host/input/known_zeros.h"
#include "host/output/digest_pipeline.h"
#include "host/output/progress_bar.h"
#include "host/output/write_behind_queue.h"
#include "host/platform/aligned_buffer.h"
#include "sdk/device.h"

// Copies a byte range of a virtual disk to an output, reading at most a chunk
// of units per call, in the reads plan_range gives for the unit asked for
// (the mount reads by the same plan): where the range allows in that unit,
// the pieces at either end in 512-byte units and then single bytes. Whole
// units of a read that lie in zeros known beforehand are not asked for: the
// output is told to write zeros there.
class disk_copier {
 public:
  // A progress bar is shown on a terminal unless show_progress is false.
  // With zero_unreadable, a read that fails is tried again sector by
  // sector, and each 512-byte sector of the disk that still cannot be read
  // is written as zeros.
  disk_copier(device& disk, size_t disk_index, uint32_t unit, uint32_t chunk,
              write_behind_queue& out, bool show_progress = true, bool zero_unreadable = false);
  // The output and the digests may still hold buffers of a copy that failed:
  // they are taken back before they go.
  ~disk_copier();

  // Every buffer written is also handed to digests, which must outlive the
  // copier.
  void hash_with(digest_pipeline& digests);

  // Raises std::runtime_error naming the disk and the byte position of the
  // first read that fails, unless unreadable bytes are written as zeros.
  void copy(uint64_t from, uint64_t to, const known_zeros& zeros = known_zeros());

  // The ranges written as zeros, in order, neighbours joined.
  const std::vector<failed_read>& unreadable() const { return unreadable_; }

 private:
  void copy_whole_units(uint64_t from, uint64_t to, uint32_t unit, const known_zeros& zeros);
  void hash_zeros(uint64_t length);
  void read_whole_units(uint64_t from, uint64_t to, uint32_t unit);
  void salvage(uint64_t from, size_t bytes, uint8_t* into);
  void flush();

  device& disk_;
  const size_t disk_index_;
  const uint32_t chunk_;
  write_behind_queue& out_;
  digest_pipeline* digests_ = nullptr;
  // Made for the first zeros hashed that were not read.
  std::unique_ptr<aligned_buffer> zeros_;
  const bool show_progress_;
  const bool zero_unreadable_;
  std::vector<failed_read> unreadable_;
  uint64_t unreadable_bytes_ = 0;
  // The unit asked for, then each smaller unit that may fit the ends.
  const std::vector<uint32_t> units_;
  uint32_t current_unit_ = 0;
  // Several chunks are gathered before a write, so that small chunks do not
  // cost a system call each. The buffers take turns: one is read into while
  // the others wait to be written or are being written.
  const size_t capacity_;
  std::vector<std::unique_ptr<aligned_buffer>> buffers_;
  size_t reading_ = 0;
  size_t filled_ = 0;
  uint64_t copied_ = 0;
  std::unique_ptr<progress_bar> progress_;
};

#endif  // HOST_OUTPUT_DISK_COPIER_H_
