#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/command_support.h"
#include "host/cli/commands.h"
#include "host/cli/disk_map_text.h"
#include "host/input/allocation_map.h"
#include "host/input/image_examination.h"
#include "host/platform/platform.h"

// The module numbers the disks and says which file each reads; the map is
// vhdhost's own reading of that file's table, which the module's reads
// follow.
int run_map(const command_line& arguments) {
  const std::vector<input_file> inputs = open_inputs(arguments.files);
  const bool unopened = report_files(inputs);
  if (!any_image(inputs)) return 1;
  const offered_images offered(arguments, inputs, opened_files(inputs, unopened_files::skipped));
  const disk_record& disk = chosen_disk(offered.disks(), arguments.disk);
  warn_if_expanded(disk);
  const input_file* input = disk.input();
  if (!input)
    throw std::runtime_error("disk " + std::to_string(arguments.disk) +
                             ": the module does not say which file it reads");
  const image_examination& examined = input->examined;
  // qemu-img maps a fixed image as the raw file it is, holes and all, and a
  // dynamic image's allocated blocks as data whatever the file holds there.
  const file_holes holes =
      examined.footer.disk_type == vhd_format::kFixedDisk ? file_holes::found : file_holes::ignored;
  uint64_t from = 0;
  uint64_t to = UINT64_MAX;
  if (arguments.partition != 0) {
    const partition chosen = chosen_partition(disk, arguments.partition);
    from = chosen.start;
    to = chosen.start + chosen.length;
  }
  disk_map_printer printer(
      stdout, arguments.json ? disk_map_printer::form::json : disk_map_printer::form::table,
      input->path);
  walk_runs(*input->file, examined, holes, [&](const disk_run& run) {
    disk_run cut;
    if (run_within(run, from, to, cut)) printer.add(cut);
  });
  printer.finish();
  return flushed_status(unopened);
}
