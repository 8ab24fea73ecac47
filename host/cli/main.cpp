#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/cli/command_line.h"
#include "host/cli/command_table.h"
#include "host/output/broken_pipe.h"
#include "host/platform/platform.h"
#include "host/platform/shown_text.h"

namespace {

const int kFailure = 1;
const int kBadArguments = 2;

}  // namespace

int main(int argc, char** argv) {
  platform::prepare_standard_streams();
  // The command whose --help the hint after a bad argument names.
  std::string command;
  try {
    const command_line parsed = parse_command_line(platform::arguments(argc, argv));
    if (parsed.command) command = parsed.command->name;
    if (parsed.version) {
      std::puts("vhdhost " VHDHOST_VERSION);
      return 0;
    }
    if (parsed.help) {
      platform::write_text(stdout,
                           parsed.command ? command_help_text(*parsed.command) : usage_text());
      return 0;
    }
    return parsed.command->run(parsed);
  } catch (const usage_error& error) {
    if (!error.command().empty()) command = error.command();
    write_shown_lines(stderr,
                      {"vhdhost: " + std::string(error.what()),
                       "Try 'vhdhost " + (command.empty() ? "" : command + " ") + "--help'."});
    return kBadArguments;
  } catch (const broken_pipe&) {
    platform::end_for_broken_pipe();
  } catch (const std::exception& error) {
    write_message(error.what());
    return kFailure;
  }
  return kFailure;
}
