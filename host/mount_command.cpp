#include "host/mount_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/file_source.h"
#include "host/mount_filesystem.h"
#include "host/mount_messages.h"
#include "host/opened_images.h"
#include "host/plugin_module.h"

namespace {

bool later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The last time any of the files changed.
struct timespec newest_change(const std::vector<std::string>& paths) {
  struct timespec newest = {0, 0};
  for (const std::string& path : paths) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
      throw std::runtime_error(path + ": " + std::strerror(errno));
    if (later(status.st_mtim, newest)) newest = status.st_mtim;
  }
  return newest;
}

}  // namespace

int run_mount(const command_line& arguments) {
  file_list files;
  for (const std::string& path : arguments.files)
    files.push_back(std::make_shared<read_only_file>(path));
  const struct timespec times = newest_change(arguments.files);
  const plugin_module module(arguments.module_path.empty() ? plugin_module::default_path()
                                                           : arguments.module_path);
  mount_messages messages;
  const opened_images images(module, messages, std::move(files));
  mount_filesystem filesystem(images, {}, times, messages);
  return filesystem.serve(arguments.mount_point, arguments.foreground);
}
