#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "host/cli/command_line.h"
#include "host/cli/command_table.h"
#include "host/cli/out_of_memory.h"
#include "host/output/broken_pipe.h"
#include "host/platform/platform.h"
#include "host/platform/shown_text.h"

namespace {

const int kFailure = 1;
const int kBadArguments = 2;

int run(int argc, char** argv) {
  // The command whose --help the hint after a bad argument names.
  std::string command;
  try {
    const command_line parsed = parse_command_line(platform::arguments(argc, argv));
    if (parsed.command) command = parsed.command->name;
    const files_at_work named(parsed.files);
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
  } catch (const std::bad_alloc&) {
    throw;  // told by main, naming the files
  } catch (const std::exception& error) {
    write_message(error.what());
    return kFailure;
  }
  return kFailure;
}

}  // namespace

int main(int argc, char** argv) {
  platform::prepare_standard_streams();
  platform::load_unwinder();
  // Exhausted memory ends every command the same way, wherever it was met,
  // the telling of another failure included.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    report_out_of_memory();
  }
  return kFailure;
}
