#include "host/disks/disk_range_read.h"

#include <algorithm>
#include <cstring>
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

bool read_disk_range(device& disk, const std::vector<uint32_t>& units, const zeros_source& zeros,
                     uint64_t offset, uint64_t length, void* buffer, failed_read* failure) {
  uint8_t* const bytes = static_cast<uint8_t*>(buffer);
  const uint64_t end = offset + length;
  for (uint64_t at = offset; at < end;) {
    const disk_stretch skipped = zeros.next_whole_units(at, units.front(), end);
    const uint64_t read_end = std::min(end, skipped.from);
    if (at < read_end &&
        !read_disk_range(disk, units, at, read_end - at, bytes + (at - offset), failure))
      return false;
    if (skipped.from >= end) break;
    const uint64_t zeros_end = std::min(end, skipped.to);
    std::memset(bytes + (skipped.from - offset), 0, size_t(zeros_end - skipped.from));
    at = zeros_end;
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
