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
    const input_file input{served->path(), served, std::string()};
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
  std::unique_ptr<opened_images> first = open_again();
  for (size_t index = 0; index < first->disk_count(); ++index) {
    device& disk = first->disk(index);
    const read_only_file* file = which_file(disk);
    disks_.push_back({disk.size(), file ? file->path() : std::string(), map_of(file)});
  }
  close(std::move(first));
}

std::unique_ptr<opened_images> served_disks::open_again() {
  std::lock_guard<std::mutex> lock(module_lock_);
  std::unique_ptr<opened_images> opening(new opened_images(module_, services_, files_));
  // The files do not change while they are served, so every opening offers
  // the same disks; one that did not would read another disk's bytes.
  if (!disks_.empty() && opening->disk_count() != disks_.size())
    throw std::runtime_error("the module offers " + std::to_string(opening->disk_count()) +
                             " disks now, " + std::to_string(disks_.size()) + " before");
  return opening;
}

void served_disks::close(std::unique_ptr<opened_images> opening) {
  std::lock_guard<std::mutex> lock(module_lock_);
  opening.reset();
}

disk_reader::disk_reader(served_disks& disks, size_t disk_index)
    : disks_(disks),
      disk_index_(disk_index),
      units_(read_units_for(uint32_t(vhd_format::kSectorSize))) {}

disk_reader::~disk_reader() {
  for (std::unique_ptr<opened_images>& opening : idle_) disks_.close(std::move(opening));
}

bool disk_reader::read(uint64_t offset, uint32_t length, void* buffer, std::string* failure) {
  std::unique_ptr<opened_images> opening = take();
  device& disk = opening->disk(disk_index_);
  failed_read stopped;
  bool done = false;
  try {
    done = read_disk_range(disk, units_, offset, length, buffer, &stopped);
    // The disk tells what failed until it is read again.
    if (!done) *failure = failed_read_message(disk, disk_index_, stopped);
  } catch (...) {
    give_back(std::move(opening));
    throw;
  }
  give_back(std::move(opening));
  return done;
}

std::unique_ptr<opened_images> disk_reader::take() {
  {
    std::lock_guard<std::mutex> lock(idle_lock_);
    if (!idle_.empty()) {
      std::unique_ptr<opened_images> opening = std::move(idle_.back());
      idle_.pop_back();
      return opening;
    }
  }
  return disks_.open_again();
}

void disk_reader::give_back(std::unique_ptr<opened_images> opening) {
  std::lock_guard<std::mutex> lock(idle_lock_);
  idle_.push_back(std::move(opening));
}
