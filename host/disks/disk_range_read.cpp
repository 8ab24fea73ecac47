#include "host/disks/disk_range_read.h"

#include <optional>

#include "host/input/file_device.h"

bool read_disk_range(device& disk, const std::vector<uint32_t>& units, uint64_t offset,
                     uint64_t length, void* buffer, failed_read* failure) {
  uint8_t* const bytes = static_cast<uint8_t*>(buffer);
  for (const planned_read& read : plan_range(offset, offset + length, units)) {
    disk.set_unit_size(read.unit);
    if (!disk.read(read.from / read.unit, bytes + (read.from - offset),
                   uint32_t((read.to - read.from) / read.unit))) {
      failure->byte = read.from;
      failure->bytes = read.to - read.from;
      return false;
    }
  }
  return true;
}

std::string failed_read_message(device& disk, size_t disk_index, const failed_read& failure) {
  const read_only_file* file = which_file(disk);
  const std::optional<file_read_failure> in_file = last_read_failure(disk);
  std::string message = file ? file->path() + ": " : "";
  message += "reading disk " + std::to_string(disk_index) + " failed at byte " +
             std::to_string(failure.byte);
  if (file && in_file) return message + ": " + file->failure_text(*in_file);
  return message + " (" + std::to_string(failure.bytes) + " bytes asked for)";
}
