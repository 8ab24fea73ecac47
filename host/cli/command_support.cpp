#include "host/cli/command_support.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/cli/command_line.h"
#include "host/disks/plugin_module.h"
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
    const image_examination& examined = input.examined;
    if (!examined.is_image()) write_message(input.path + ": not a VHD image: " + examined.reason);
  }
  return unopened;
}

bool any_image(const std::vector<input_file>& inputs) {
  for (const input_file& input : inputs)
    if (input.examined.is_image()) return true;
  return false;
}

std::string module_path(const command_line& arguments) {
  return arguments.module_path.empty() ? plugin_module::default_path() : arguments.module_path;
}

namespace {

// The disks, where the module could make them: a disk it could not make for
// want of memory (which it says in its report) is missing, and an image it
// found none in was not looked at whole.
std::unique_ptr<const offered_disks> disks_offered(const command_line& arguments,
                                                   host_services& services,
                                                   const std::vector<input_file>& inputs,
                                                   file_list files) {
  try {
    std::unique_ptr<const offered_disks> disks(
        new offered_disks(module_path(arguments), services, inputs, std::move(files)));
    if (services.memory_ran_out()) throw std::bad_alloc();
    return disks;
  } catch (const std::runtime_error&) {
    if (services.memory_ran_out()) throw std::bad_alloc();
    throw;
  }
}

}  // namespace

offered_images::offered_images(const command_line& arguments, const std::vector<input_file>& inputs,
                               file_list files)
    : disks_(disks_offered(arguments, services_, inputs, std::move(files))) {}

const disk_record& chosen_disk(const offered_disks& disks, uint32_t number) {
  if (number >= disks.disk_count())
    throw usage_error("no disk " + std::to_string(number) + ": the module offers " +
                      std::to_string(disks.disk_count()));
  return disks.disk(number);
}

partition chosen_partition(const disk_record& disk, uint32_t number) {
  const partition* chosen = find_partition(disk.partitions(), number);
  if (!chosen)
    throw usage_error("disk " + std::to_string(disk.number()) + " has no partition " +
                      std::to_string(number) + " (vhdhost info lists them)");
  return *chosen;
}

void warn_if_expanded(const disk_record& disk) {
  const input_file* input = disk.input();
  if (!input) return;
  const image_examination& examined = input->examined;
  if (!examined.is_image()) return;
  const uint64_t current = examined.footer.current_size;
  const uint64_t read = disk.size();
  if (current <= read || read != examined.footer.original_size) return;
  write_message(input->path + ": disk " + std::to_string(disk.number()) +
                ": the image says its current size is " + std::to_string(current) +
                " bytes; it is read at its original size " + std::to_string(read) + "; bytes " +
                std::to_string(read) + " to " + std::to_string(current) + " are not read");
}

void warn_of_expanded_disks(const offered_disks& disks) {
  for (size_t index = 0; index < disks.disk_count(); ++index) warn_if_expanded(disks.disk(index));
}

int flushed_status(bool failed) {
  if (std::fflush(stdout) != 0) {
    if (errno == EPIPE) throw broken_pipe();
    throw std::runtime_error("cannot write standard output: " + platform::error_text(errno));
  }
  return failed ? 1 : 0;
}

std::vector<image_problem> image_problems(const input_file& input, const disk_record* disk) {
  std::vector<image_problem> problems = check_image(*input.file, input.examined);
  if (disk)
    for (const std::string& text : disk->partitions().problems)
      problems.push_back({"partition_table", std::nullopt, "partition table: " + text});
  return problems;
}

host_json problem_json(const image_problem& problem) {
  host_json object = {{"kind", problem.kind}, {"block", nullptr}, {"text", problem.text}};
  if (problem.block) object["block"] = *problem.block;
  return object;
}

std::vector<digest_algorithm> hashes_asked(const command_line& arguments) {
  return arguments.hashes.empty() ? std::vector<digest_algorithm>{digest_algorithm::sha256}
                                  : arguments.hashes;
}
