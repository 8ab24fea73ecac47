#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/mount/mount_command.h"
#include "host/output/broken_pipe.h"
#include "host/platform/platform.h"
#include "host/platform/shown_text.h"

namespace {

const int kFailure = 1;
const int kBadArguments = 2;

}  // namespace

int main(int argc, char** argv) {
  platform::prepare_standard_streams();
  try {
    const command_line parsed = parse_command_line(platform::arguments(argc, argv));
    switch (parsed.command) {
      case command_name::help:
        std::fputs(usage_text(), stdout);
        return 0;
      case command_name::version:
        std::puts("vhdhost " VHDHOST_VERSION);
        return 0;
      case command_name::list:
        return run_list(parsed);
      case command_name::cat:
        return run_cat(parsed);
      case command_name::info:
        return run_info(parsed);
      case command_name::mount:
        return run_mount(parsed);
      case command_name::hash:
        return run_hash(parsed);
    }
  } catch (const usage_error& error) {
    platform::write_text(stderr,
                         "vhdhost: " + shown_text(error.what()) + "\nTry 'vhdhost --help'.\n");
    return kBadArguments;
  } catch (const broken_pipe&) {
    platform::end_for_broken_pipe();
  } catch (const std::exception& error) {
    platform::write_text(stderr, "vhdhost: " + shown_text(error.what()) + "\n");
    return kFailure;
  }
  return kFailure;
}
