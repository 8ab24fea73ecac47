#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/command_support.h"
#include "host/cli/image_info.h"
#include "host/cli/mount_command.h"
#include "host/disks/parallel_disks.h"
#include "host/input/input_files.h"
#include "host/mount/mount_filesystem.h"
#include "host/mount/mount_messages.h"
#include "host/offered/offered_disks.h"

namespace {

const platform::file_time& later(const platform::file_time& a, const platform::file_time& b) {
  return a < b ? b : a;
}

// Each time the latest of that time among the files.
platform::file_times newest_times(const file_list& files) {
  platform::file_times newest;
  for (const auto& file : files) {
    const platform::file_times& times = file->times();
    newest = {later(newest.access, times.access), later(newest.modification, times.modification),
              later(newest.change, times.change)};
  }
  return newest;
}

// A folder on another device than its parent, or its own parent, is the
// root of a mounted file system: mounting over it would hide that mount,
// and unmounting one of the two by name would be a guess.
void refuse_mount_point_in_use(const std::string& mount_point) {
  platform::file_status point;
  platform::file_status parent;
  // What cannot be looked at, FUSE names when it tries.
  if (!platform::status_of(mount_point, point) || !point.has_identity ||
      !platform::status_of(mount_point + "/..", parent) || !parent.has_identity)
    return;
  if (point.identity.volume != parent.identity.volume || point.identity == parent.identity)
    throw std::runtime_error(mount_point +
                             " is already a mount point; unmount it first (fusermount3 -u " +
                             mount_point + ")");
}

}  // namespace

int run_mount(const command_line& arguments) {
  const std::vector<input_file> inputs = open_inputs(arguments.files);
  if (report_files(inputs) || !any_image(inputs)) return 1;
  refuse_mount_point_in_use(arguments.mount_point);
  file_list files = opened_files(inputs, unopened_files::refused);
  mount_messages messages;
  const platform::file_times newest = newest_times(files);
  const offered_disks disks(module_path(arguments), messages, inputs, std::move(files));
  warn_of_expanded_disks(disks);
  parallel_disks readers(disks.module(), messages, disks.files(), disks.images());
  std::vector<mount_filesystem::text_file> texts = {{"info.json", info_json_text(inputs, &disks)}};
  mount_filesystem filesystem(disks, std::move(texts), newest, messages, readers);
  return filesystem.serve(arguments.mount_point, arguments.foreground);
}
