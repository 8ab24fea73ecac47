#include "host/commands.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "host/disk_copier.h"
#include "host/file_source.h"
#include "host/host_services.h"
#include "host/opened_images.h"
#include "host/plugin_module.h"
#include "host/sparse_writer.h"
#include "host/write_behind_queue.h"

namespace {

// Every file is opened before the module is loaded, so that a missing file
// is named before the module sees any.
file_list open_files(const std::vector<std::string>& paths) {
  file_list files;
  for (const std::string& path : paths) files.push_back(std::make_shared<read_only_file>(path));
  return files;
}

std::string module_path(const command_line& arguments) {
  return arguments.module_path.empty() ? plugin_module::default_path() : arguments.module_path;
}

// Writing a disk over one of the images it is read from would destroy it,
// whatever name leads to the file.
void refuse_output_among_inputs(const sparse_writer& out, const file_list& files,
                                const std::string& output_name) {
  const platform::file_identity* replaced = out.replaced_file();
  if (!replaced) return;
  for (const auto& file : files)
    if (file->identity() && *file->identity() == *replaced)
      throw usage_error("the output " + output_name + " is the input " + file->path());
}

}  // namespace

int run_list(const command_line& arguments) {
  file_list files = open_files(arguments.files);
  const plugin_module module(module_path(arguments));
  host_services services;
  const opened_images images(module, services, std::move(files));
  std::printf("%s\n", images.group_name().c_str());
  for (size_t index = 0; index < images.disk_count(); ++index)
    std::printf("disk %zu: %llu bytes\n", index,
                static_cast<unsigned long long>(images.disk(index).size()));
  if (std::fflush(stdout) == 0) return 0;
  if (errno == EPIPE) throw broken_pipe();
  return 1;
}

int run_cat(const command_line& arguments) {
  file_list files = open_files(arguments.files);
  const std::unique_ptr<sparse_writer> file(
      arguments.output.empty() ? new sparse_writer() : new sparse_writer(arguments.output));
  refuse_output_among_inputs(*file, files,
                             arguments.output.empty() ? "(standard output)" : arguments.output);

  const plugin_module module(module_path(arguments));
  host_services services;
  const opened_images images(module, services, std::move(files));
  if (arguments.disk >= images.disk_count())
    throw usage_error("no disk " + std::to_string(arguments.disk) + ": the module offers " +
                      std::to_string(images.disk_count()));
  device& disk = images.disk(arguments.disk);
  const uint64_t size = disk.size();
  if (arguments.offset > size)
    throw usage_error("--offset " + std::to_string(arguments.offset) +
                      " lies past the end of disk " + std::to_string(arguments.disk) + " (" +
                      std::to_string(size) + " bytes)");
  const uint64_t length = arguments.length_given ? arguments.length : size - arguments.offset;
  if (length > size - arguments.offset)
    throw usage_error("--offset and --length reach past the end of disk " +
                      std::to_string(arguments.disk) + " (" + std::to_string(size) + " bytes)");

  write_behind_queue out(*file);
  disk_copier copier(disk, arguments.disk, arguments.unit, arguments.chunk, out,
                     arguments.show_progress);
  copier.copy(arguments.offset, arguments.offset + length);
  out.commit();
  return 0;
}
