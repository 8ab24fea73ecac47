#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/command_support.h"
#include "host/cli/commands.h"
#include "host/cli/disk_map_text.h"
#include "host/disks/opened_images.h"
#include "host/input/allocation_map.h"
#include "host/platform/platform.h"
#include "host/platform/shown_text.h"

// The module numbers the disks and says which file each reads; the map is
// vhdhost's own reading of that file's table, which the module's reads
// follow.
int run_map(const command_line& arguments) {
  const std::vector<input_file> inputs = open_inputs(arguments.files);
  const bool unopened = report_files(inputs);
  if (!any_image(inputs)) return 1;
  const offered_images offered(arguments, opened_files(inputs, unopened_files::skipped));
  const opened_images& images = offered.images();
  device& disk = chosen_disk(images, arguments.disk);
  warn_if_expanded(disk, arguments.disk, inputs);
  const input_file* input = input_of_disk(disk, inputs);
  if (!input)
    throw std::runtime_error("disk " + std::to_string(arguments.disk) +
                             ": the module does not say which file it reads");
  const allocation_map map(*input->file, examine_input(*input));
  std::vector<disk_run> runs = map.runs();
  if (arguments.partition != 0) {
    const partition chosen = chosen_partition(disk, arguments.disk, arguments.partition);
    runs = runs_within(runs, chosen.start, chosen.start + chosen.length);
  }
  if (arguments.json) {
    platform::write_text(stdout, disk_map_json(runs));
  } else {
    write_shown_lines(stdout, disk_map_table(runs, input->path));
  }
  return flushed_status(unopened);
}
