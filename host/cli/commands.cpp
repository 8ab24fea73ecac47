#include "host/cli/commands.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/cli/command_support.h"
#include "host/cli/image_info.h"
#include "host/input/file_device.h"
#include "host/input/file_source.h"
#include "host/input/image_examination.h"
#include "host/input/input_files.h"
#include "host/input/known_zeros.h"
#include "host/output/broken_pipe.h"
#include "host/output/digest_pipeline.h"
#include "host/output/digests.h"
#include "host/output/disk_copier.h"
#include "host/output/output_file.h"
#include "host/output/write_behind_queue.h"
#include "host/partitions/partition_table.h"
#include "host/platform/platform.h"
#include "host/platform/shown_text.h"

namespace {

// Writing a disk over one of the images it is read from would destroy it,
// whatever name leads to the file.
void refuse_output_among_inputs(const output_file& out, const file_list& files,
                                const std::string& output_name) {
  const platform::file_identity* replaced = out.replaced_file();
  if (!replaced) return;
  for (const auto& file : files)
    if (file->identity() && replaced->may_be(*file->identity()))
      throw usage_error("the output " + output_name + " is the input " + file->path());
}

// An existing file written in place (no new file could replace it) is
// incomplete if the copy stops: the user is told before it starts.
void warn_if_in_place(const output_file& out, const std::string& output_name) {
  if (out.in_place_reason().empty()) return;
  write_message(output_name + ": written in place (" + out.in_place_reason() +
                "): an interrupted copy leaves it incomplete");
}

// "IMG: disk N bytes A-B unreadable, written as zeros", for each range a
// salvaging cat lost.
std::string lost_range_line(const read_only_file* source, uint32_t disk, const failed_read& lost) {
  return (source ? source->path() + ": " : std::string()) + "disk " + std::to_string(disk) +
         " bytes " + std::to_string(lost.byte) + "-" + std::to_string(lost.byte + lost.bytes - 1) +
         " unreadable, written as zeros";
}

}  // namespace

int run_list(const command_line& arguments) {
  const std::vector<input_file> inputs = open_inputs(arguments.files);
  const bool unopened = report_files(inputs);
  if (!any_image(inputs)) return 1;
  const offered_images offered(arguments, inputs, opened_files(inputs, unopened_files::skipped));
  const offered_disks& disks = offered.disks();
  warn_of_expanded_disks(disks);
  std::vector<std::string> lines = {disks.images().group_name()};
  for (size_t index = 0; index < disks.disk_count(); ++index) {
    const disk_record& disk = disks.disk(index);
    std::string line =
        "disk " + std::to_string(index) + ": " + std::to_string(disk.size()) + " bytes";
    if (disk.input()) line += "  " + disk.input()->path;
    lines.push_back(line);
  }
  write_shown_lines(stdout, lines);
  return flushed_status(unopened);
}

// Describes every FILE, once some FILE is an image; the module gives each
// image its disk number and size.
int run_info(const command_line& arguments) {
  const std::vector<input_file> inputs = open_inputs(arguments.files);
  const bool unopened = report_files(inputs);
  if (!any_image(inputs)) return 1;
  const offered_images offered(arguments, inputs, opened_files(inputs, unopened_files::skipped));
  if (arguments.json) {
    platform::write_text(stdout, info_json_text(inputs, &offered.disks()));
  } else {
    write_shown_lines(stdout, info_lines(inputs, &offered.disks()));
  }
  return flushed_status(unopened);
}

