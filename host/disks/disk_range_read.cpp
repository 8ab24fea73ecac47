#include "host/disks/disk_range_read.h"

#include <algorithm>
#include <optional>

#include "host/input/file_device.h"

namespace {

const uint32_t kSectorSize = 512;

bool read_units(device& disk, uint64_t from, uint64_t to, uint32_t unit, uint8_t* buffer,
                failed_read* failure) {
  if (from == to) return true;
  disk.set_unit_size(unit);
  if (disk.read(from / unit, buffer, uint32_t((to - from) / unit))) return true;
  failure->byte = from;
  failure->bytes = to - from;
  return false;
}

}  // namespace

bool read_disk_range(device& disk, uint64_t offset, uint64_t length, void* buffer,
                     failed_read* failure) {
  const uint64_t to = offset + length;
  const uint64_t head_end = std::min(to, (offset + kSectorSize - 1) / kSectorSize * kSectorSize);
  const uint64_t middle_end = std::max(head_end, to / kSectorSize * kSectorSize);
  uint8_t* const bytes = static_cast<uint8_t*>(buffer);
  return read_units(disk, offset, head_end, 1, bytes, failure) &&
         read_units(disk, head_end, middle_end, kSectorSize, bytes + (head_end - offset),
                    failure) &&
         read_units(disk, middle_end, to, 1, bytes + (middle_end - offset), failure);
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
