/*
 * Says on standard error that mounting needs FUSE and answers 2.
 */
#include <cstdio>

#include "host/cli/mount_command.h"

int run_mount(const command_line&) {
  std::fputs("vhdhost: mount is not available on Windows; it needs FUSE (Linux)\n", stderr);
  return 2;
}
