#ifndef HOST_SERVE_SERVED_DISKS_H_
#define HOST_SERVE_SERVED_DISKS_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/disks/parallel_disks.h"
#include "host/input/input_files.h"
#include "host/input/known_zeros.h"
#include "host/offered/disk_record.h"
#include "host/offered/offered_disks.h"
#include "sdk/host.h"

// The virtual disks of one source, served to many clients at once. The
// server holds one record of each disk, made when it starts (its size, its
// FILE, its known zeros, which read the table and look the FILE's holes up
// as clients ask about each region of the disk), which every client shares; a client owns only its
// openings of the source (the module's objects and their file devices' read-ahead). The module must
// not be opening two sources at the same time, so every opening is made and destroyed under one
// lock; a disk of one opening is read without any lock while others are read.
class served_disks {
 public:
  // Opens and examines the files, loads the module and opens the source
  // once, to learn its disks. Raises std::runtime_error naming the first
  // file that cannot be opened, and as plugin_module and opened_images do.
  // services must outlive this object.
  served_disks(const std::string& module_path, const std::vector<std::string>& paths,
               host& services);
  served_disks(const served_disks&) = delete;
  served_disks& operator=(const served_disks&) = delete;

  size_t disk_count() const { return disks_.disk_count(); }
  const disk_record& disk(size_t index) const { return disks_.disk(index); }

 private:
  friend class disk_reader;

  const std::vector<input_file> inputs_;
  std::mutex module_lock_;
  const offered_disks disks_;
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
  const zeros_source& zeros() const { return zeros_; }

 private:
  const size_t disk_index_;
  // In sectors, as cat reads with --unit 512 and as the mount reads.
  const std::vector<uint32_t> units_;
  // The disk's, shared with every other client: zeroed rather than read.
  const zeros_source& zeros_;
  parallel_disks readers_;
};

#endif  // HOST_SERVE_SERVED_DISKS_H_
