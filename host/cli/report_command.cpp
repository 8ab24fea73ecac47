/*
 * Runs one pass over each file that opens and gathers the outcome in a file_record per argument,
 * then prints all records at the end as DFXML, JSON or aligned text. A runtime error in one file's
 * pass is kept in its record and the loop goes on to the next file. The printing functions show
 * pass results only where the record is marked completed. Records point at the opened inputs and
 * at disks owned by the offered images, so both have to live until the printing is done.
 */
#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/cli/command_support.h"
#include "host/cli/commands.h"
#include "host/cli/image_info.h"
#include "host/cli/report_dfxml.h"
#include "host/cli/report_record.h"
#include "host/input/image_check.h"
#include "host/input/image_examination.h"
#include "host/platform/platform.h"
#include "host/platform/shown_text.h"
#include "host/report/image_layout.h"
#include "host/report/report_pass.h"

namespace {

using json = host_json;

// Ranges of one kind the text lists before it only counts the rest.
const size_t kShownRanges = 16;

// The end is inclusive: offset 512 with length 1024 gives "bytes 512-1535". The length must be
// above 0, since at offset 0 a length of 0 would wrap to the largest uint64_t.
std::string range_text(const char* what, uint64_t offset, uint64_t length) {
  return std::string(what) + " bytes " + std::to_string(offset) + "-" +
         std::to_string(offset + length - 1);
}

// Names only the places the range has. 512 bytes at file offset 4096 in block 3, with no place on
// the disk, read "block 3, file bytes 4096-4607, 512 bytes".
std::string hidden_text(const hidden_range& range) {
  std::string text;
  if (range.in_block) text += "block " + std::to_string(range.block) + ", ";
  if (range.in_file) text += range_text("file", range.file_offset, range.length) + ", ";
  if (range.on_disk) text += range_text("disk", range.disk_offset, range.length) + ", ";
  return text + std::to_string(range.length) + " bytes";
}

// Digests pair with algorithms by index, so both lists must be in the same order and algorithms at
// least as long as digests.
json digests_json(const std::vector<digest_algorithm>& algorithms,
                  const std::vector<std::string>& digests) {
  json object = json::object();
  for (size_t index = 0; index < digests.size(); ++index)
    object[digest_name(algorithms[index])] = digests[index];
  return object;
}

json ranges_json(const std::vector<byte_range>& ranges) {
  json all = json::array();
  for (const byte_range& range : ranges)
    all.push_back({{"offset", range.offset}, {"length", range.length}});
  return all;
}

// The three place keys are there for every range, and null marks a place the range does not have,
// so that it cannot be taken for offset or block 0.
json hidden_json(const hidden_range& range) {
  json object = {{"kind", hidden_kind_name(range.kind)},
                 {"length", range.length},
                 {"file_offset", nullptr},
                 {"disk_offset", nullptr},
                 {"block", nullptr}};
  if (range.in_file) object["file_offset"] = range.file_offset;
  if (range.on_disk) object["disk_offset"] = range.disk_offset;
  if (range.in_block) object["block"] = range.block;
  return object;
}

// Starts with every key at null or empty and fills in what is known, so each record has the same
// keys whether its file was unopened, failed midway or was read to the end.
json record_json(const file_record& record, const std::vector<digest_algorithm>& algorithms) {
  const image_pass_result& pass = record.pass;
  json object = {{"file", record.input->path},
                 {"disk", nullptr},
                 {"image", record.examined.is_image()},
                 {"reason", nullptr},
                 {"error", nullptr},
                 {"file_size", nullptr},
                 {"file_digests", nullptr},
                 {"disk_size", nullptr},
                 {"disk_digests", nullptr},
                 {"read", nullptr},
                 {"partitions", json::array()},
                 {"problems", json::array()},
                 {"hidden_data", json::array()},
                 {"hidden_totals", nullptr},
                 {"unreadable", {{"file", json::array()}, {"disk", json::array()}}},
                 {"records", record.records}};
  // At most one of these two reasons applies: the first needs a file that did not open, the second
  // one that opened but is no image.
  if (!record.input->file) object["reason"] = record.input->failure;
  if (record.input->file && !record.examined.is_image()) object["reason"] = record.examined.reason;
  if (!record.error.empty()) object["error"] = record.error;
  if (record.disk) {
    object["disk"] = record.disk_index;
    object["disk_size"] = record.disk->size();
  }
  // The pass result is assigned only when the pass returns, so before that its fields say nothing.
  // A file whose pass failed still shows its error, and its disk number and size if the disk was
  // found by then.
  if (!record.completed) return object;
  object["file_size"] = pass.file_size;
  object["file_digests"] = digests_json(algorithms, pass.file_digests);
  if (record.disk) {
    object["disk_digests"] = digests_json(algorithms, pass.disk_digests);
    object["read"] = pass.disk_from_file_read ? "file" : "file_then_module";
  } else {
    object["read"] = "file";
  }
  for (const partition_digests& each : pass.partitions)
    object["partitions"].push_back({{"number", each.part.number},
                                    {"scheme", each.part.scheme},
                                    {"type", each.part.type},
                                    {"type_name", each.part.type_name},
                                    {"start", each.part.start},
                                    {"length", each.part.length},
                                    {"name", each.part.name},
                                    {"digests", digests_json(algorithms, each.digests)}});
  for (const image_problem& problem : record.problems)
    object["problems"].push_back(problem_json(problem));
  for (const hidden_range& range : pass.hidden) object["hidden_data"].push_back(hidden_json(range));
  // What there is of each kind, the ranges past the list's bound too.
  if (record.examined.is_image()) {
    object["hidden_totals"] = json::object();
    // Each kind gets an entry here, even one with no range in the list. For a file that is no
    // image hidden_totals stays null, which tells "not looked at as an image" from "nothing
    // found".
    for (size_t kind = 0; kind < kHiddenKinds; ++kind)
      object["hidden_totals"][hidden_kind_name(hidden_kind(kind))] = {
          {"ranges", pass.hidden_tallies[kind].ranges}, {"bytes", pass.hidden_tallies[kind].bytes}};
  }
  object["unreadable"]["file"] = ranges_json(pass.unreadable_file);
  object["unreadable"]["disk"] = ranges_json(pass.unreadable_disk);
  return object;
}

// Takes the list one stretch of equal kinds at a time, writing a summary line and then the ranges.
// The ranges must come grouped by kind: a kind split over two stretches would have its whole tally
// printed twice.
void add_hidden_lines(const image_pass_result& pass,
                      std::vector<std::pair<std::string, std::string>>& lines) {
  const std::vector<hidden_range>& hidden = pass.hidden;
  if (hidden.empty()) {
    lines.emplace_back("hidden data", "none");
    return;
  }
  for (size_t first = 0; first < hidden.size();) {
    const hidden_kind kind = hidden[first].kind;
    size_t end = first;
    while (end < hidden.size() && hidden[end].kind == kind) ++end;
    const hidden_tally& tally = pass.hidden_tallies[size_t(kind)];
    const std::string name = hidden_kind_name(kind);
    // The counts come from the tally and not from the stretch, because the tally also counts
    // ranges that the list left out.
    lines.emplace_back("hidden data", name + ": " + std::to_string(tally.ranges) + " ranges, " +
                                          std::to_string(tally.bytes) +
                                          " bytes: " + hidden_kind_meaning(kind));
    for (size_t index = first; index < end && index - first < kShownRanges; ++index)
      lines.emplace_back("  " + name, hidden_text(hidden[index]));
    if (tally.ranges > kShownRanges) {
      // With 40 ranges tallied, 16 are shown and the line says "and 24 more". It adds "them all"
      // while the tally is within hidden_ranges::kListed, else how many of the first ones JSON
      // holds.
      const uint64_t listed = std::min<uint64_t>(tally.ranges, hidden_ranges::kListed);
      lines.emplace_back("  " + name,
                         "and " + std::to_string(tally.ranges - kShownRanges) +
                             " more (--json lists " +
                             (listed == tally.ranges ? std::string("them all")
                                                     : "the first " + std::to_string(listed)) +
                             ")");
    }
    first = end;
  }
}

// info's lines for the FILE, then the digests, how it was read and what it
// hides, aligned as one block; as they are, for write_shown_lines.
std::vector<std::string> record_lines(const file_record& record,
                                      const std::vector<digest_algorithm>& algorithms) {
  std::vector<std::pair<std::string, std::string>> lines = info_fields(record.records);
  // The loops below index the digests by algorithm, and the digest lists of a pass that did not
  // return are empty. Its error is not among these lines; run_report has already written it out.
  if (!record.input->file || !record.completed) return aligned_lines(lines);
  const image_pass_result& pass = record.pass;
  lines.emplace_back("file size", size_text(pass.file_size));
  for (size_t index = 0; index < algorithms.size(); ++index)
    lines.emplace_back("file " + digest_name(algorithms[index]), pass.file_digests[index]);
  if (record.disk) {
    for (size_t index = 0; index < algorithms.size(); ++index)
      lines.emplace_back("disk " + digest_name(algorithms[index]), pass.disk_digests[index]);
    for (const partition_digests& each : pass.partitions)
      for (size_t index = 0; index < algorithms.size(); ++index)
        lines.emplace_back(
            "partition " + std::to_string(each.part.number) + " " + digest_name(algorithms[index]),
            each.digests[index]);
    lines.emplace_back("read", pass.disk_from_file_read
                                   ? "the file once, the disk assembled from it"
                                   : "the file, then the disk through the module");
  }
  for (const byte_range& range : pass.unreadable_file)
    lines.emplace_back("unreadable",
                       range_text("file", range.offset, range.length) + ", hashed as zeros");
  for (const byte_range& range : pass.unreadable_disk)
    lines.emplace_back("unreadable",
                       range_text("disk", range.offset, range.length) + ", hashed as zeros");
  if (record.examined.is_image()) add_hidden_lines(pass, lines);
  return aligned_lines(lines);
}

}  // namespace

