#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/cli/command_support.h"
#include "host/cli/commands.h"
#include "host/input/image_check.h"
#include "host/input/image_examination.h"
#include "host/platform/platform.h"

namespace {

using json = nlohmann::ordered_json;

json problem_json(const image_problem& problem) {
  json object = {{"kind", problem.kind}, {"block", nullptr}, {"text", problem.text}};
  if (problem.block) object["block"] = *problem.block;
  return object;
}

}  // namespace

// Every FILE on its own, without the module: what is checked is the records
// the module would read through.
int run_check(const command_line& arguments) {
  const std::vector<input_file> inputs = open_inputs(arguments.files);
  bool failed = report_files(inputs);
  std::string text;
  json all = json::array();
  for (const input_file& input : inputs) {
    json object = {
        {"file", input.path}, {"image", false}, {"reason", nullptr}, {"problems", json::array()}};
    if (!input.file) {
      object["reason"] = input.failure;
      all.push_back(object);
      continue;
    }
    const image_examination examined = examine_input(input);
    if (!examined.is_image()) {
      failed = true;
      object["reason"] = examined.reason;
      all.push_back(object);
      continue;
    }
    object["image"] = true;
    const std::vector<image_problem> problems = check_image(*input.file, examined);
    for (const image_problem& problem : problems) {
      text += input.path + ": " + problem.line() + "\n";
      object["problems"].push_back(problem_json(problem));
    }
    if (problems.empty()) text += input.path + ": ok\n";
    failed = failed || !problems.empty();
    all.push_back(object);
  }
  platform::write_text(stdout, arguments.json
                                   ? all.dump(2, ' ', false, json::error_handler_t::replace) + "\n"
                                   : text);
  return flushed_status(failed);
}
