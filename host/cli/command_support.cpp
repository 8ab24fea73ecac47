#include "host/cli/command_support.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/cli/command_line.h"
#include "host/input/file_device.h"
#include "host/input/image_examination.h"
#include "host/output/broken_pipe.h"
#include "host/platform/platform.h"
#include "host/platform/shown_text.h"

bool report_files(const std::vector<input_file>& inputs) {
  bool unopened = false;
  for (const input_file& input : inputs) {
    if (!input.file) {
      write_message(input.failure);
      unopened = true;
      continue;
    }
    const image_examination examined = examine_input(input);
    if (!examined.is_image()) write_message(input.path + ": not a VHD image: " + examined.reason);
  }
  return unopened;
}

bool any_image(const std::vector<input_file>& inputs) {
  for (const input_file& input : inputs)
    if (examine_input(input).is_image()) return true;
  return false;
}

std::string module_path(const command_line& arguments) {
  return arguments.module_path.empty() ? plugin_module::default_path() : arguments.module_path;
}

offered_images::offered_images(const command_line& arguments, file_list files)
    : module_(module_path(arguments)), images_(module_, services_, std::move(files)) {}

device& chosen_disk(const opened_images& images, uint32_t number) {
  if (number >= images.disk_count())
    throw usage_error("no disk " + std::to_string(number) + ": the module offers " +
                      std::to_string(images.disk_count()));
  return images.disk(number);
}

partition chosen_partition(device& disk, uint32_t disk_number, uint32_t number) {
  const partition_table table = read_partition_table(disk);
  const partition* chosen = find_partition(table, number);
  if (!chosen)
    throw usage_error("disk " + std::to_string(disk_number) + " has no partition " +
                      std::to_string(number) + " (vhdhost info lists them)");
  return *chosen;
}

const input_file* input_of_disk(device& disk, const std::vector<input_file>& inputs) {
  const read_only_file* file = which_file(disk);
  for (const input_file& input : inputs)
    if (file && input.file.get() == file) return &input;
  return nullptr;
}

void warn_if_expanded(device& disk, size_t disk_index, const std::vector<input_file>& inputs) {
  const input_file* input = input_of_disk(disk, inputs);
  if (!input) return;
  const image_examination examined = examine_input(*input);
  if (!examined.is_image()) return;
  const uint64_t current = examined.footer.current_size;
  const uint64_t read = disk.size();
  if (current <= read || read != examined.footer.original_size) return;
  write_message(input->path + ": disk " + std::to_string(disk_index) +
                ": the image says its current size is " + std::to_string(current) +
                " bytes; it is read at its original size " + std::to_string(read) + "; bytes " +
                std::to_string(read) + " to " + std::to_string(current) + " are not read");
}

void warn_of_expanded_disks(const opened_images& images, const std::vector<input_file>& inputs) {
  for (size_t index = 0; index < images.disk_count(); ++index)
    warn_if_expanded(images.disk(index), index, inputs);
}

int flushed_status(bool failed) {
  if (std::fflush(stdout) != 0) {
    if (errno == EPIPE) throw broken_pipe();
    throw std::runtime_error("cannot write standard output: " + platform::error_text(errno));
  }
  return failed ? 1 : 0;
}
