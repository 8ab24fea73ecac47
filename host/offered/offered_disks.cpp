/*
 * Ties each disk the module offers to the input file it reads. The constructor asks every disk for
 * its file and records the match; disk_of searches those records from file to disk.
 */
#include "host/offered/offered_disks.h"

#include <utility>

#include "host/input/file_device.h"

namespace {

// The FILE a disk reads, as the disk itself says; null when it does not.
const input_file* input_read_by(device& disk, const std::vector<input_file>& inputs) {
  const read_only_file* file = which_file(disk);
  if (!file) return nullptr;
  // The result points into the caller's vector, which must not reallocate while records hold it.
  for (const input_file& input : inputs)
    if (input.file.get() == file) return &input;
  return nullptr;
}

}  // namespace

offered_disks::offered_disks(const std::string& module_path, host& services,
                             const std::vector<input_file>& inputs, file_list files)
    : module_(module_path),
      services_(services),
      files_(std::move(files)),
      images_(module_, services_, files_) {
  for (size_t number = 0; number < images_.disk_count(); ++number) {
    device& disk = images_.disk(number);
    records_.emplace_back(new disk_record(number, disk, input_read_by(disk, inputs)));
  }
}

const disk_record* offered_disks::disk_of(const input_file& input) const {
  // Where several disks read one file, the lowest-numbered one is returned.
  for (const std::unique_ptr<const disk_record>& record : records_)
    if (record->input() && input.file && record->input()->file == input.file) return record.get();
  return nullptr;
}
