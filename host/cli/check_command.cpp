#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/cli/command_support.h"
#include "host/cli/commands.h"
#include "host/input/image_check.h"
#include "host/input/image_examination.h"
#include "host/partitions/partition_table.h"
#include "host/platform/platform.h"
#include "host/platform/shown_text.h"

namespace {

using json = host_json;

}  // namespace

// Every FILE on its own: first the records the module would read through,
// read without it, then through the module the partition table of the disk
// it offers for the file.
int run_check(const command_line& arguments) {
  const std::vector<input_file> inputs = open_inputs(arguments.files);
  bool failed = report_files(inputs);
  std::unique_ptr<offered_images> offered;
  if (any_image(inputs))
    offered.reset(
        new offered_images(arguments, inputs, opened_files(inputs, unopened_files::skipped)));
  std::vector<std::string> lines;
  json all = json::array();
  for (const input_file& input : inputs) {
    json object = {
        {"file", input.path}, {"image", false}, {"reason", nullptr}, {"problems", json::array()}};
    if (!input.file) {
      object["reason"] = input.failure;
      all.push_back(object);
      continue;
    }
    const image_examination& examined = input.examined;
    if (!examined.is_image()) {
      failed = true;
      object["reason"] = examined.reason;
      all.push_back(object);
      continue;
    }
    object["image"] = true;
    const std::vector<image_problem> problems =
        image_problems(input, offered ? offered->disks().disk_of(input) : nullptr);
    for (const image_problem& problem : problems) {
      lines.push_back(input.path + ": " + problem.line());
      object["problems"].push_back(problem_json(problem));
    }
    if (problems.empty()) lines.push_back(input.path + ": ok");
    failed = failed || !problems.empty();
    all.push_back(object);
  }
  if (arguments.json) {
    platform::write_text(stdout, all.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
  } else {
    write_shown_lines(stdout, lines);
  }
  return flushed_status(failed);
}
