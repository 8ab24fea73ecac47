#include "host/mount/mount_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/command_support.h"
#include "host/cli/commands.h"
#include "host/cli/image_info.h"
#include "host/disks/opened_images.h"
#include "host/disks/plugin_module.h"
#include "host/input/allocation_map.h"
#include "host/input/image_examination.h"
#include "host/input/input_files.h"
#include "host/mount/mount_filesystem.h"
#include "host/mount/mount_messages.h"

namespace {

typedef mount_filesystem::file_times file_times;

file_times times_of(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0)
    throw std::runtime_error(path + ": " + std::strerror(errno));
  return {status.st_atim, status.st_mtim, status.st_ctim};
}

const struct timespec& later(const struct timespec& a, const struct timespec& b) {
  if (a.tv_sec != b.tv_sec) return a.tv_sec > b.tv_sec ? a : b;
  return a.tv_nsec > b.tv_nsec ? a : b;
}

// Each time the latest of that time among the files.
file_times newest_times(const std::vector<input_file>& inputs) {
  file_times newest = {{0, 0}, {0, 0}, {0, 0}};
  for (const input_file& input : inputs) {
    const file_times times = times_of(input.path);
    newest = {later(newest.access, times.access), later(newest.modification, times.modification),
              later(newest.change, times.change)};
  }
  return newest;
}

// A folder on another device than its parent is the root of a mounted file
// system: mounting over it would hide that mount, and unmounting one of the
// two by name would be a guess.
void refuse_mount_point_in_use(const std::string& mount_point) {
  struct stat point;
  struct stat parent;
  if (stat(mount_point.c_str(), &point) != 0 || stat((mount_point + "/..").c_str(), &parent) != 0)
    return;  // FUSE names what is wrong with it
  if (point.st_dev != parent.st_dev || point.st_ino == parent.st_ino)
    throw std::runtime_error(mount_point +
                             " is already a mount point; unmount it first (fusermount3 -u " +
                             mount_point + ")");
}

}  // namespace

int run_mount(const command_line& arguments) {
  const std::vector<input_file> inputs = open_inputs(arguments.files);
  if (report_files(inputs) || !any_image(inputs)) return 1;
  refuse_mount_point_in_use(arguments.mount_point);
  const plugin_module module(module_path(arguments));
  mount_messages messages;
  const opened_images images(module, messages, opened_files(inputs));

  // Each disk takes the times of the file it was made from; the directory
  // and info.json the newest of all the files.
  const file_times newest = newest_times(inputs);
  std::vector<file_times> disk_times;
  std::vector<uint64_t> disk_stored_bytes;
  for (size_t index = 0; index < images.disk_count(); ++index) {
    device& disk = images.disk(index);
    const input_file* input = input_of_disk(disk, inputs);
    disk_times.push_back(input ? times_of(input->path) : newest);
    disk_stored_bytes.push_back(
        input ? allocation_map(*input->file, examine_input(*input)).stored_bytes() : disk.size());
  }
  std::vector<mount_filesystem::text_file> texts = {{"info.json", info_json_text(inputs, &images)}};
  mount_filesystem filesystem(images, disk_times, disk_stored_bytes, std::move(texts), newest,
                              messages);
  return filesystem.serve(arguments.mount_point, arguments.foreground);
}
