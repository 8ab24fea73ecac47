#include <string>
#include <vector>

#include "host/cli/commands.h"
#include "host/cli/image_info.h"
#include "host/disks/opened_images.h"
#include "host/disks/plugin_module.h"
#include "host/input/file_device.h"
#include "host/input/input_files.h"
#include "host/mount/mount_command.h"
#include "host/mount/mount_filesystem.h"
#include "host/mount/mount_messages.h"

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

}  // namespace

int run_mount(const command_line& arguments) {
  const std::vector<input_file> inputs = open_inputs(arguments.files);
  file_list files = opened_files(inputs, unopened_files::refused);
  const plugin_module module(module_path(arguments));
  mount_messages messages;
  const platform::file_times newest = newest_times(files);
  const opened_images images(module, messages, std::move(files));

  // Each disk takes the times of the file it was made from; the directory
  // and info.json the newest of all the files.
  std::vector<platform::file_times> disk_times;
  for (size_t index = 0; index < images.disk_count(); ++index) {
    const read_only_file* file = which_file(images.disk(index));
    disk_times.push_back(file ? file->times() : newest);
  }
  std::vector<mount_filesystem::text_file> texts = {{"info.json", info_json_text(inputs, &images)}};
  mount_filesystem filesystem(images, disk_times, std::move(texts), newest, messages);
  return filesystem.serve(arguments.mount_point, arguments.foreground);
}
