#include "host/commands.h"

#include <cstdio>
#include <memory>
#include <string>

#include "host/disk_copier.h"
#include "host/file_device.h"
#include "host/file_source.h"
#include "host/host_services.h"
#include "host/image_examination.h"
#include "host/image_info.h"
#include "host/input_files.h"
#include "host/opened_images.h"
#include "host/output_file.h"
#include "host/plugin_module.h"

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

// One line on standard error for each FILE that cannot be opened and, when
// reasons is true, for each that holds no image, in the order of the files.
// Answers whether some FILE could not be opened.
bool report_files(const std::vector<input_file>& inputs, bool reasons) {
  bool unopened = false;
  for (const input_file& input : inputs) {
    if (!input.file) {
      std::fprintf(stderr, "vhdhost: %s\n", input.failure.c_str());
      unopened = true;
    } else if (reasons) {
      const image_examination examined = examine_input(input);
      if (!examined.is_image())
        std::fprintf(stderr, "vhdhost: %s: not a VHD image: %s\n", input.path.c_str(),
                     examined.reason.c_str());
    }
  }
  return unopened;
}

}  // namespace

int run_list(const command_line& arguments) {
  const std::vector<input_file> inputs = open_inputs(arguments.files);
  const bool unopened = report_files(inputs, true);
  file_list files = opened_files(inputs);
  if (files.empty()) return 1;
  const plugin_module module(module_path(arguments));
  host_services services;
  const opened_images images(module, services, std::move(files));
  std::printf("%s\n", images.group_name().c_str());
  for (size_t index = 0; index < images.disk_count(); ++index) {
    device& disk = images.disk(index);
    std::printf("disk %zu: %llu bytes", index, static_cast<unsigned long long>(disk.size()));
    if (const read_only_file* file = which_file(disk)) std::printf("  %s", file->path().c_str());
    std::printf("\n");
  }
  if (std::fflush(stdout) != 0) return 1;
  return unopened ? 1 : 0;
}

// Describes every FILE; the module gives each image its disk number and
// size. A source without images is not the module's to describe, so it is
// loaded only when some FILE is an image.
int run_info(const command_line& arguments) {
  const std::vector<input_file> inputs = open_inputs(arguments.files);
  const bool unopened = report_files(inputs, false);
  bool any_image = false;
  for (const input_file& input : inputs) any_image = any_image || examine_input(input).is_image();
  std::unique_ptr<plugin_module> module;
  host_services services;
  std::unique_ptr<opened_images> images;
  if (any_image) {
    module.reset(new plugin_module(module_path(arguments)));
    images.reset(new opened_images(*module, services, opened_files(inputs)));
  }
  const std::string text =
      arguments.json ? info_json_text(inputs, images.get()) : info_text(inputs, images.get());
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) != 0) return 1;
  return unopened ? 1 : 0;
}

int run_cat(const command_line& arguments) {
  file_list files = open_files(arguments.files);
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

  const std::unique_ptr<output_file> out(
      arguments.output.empty() ? new output_file() : new output_file(arguments.output));
  disk_copier copier(disk, arguments.disk, arguments.unit, arguments.chunk, *out);
  copier.copy(arguments.offset, arguments.offset + length);
  out->commit();
  return 0;
}
