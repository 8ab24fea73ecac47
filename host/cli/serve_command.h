#ifndef HOST_CLI_SERVE_COMMAND_H_
#define HOST_CLI_SERVE_COMMAND_H_

#include "host/cli/command_line.h"

// Offers the virtual disks of the files as read-only NBD exports disk0,
// disk1, ... through nbdkit and the vhd plugin, and says where. In the
// foreground it serves until SIGINT or SIGTERM, then ends nbdkit and
// answers 0; otherwise it answers once nbdkit serves in the background.
// Where the build has no nbdkit plugin, says so and answers 2. Failures are
// raised as std::runtime_error.
int run_serve(const command_line& arguments);

#endif  // HOST_CLI_SERVE_COMMAND_H_
