#ifndef HOST_SERVE_SERVED_DISKS_H_
#define HOST_SERVE_SERVED_DISKS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/disks/opened_images.h"
#include "host/disks/parallel_disks.h"
#include "host/disks/plugin_module.h"
#include "host/input/allocation_map.h"
#include "host/input/file_source.h"
#include "host/input/known_zeros.h"
#include "sdk/host.h"

// The virtual disks of one source, served to many readers at once. The
// module must not be opening two sources at the same time, so every opening
// is made and destroyed under one lock. Each opening has file devices of its
// own (sharing only the files, which are read at positions), so a disk of
// one opening is read without any lock while others are read.
class served_disks {
 public:
  struct disk_facts {
    uint64_t size;
    // The file the disk is read from, or empty when it does not say.
    std::string file;
    // Where its bytes come from, as vhdhost map reads the file's table;
    // null when the disk does not say its file or the table cannot be read.
    std::shared_ptr<const allocation_map> map;
  };

  // Loads the module and opens the source once, to learn its disks. Raises
  // std::runtime_error as plugin_module and opened_images do. services
  // must outlive this object.
  served_disks(const std::string& module_path, file_list files, host& services);
  served_disks(const served_disks&) = delete;
  served_disks& operator=(const served_disks&) = delete;

  const std::vector<disk_facts>& disks() const { return disks_; }

 private:
  friend class disk_reader;

  std::shared_ptr<const allocation_map> map_of(const read_only_file* file) const;

  const plugin_module module_;
  const file_list files_;
  host& services_;
  std::mutex module_lock_;
  std::vector<disk_facts> disks_;
};

// One client's reads of one disk. Reads may come on several threads at once:
// each borrows an opening of the client's own that no other read is using.
class disk_reader {
 public:
  disk_reader(served_disks& disks, size_t disk_index);
  disk_reader(const disk_reader&) = delete;
  disk_reader& operator=(const disk_reader&) = delete;

  // Places length bytes from offset (within the disk) in buffer. Answers
  // false, and why in failure, when the disk cannot be read there. Raises
  // std::runtime_error when no new opening can be made.
  bool read(uint64_t offset, uint32_t length, void* buffer, std::string* failure);

  // The disk's bytes that read is sure to answer with zeros.
  const known_zeros& zeros() const { return zeros_; }

 private:
  const size_t disk_index_;
  // In sectors, as cat reads with --unit 512 and as the mount reads.
  const std::vector<uint32_t> units_;
  // Never-written blocks, zeroed rather than read.
  const known_zeros zeros_;
  parallel_disks readers_;
};

#endif  // HOST_SERVE_SERVED_DISKS_H_