// Each FILE read once from its first byte to its last; its disk assembled
// from what was read where the layout allows, else read through the module
// after it. Unreadable files are named and skipped.
int run_report(const command_line& arguments) {
  // The progress bar is erased on an interrupt.
  platform::handle_interrupts();
  // Usage errors are raised before any file is opened or read.
  if (arguments.json && arguments.dfxml) throw usage_error("--json and --dfxml exclude each other");
  if (arguments.dfxml && !dfxml_available())
    throw usage_error("--dfxml is not available in this build (it needs libxml2)");
  const std::vector<input_file> inputs = open_inputs(arguments.files);
  bool failed = report_files(inputs);
  const std::vector<digest_algorithm> algorithms = hashes_asked(arguments);
  std::unique_ptr<offered_images> offered;
  // Without any image there are no disks to offer, and disks stays null: the files are still
  // hashed, just with no disk part.
  if (any_image(inputs))
    offered.reset(
        new offered_images(arguments, inputs, opened_files(inputs, unopened_files::skipped)));
  const offered_disks* disks = offered ? &offered->disks() : nullptr;

  std::vector<file_record> records;
  for (const input_file& input : inputs) {
    records.emplace_back();
    // This reference holds for one turn of the loop only, as the next emplace_back may move the
    // records. The input pointer stays good because inputs no longer changes.
    file_record& record = records.back();
    record.input = &input;
    // Asked for a list of one file, so the answer's only entry is the one taken. This is done
    // before the check below so that an unopened file has its info fields too.
    record.records = info_json({input}, disks)[0];
    if (!input.file) continue;
    // Only runtime errors are kept per file. Exhausted memory, a std::bad_alloc, is not one of
    // them and ends the whole command.
    try {
      record.examined = input.examined;
      image_pass_request request;
      request.file = input.file.get();
      request.layout = lay_out(*input.file, record.examined);
      request.algorithms = algorithms;
      request.zero_unreadable = arguments.zero_unreadable;
      request.show_progress = arguments.show_progress;
      const disk_record* disk = disks ? disks->disk_of(input) : nullptr;
      if (disk) {
        warn_if_expanded(*disk);
        record.disk = &disk->disk();
        record.disk_index = disk->number();
        request.disk = record.disk;
        request.disk_index = disk->number();
        const partition_table& table = disk->partitions();
        // Empty partitions have no bytes to hash and are left out of the request, while the areas
        // outside partitions are worked out from the full table.
        for (const partition& each : table.partitions)
          if (each.length > 0) request.partitions.push_back(each);
        request.outside_partitions = areas_outside(table, record.disk->size());
      }
      if (record.examined.is_image()) record.problems = image_problems(input, disk);
      record.pass = run_image_pass(request);
      record.completed = true;
      // Unreadable ranges make the command fail although the pass completed and its digests are
      // printed. An earlier file's failure is carried along.
      failed =
          failed || !record.pass.unreadable_file.empty() || !record.pass.unreadable_disk.empty();
    } catch (const std::runtime_error& error) {
      record.error = error.what();
      // Written at once, since the text form has no line for it; the JSON and DFXML forms also
      // give it from the record.
      write_message(record.error);
      failed = true;
    }
  }

  if (arguments.dfxml) {
    platform::write_text(stdout, report_dfxml(records, algorithms));
  } else if (arguments.json) {
    json all = json::array();
    // All records go into one array, so even a single file is printed as a list of one.
    for (const file_record& record : records) all.push_back(record_json(record, algorithms));
    // File names may hold bytes that are not UTF-8. With the replace handler they come out as the
    // replacement character, where the default handler would throw and lose the whole report.
    platform::write_text(stdout, all.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
  } else {
    std::vector<std::string> lines;
    for (const file_record& record : records) {
      // A blank line goes between records, not before the first. Each record is aligned on its
      // own, so column widths may differ from file to file.
      if (!lines.empty()) lines.emplace_back();
      for (std::string& line : record_lines(record, algorithms)) lines.push_back(std::move(line));
    }
    write_shown_lines(stdout, lines);
  }
  return flushed_status(failed);
}
