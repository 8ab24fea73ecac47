#ifndef HOST_OFFERED_OFFERED_DISKS_H_
#define HOST_OFFERED_OFFERED_DISKS_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/disks/opened_images.h"
#include "host/disks/plugin_module.h"
#include "host/input/file_source.h"
#include "host/input/input_files.h"
#include "host/offered/disk_record.h"
#include "sdk/host.h"

// What the module offers for the FILEs of one run, or of one server: the
// module loaded once, the files handed to it as one source and walked once
// (the first opening), and a record of each disk it offers. Readers on
// other threads open the source again (parallel_disks) with module(),
// services() and files(), and share the records.
class offered_disks {
 public:
  // Loads the module at module_path and hands it files, the opened ones of
  // inputs (in their order); its report lines go to services. Raises
  // std::runtime_error as plugin_module and opened_images do. inputs and
  // services must outlive this object.
  offered_disks(const std::string& module_path, host& services,
                const std::vector<input_file>& inputs, file_list files);
  offered_disks(const offered_disks&) = delete;
  offered_disks& operator=(const offered_disks&) = delete;

  const plugin_module& module() const { return module_; }
  host& services() const { return services_; }
  const file_list& files() const { return files_; }
  // The first opening, which the records' disks belong to.
  const opened_images& images() const { return images_; }

  size_t disk_count() const { return records_.size(); }
  const disk_record& disk(size_t number) const { return *records_[number]; }
  // The record of the disk read from input's file (a copy of the
  // input_file will do); null when the module offers none for it.
  const disk_record* disk_of(const input_file& input) const;

 private:
  // In this order, so that the records and the opening go before the
  // module that made them.
  const plugin_module module_;
  host& services_;
  const file_list files_;
  const opened_images images_;
  std::vector<std::unique_ptr<const disk_record>> records_;
};

#endif  // HOST_OFFERED_OFFERED_DISKS_H_
