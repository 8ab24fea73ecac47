#ifndef HOST_CLI_COMMAND_SUPPORT_H_
#define HOST_CLI_COMMAND_SUPPORT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/cli/command_line.h"
#include "host/cli/host_json.h"
#include "host/disks/host_services.h"
#include "host/input/image_check.h"
#include "host/input/input_files.h"
#include "host/offered/disk_record.h"
#include "host/offered/offered_disks.h"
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

// The module --module names (or the one the program finds), handed files
// (the opened ones of inputs) as one source, and a record of each disk it
// offers; its report lines go to standard error. Every command reads its
// disks from here. inputs must outlive this object.
class offered_images {
 public:
  offered_images(const command_line& arguments, const std::vector<input_file>& inputs,
                 file_list files);
  const offered_disks& disks() const { return *disks_; }

 private:
  // Before the disks, which report to it.
  host_services services_;
  const std::unique_ptr<const offered_disks> disks_;
};

// The disk --disk names; raises usage_error when the module offers fewer.
const disk_record& chosen_disk(const offered_disks& disks, uint32_t number);

// The partition numbered number of disk (--partition); raises usage_error
// when its table has none of that number.
partition chosen_partition(const disk_record& disk, uint32_t number);

// One line on standard error for a disk read at its footer's Original
// Size while the footer's Current Size is larger (the module reads the
// Original Size, as libvhdi does): "vhdhost: FILE: disk N: the image says
// its current size is C bytes; it is read at its original size O; bytes O
// to C are not read". Nothing for any other disk.
void warn_if_expanded(const disk_record& disk);
// The same for every disk the module offers.
void warn_of_expanded_disks(const offered_disks& disks);

// The answer once a command's text is out: the reader of a pipe that has
// gone ends the program quietly; any other failure is told.
int flushed_status(bool failed);

// What check finds wrong with an image FILE: its records' problems, then
// those of the partition table of disk, the disk the module offers for it
// (none where null), read through the module as info reads it.
std::vector<image_problem> image_problems(const input_file& input, const disk_record* disk);
// A problem as check --json and report --json give it: kind, block, text.
host_json problem_json(const image_problem& problem);

// The digests --hash asks for, or sha256 where it asks for none.
std::vector<digest_algorithm> hashes_asked(const command_line& arguments);

#endif  // HOST_CLI_COMMAND_SUPPORT_H_
