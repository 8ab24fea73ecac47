#ifndef HOST_CLI_MOUNT_COMMAND_H_
#define HOST_CLI_MOUNT_COMMAND_H_

#include "host/cli/command_line.h"

// Shows the virtual disks of the files as read-only files in the mount
// point until it is unmounted; answers the exit status. Where the build has
// no FUSE, says so and answers 2. Failures are raised as std::runtime_error.
int run_mount(const command_line& arguments);

#endif  // HOST_CLI_MOUNT_COMMAND_H_
