#ifndef HOST_REPORT_HIDDEN_DATA_H_
#define HOST_REPORT_HIDDEN_DATA_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bytes an image holds that its virtual disk, or the disk's partitions, do
// not show. Only bytes that are not zero count: the padding writers leave
// between records and blocks is zeros, and so is a block's unused tail.
enum class hidden_kind {
  // Bytes of the file no record or block refers to: between or after the
  // blocks, before the table, a block no table entry points at.
  unreferenced,
  // Sectors of an allocated block whose bitmap bit is clear: a reader that
  // honours the bitmap, as libvhdi does, shows zeros there; the module
  // reads the bytes.
  bitmap_clear,
  // Bytes of the disk between its original size, which the module reads up
  // to, and the larger current size the image gives.
  past_original_size,
  // Disk space outside every partition and outside the partition table's own
  // sectors.
  outside_partitions,
};

// "unreferenced", "bitmap_clear", "past_original_size", "outside_partitions":
// the names scripts read.
const char* hidden_kind_name(hidden_kind kind);
// One sentence: what the kind means, for a person.
const char* hidden_kind_meaning(hidden_kind kind);

struct hidden_range {
  hidden_kind kind = hidden_kind::unreferenced;
  uint64_t length = 0;
  // Where the bytes lie in the image file; not for disk bytes read through
  // the module.
  bool in_file = false;
  uint64_t file_offset = 0;
  // Where they lie on the disk, where they have a place there.
  bool on_disk = false;
  uint64_t disk_offset = 0;
  // The dynamic block they belong to, where they belong to one.
  bool in_block = false;
  uint64_t block = 0;
};

const size_t kHiddenKinds = 4;

// How much of one kind there is, listed or not.
struct hidden_tally {
  uint64_t ranges = 0;
  uint64_t bytes = 0;
};

// Collects non-zero sectors into ranges: a sector that continues the range
// of its kind being grown, in the file and on the disk alike, extends it.
// Of each kind the first kListed ranges are kept, and all are counted, so
// that an image of scattered data cannot make the list outgrow memory.
class hidden_ranges {
 public:
  static constexpr size_t kListed = 10000;

  void add(const hidden_range& sector);
  // Adds each non-zero 512-byte sector (the last one may be shorter) of the
  // length bytes at data, which lie at where in the file and on the disk.
  void add_nonzero(hidden_kind kind, const uint8_t* data, uint64_t length,
                   const hidden_range& where);
  // Ends the ranges being grown; then the lists and tallies are whole.
  void finish();
  // The ranges kept, by kind, then by place.
  std::vector<hidden_range> listed() const;
  const hidden_tally& tally(hidden_kind kind) const { return tallies_[size_t(kind)]; }

 private:
  void close(size_t kind);

  std::vector<hidden_range> listed_;
  bool growing_[kHiddenKinds] = {};
  hidden_range grown_[kHiddenKinds];
  hidden_tally tallies_[kHiddenKinds];
};

// Whether the length bytes at data are all zero.
bool all_zero(const uint8_t* data, size_t length);

#endif  // HOST_REPORT_HIDDEN_DATA_H_
