#ifndef HOST_CLI_COMMAND_SUPPORT_H_
#define HOST_CLI_COMMAND_SUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/cli/command_line.h"
#include "host/disks/host_services.h"
#include "host/disks/opened_images.h"
#include "host/disks/plugin_module.h"
#include "host/input/input_files.h"
#include "host/partitions/partition_table.h"

// What every command does with its FILEs before its work, and how it ends.

// One line on standard error for each FILE that cannot be opened and each
// that holds no image, in the order of the files. Answers whether some FILE
// could not be opened.
bool report_files(const std::vector<input_file>& inputs);

// Whether some FILE holds an image; where none does the module is not
// loaded, and the reasons are all the user is told.
bool any_image(const std::vector<input_file>& inputs);

// The module --module names, or else the one the program finds by itself.
std::string module_path(const command_line& arguments);

// The module --module names (or the one the program finds), handed the
// files as one source, and what it offers; its report lines go to standard
// error. The members go in reverse order: the images before the module that
// made them.
class offered_images {
 public:
  offered_images(const command_line& arguments, file_list files);
  const opened_images& images() const { return images_; }

 private:
  const plugin_module module_;
  host_services services_;
  const opened_images images_;
};

// The disk --disk names; raises usage_error when the module offers fewer.
device& chosen_disk(const opened_images& images, uint32_t number);

// The partition numbered number of disk (--partition), which is disk
// disk_number; raises usage_error when its table has none of that number.
partition chosen_partition(device& disk, uint32_t disk_number, uint32_t number);

// The FILE a disk of images reads; null when the module does not say.
const input_file* input_of_disk(device& disk, const std::vector<input_file>& inputs);

// One line on standard error for a disk read at its footer's Original
// Size while the footer's Current Size is larger (the module reads the
// Original Size, as libvhdi does): "vhdhost: FILE: disk N: the image says
// its current size is C bytes; it is read at its original size O; bytes O
// to C are not read". Nothing for any other disk.
void warn_if_expanded(device& disk, size_t disk_index, const std::vector<input_file>& inputs);
// The same for every disk images offers.
void warn_of_expanded_disks(const opened_images& images, const std::vector<input_file>& inputs);

// The answer once a command's text is out: the reader of a pipe that has
// gone ends the program quietly; any other failure is told.
int flushed_status(bool failed);

#endif  // HOST_CLI_COMMAND_SUPPORT_H_
