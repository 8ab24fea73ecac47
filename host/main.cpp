#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/commands.h"
#include "host/mount_command.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

const int kFailure = 1;
const int kBadArguments = 2;

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Standard output carries a disk's bytes unchanged, and lines that end the
  // same on every platform.
  _setmode(_fileno(stdout), O_BINARY);
#endif
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    const command_line parsed = parse_command_line(arguments);
    switch (parsed.command) {
      case command_name::help:
        std::fputs(usage_text(), stdout);
        return 0;
      case command_name::list:
        return run_list(parsed);
      case command_name::cat:
        return run_cat(parsed);
      case command_name::info:
        return run_info(parsed);
      case command_name::mount:
        return run_mount(parsed);
    }
  } catch (const usage_error& error) {
    std::fprintf(stderr, "vhdhost: %s\n\n%s", error.what(), usage_text());
    return kBadArguments;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vhdhost: %s\n", error.what());
    return kFailure;
  }
  return kFailure;
}
