#include "host/serve/served_disks.h"

#include <stdexcept>
#include <utility>

#include "format/vhd_constants.h"
#include "host/disks/disk_range_read.h"
#include "host/disks/range_plan.h"
#include "host/input/file_device.h"
#include "host/input/image_examination.h"
#include "host/input/input_files.h"

// The allocation map of the served file that file is, if it can be read.
std::shared_ptr<const allocation_map> served_disks::map_of(const read_only_file* file) const {
  for (const std::shared_ptr<const read_only_file>& served : files_) {
    if (served.get() != file) continue;
    const input_file input = input_of(served);
    try {
      return std::make_shared<const allocation_map>(*served, examine_input(input));
    } catch (const std::runtime_error&) {
      // Without a map the disk is all data: reads still say what fails.
      return nullptr;
    }
  }
  return nullptr;
}

served_disks::served_disks(const std::string& module_path, file_list files, host& services)
    : module_(module_path), files_(std::move(files)), services_(services) {
  // The opening is destroyed before the lock is let go.
  const std::lock_guard<std::mutex> lock(module_lock_);
  const opened_images first(module_, services_, files_);
  for (size_t index = 0; index < first.disk_count(); ++index) {
    device& disk = first.disk(index);
    const read_only_file* file = which_file(disk);
    disks_.push_back({disk.size(), file ? file->path() : std::string(), map_of(file)});
  }
}

disk_reader::disk_reader(served_disks& disks, size_t disk_index)
    : disk_index_(disk_index),
      units_(read_units_for(uint32_t(vhd_format::kSectorSize))),
      zeros_(disks.disks()[disk_index].map ? unwritten_blocks(*disks.disks()[disk_index].map)
                                           : known_zeros()),
      readers_(disks.module_, disks.services_, disks.files_, disks.module_lock_,
               disks.disks().size()) {}

bool disk_reader::read(uint64_t offset, uint32_t length, void* buffer, std::string* failure) {
  const parallel_disks::loan opening = readers_.borrow();
  device& disk = opening.disk(disk_index_);
  failed_read stopped;
  const bool done = read_disk_range(disk, units_, zeros_, offset, length, buffer, &stopped);
  // The disk tells what failed until it is read again.
  if (!done) *failure = failed_read_message(disk, disk_index_, stopped);
  return done;
}
