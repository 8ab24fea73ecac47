#ifndef HOST_REPORT_REPORT_PASS_H_
#define HOST_REPORT_REPORT_PASS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/input/read_only_file.h"
#include "host/output/digests.h"
#include "host/output/progress_bar.h"
#include "host/partitions/partition_table.h"
#include "host/report/hidden_data.h"
#include "host/report/image_layout.h"
#include "sdk/device.h"

// What one read of an image file finds: the file's digests, its disk's and
// each partition's, and the bytes the disk does not show.

struct byte_range {
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct partition_digests {
  partition part;
  // In the order of the algorithms asked for.
  std::vector<std::string> digests;
};

struct image_pass_result {
  uint64_t file_size = 0;
  std::vector<std::string> file_digests;
  // Empty when the FILE offers no disk.
  std::vector<std::string> disk_digests;
  std::vector<partition_digests> partitions;
  // The ranges listed of each kind, and how much there is of each.
  std::vector<hidden_range> hidden;
  hidden_tally hidden_tallies[kHiddenKinds];
  // Bytes that could not be read, hashed as zeros (--on-error=zero only).
  std::vector<byte_range> unreadable_file;
  std::vector<byte_range> unreadable_disk;
  // Whether the disk was assembled from the one read of the file, or read
  // again through the module after it.
  bool disk_from_file_read = false;
};

struct image_pass_request {
  const read_only_file* file = nullptr;
  image_layout layout;
  // The disk the module offers for the file, or null; disk_index is its
  // number.
  device* disk = nullptr;
  size_t disk_index = 0;
  // Those to hash; each lies within the disk.
  std::vector<partition> partitions;
  // Disk areas to look for bytes that are not zero: outside every partition
  // and the table's own sectors. In order, apart.
  std::vector<byte_range> outside_partitions;
  std::vector<digest_algorithm> algorithms;
  // Unreadable sectors as zeros, listed, instead of a failure.
  bool zero_unreadable = false;
  bool show_progress = false;
};

// Reads the file from its first byte to its last, and the disk through the
// module after it only where the layout keeps the disk out of file order.
// Raises std::runtime_error naming the file and the place when a read fails
// and zero_unreadable is not set.
image_pass_result run_image_pass(const image_pass_request& request);

// The disk areas outside the partitions and the table's own places, within
// [0, disk_size); nothing for a disk without a table.
std::vector<byte_range> areas_outside(const partition_table& table, uint64_t disk_size);

#endif  // HOST_REPORT_REPORT_PASS_H_
