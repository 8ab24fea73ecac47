#ifndef HOST_CLI_COMMANDS_H_
#define HOST_CLI_COMMANDS_H_

#include <string>

#include "host/cli/command_line.h"

// The module --module names, or else the one the program finds by itself.
std::string module_path(const command_line& arguments);

// Each answers the exit status. Failures are raised as std::runtime_error,
// and arguments that do not fit the disks as usage_error.
int run_list(const command_line& arguments);
int run_cat(const command_line& arguments);
int run_info(const command_line& arguments);
int run_map(const command_line& arguments);
int run_check(const command_line& arguments);
int run_hash(const command_line& arguments);
int run_report(const command_line& arguments);

#endif  // HOST_CLI_COMMANDS_H_