int run_cat(const command_line& arguments) {
  // A disk's bytes would make a terminal show anything its escapes say.
  if (arguments.output.empty() && !arguments.output_named_standard &&
      platform::standard_output_is_terminal())
    throw usage_error(
        "standard output is a terminal: cat writes a disk's bytes to -o OUT, or to the "
        "terminal with -o -");
  // Only cat has something to clean up after an interrupt; mount leaves the
  // signals to libfuse, which takes them only where nobody has.
  platform::handle_interrupts();
  // Every file is opened before the module is loaded, so that a missing file
  // is named before the module sees any.
  const std::vector<input_file> inputs = open_inputs(arguments.files);
  if (report_files(inputs) || !any_image(inputs)) return 1;
  file_list files = opened_files(inputs, unopened_files::refused);
  const std::unique_ptr<output_file> file(
      arguments.output.empty() ? new output_file() : new output_file(arguments.output));
  const std::string out_name = arguments.output.empty() ? "(standard output)" : arguments.output;
  refuse_output_among_inputs(*file, files, out_name);
  warn_if_in_place(*file, arguments.output);
  // --hash-file alone asks for sha256, as hash computes it by default.
  std::vector<digest_algorithm> algorithms = arguments.hashes;
  if (algorithms.empty() && !arguments.hash_file.empty())
    algorithms.push_back(digest_algorithm::sha256);
  if (algorithms.empty() && arguments.tagged)
    throw usage_error("--tag: cat writes digest lines only with --hash or --hash-file");
  std::unique_ptr<output_file> hash_file;
  if (!arguments.hash_file.empty()) {
    if (arguments.hash_file == arguments.output)
      throw usage_error("--hash-file and --output name the same file " + arguments.output);
    hash_file.reset(new output_file(arguments.hash_file));
    // The lines, renamed last, would replace the disk written.
    if (hash_file->ends_in_file_of(*file))
      throw usage_error("--hash-file " + arguments.hash_file + " and the output " + out_name +
                        " are the same file");
    refuse_output_among_inputs(*hash_file, files, arguments.hash_file);
    warn_if_in_place(*hash_file, arguments.hash_file);
  }

  const offered_images offered(arguments, inputs, std::move(files));
  const disk_record& record = chosen_disk(offered.disks(), arguments.disk);
  device& disk = record.disk();
  warn_if_expanded(record);
  // --offset and --length count within the partition when one is asked for.
  uint64_t start = 0;
  uint64_t size = disk.size();
  std::string whole = "disk " + std::to_string(arguments.disk);
  if (arguments.partition != 0) {
    const partition chosen = chosen_partition(record, arguments.partition);
    start = chosen.start;
    size = chosen.length;
    whole = "partition " + std::to_string(arguments.partition) + " of " + whole;
  }
  if (arguments.offset > size)
    throw usage_error("--offset " + std::to_string(arguments.offset) + " lies past the end of " +
                      whole + " (" + std::to_string(size) + " bytes)");
  const uint64_t length = arguments.length_given ? arguments.length : size - arguments.offset;
  if (length > size - arguments.offset)
    throw usage_error("--offset and --length reach past the end of " + whole + " (" +
                      std::to_string(size) + " bytes)");

  std::unique_ptr<digest_pipeline> digests;
  if (!algorithms.empty()) digests.reset(new digest_pipeline(algorithms));
  write_behind_queue out(*file);
  disk_copier copier(disk, arguments.disk, arguments.unit, arguments.chunk, out,
                     arguments.show_progress, arguments.zero_unreadable);
  if (digests) copier.hash_with(*digests);
  // Blocks never written, and the file's holes, are holes or zeros, not
  // reads; the holes are looked up for the bytes copied alone.
  const uint64_t from = start + arguments.offset;
  copier.copy(from, from + length, record.zeros_within(from, from + length));
  out.commit();
  // Only once the output is complete, so that a line means its bytes are
  // all there.
  if (digests) {
    const std::string lines =
        digest_lines(algorithms, digests->finish(),
                     arguments.output.empty() ? "-" : arguments.output, arguments.tagged);
    if (hash_file) {
      // Another spelling of OUT's name (its case, on Windows) is seen only
      // now that OUT exists: the lines must not replace the disk.
      if (hash_file->would_replace_finished(*file))
        throw std::runtime_error("--hash-file " + arguments.hash_file + " leads to the output " +
                                 out_name + " just written; no digest lines written");
      hash_file->write(reinterpret_cast<const uint8_t*>(lines.data()), lines.size());
      hash_file->finish();
    } else {
      platform::write_text(stderr, lines);
    }
  }
  const read_only_file* source = record.input() ? record.input()->file.get() : nullptr;
  for (const failed_read& lost : copier.unreadable())
    write_message(lost_range_line(source, arguments.disk, lost));
  return copier.unreadable().empty() ? 0 : 1;
}
