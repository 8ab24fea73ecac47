#ifndef HOST_INPUT_KNOWN_ZEROS_H_
#define HOST_INPUT_KNOWN_ZEROS_H_

#include <cstdint>
#include <vector>

#include "host/input/allocation_map.h"
#include "host/input/image_examination.h"
#include "host/input/input_files.h"
#include "host/input/read_only_file.h"

// A stretch [from, to) of a virtual disk's bytes.
struct disk_stretch {
  uint64_t from;
  uint64_t to;
};

// What a reader of a virtual disk asks of its known zeros, whether they
// were found all at once (known_zeros) or are looked up a region at a time
// when first asked about (zeros_by_region).
class zeros_source {
 public:
  virtual ~zeros_source() = default;

  // The first stretch of whole units of unit bytes, counted from byte 0,
  // that lies inside known zeros, ends after position and starts before
  // limit, cut to start no earlier than position (but not cut at limit);
  // a reader of whole units skips just those. {UINT64_MAX, UINT64_MAX}
  // when there is none. A reader that looks no further than limit says so,
  // so that zeros past it need not be looked up.
  virtual disk_stretch next_whole_units(uint64_t position, uint32_t unit, uint64_t limit) const = 0;
  // How many bytes of [from, to) are known zeros.
  virtual uint64_t bytes_within(uint64_t from, uint64_t to) const = 0;
};

// Stretches of a virtual disk that read as zeros, known without asking the
// module: the blocks a dynamic image's allocation map says were never
// written, and the holes of the image's file where it holds the disk's
// bytes (a fixed image's data, an allocated block's). A reader skips them,
// so that a copy costs what is stored rather than the disk's size.
class known_zeros final : public zeros_source {
 public:
  known_zeros() {}
  // The stretches in order, none empty, none overlapping.
  explicit known_zeros(std::vector<disk_stretch> stretches);

  bool empty() const { return stretches_.empty(); }
  const std::vector<disk_stretch>& stretches() const { return stretches_; }

  // As zeros_source's, looking as far as the stretches go.
  disk_stretch next_whole_units(uint64_t position, uint32_t unit) const;
  disk_stretch next_whole_units(uint64_t position, uint32_t unit, uint64_t limit) const override;
  uint64_t bytes_within(uint64_t from, uint64_t to) const override;

 private:
  std::vector<disk_stretch> stretches_;
};

// The runs of an image's allocation map that plainly read as zeros: a
// dynamic image's blocks with an entry of 0xFFFFFFFF that lies in the table
// and in the file, where the block size is one the module reads by (a
// non-zero multiple of 512), and the holes of the file under a fixed
// image's data or an allocated block's. The module reads them as zeros.
// Nothing where the table cannot be read: anything odd is left for the
// module to read.
known_zeros unwritten_blocks(const read_only_file& file, const image_examination& examined);
// The same from a map already made.
known_zeros unwritten_blocks(const allocation_map& map);

// The stretches of the bytes [from, to) of map's disk that read as zeros,
// cut to them and neighbours joined: the runs map says do, and, where file
// is given, the holes of file under map's runs in the file, looked up for
// those bytes alone, so that a read of part of a large disk costs that part
// (map is then best made with file_holes::ignored). Holes are looked up for
// a stretch of the file at a time: where writers place blocks one after
// another, a stretch of blocks written in full costs one system call. A
// file that does not answer, or whose size is not the one it was opened
// with, has no holes.
known_zeros zeros_within(const allocation_map& map, const read_only_file* file, uint64_t from,
                         uint64_t to);

// The same for the FILE a virtual disk is read from; nothing for a disk
// that comes from no FILE (null).
known_zeros unwritten_blocks_of(const input_file* input);

#endif  // HOST_INPUT_KNOWN_ZEROS_H_
