#include "host/serve/served_disks.h"

#include "format/vhd_constants.h"
#include "host/disks/disk_range_read.h"
#include "host/disks/range_plan.h"

served_disks::served_disks(const std::string& module_path, const std::vector<std::string>& paths,
                           host& services)
    : inputs_(open_inputs(paths)),
      disks_(module_path, services, inputs_, opened_files(inputs_, unopened_files::refused)) {
  // The known zeros made now, once for every client, empty: the table is
  // read and the FILE's holes looked up under each region when a client
  // first reads it or asks for its extents.
  for (size_t index = 0; index < disks_.disk_count(); ++index) disks_.disk(index).zeros();
}

disk_reader::disk_reader(served_disks& disks, size_t disk_index)
    : disk_index_(disk_index),
      units_(read_units_for(uint32_t(vhd_format::kSectorSize))),
      zeros_(disks.disk(disk_index).zeros()),
      readers_(disks.disks_.module(), disks.disks_.services(), disks.disks_.files(),
               disks.module_lock_, disks.disk_count()) {}

bool disk_reader::read(uint64_t offset, uint32_t length, void* buffer, std::string* failure) {
  const parallel_disks::loan opening = readers_.borrow();
  device& disk = opening.disk(disk_index_);
  failed_read stopped;
  const bool done = read_disk_range(disk, units_, zeros_, offset, length, buffer, &stopped);
  // The disk tells what failed until it is read again.
  if (!done) *failure = failed_read_message(disk, disk_index_, stopped);
  return done;
}
