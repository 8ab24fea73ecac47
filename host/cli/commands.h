#ifndef HOST_CLI_COMMANDS_H_
#define HOST_CLI_COMMANDS_H_

#include "host/cli/command_line.h"

// Each answers the exit status. Failures are raised as std::runtime_error,
// and arguments that do not fit the disks as usage_error.
int run_list(const command_line& arguments);
int run_cat(const command_line& arguments);
int run_info(const command_line& arguments);
int run_map(const command_line& arguments);
int run_check(const command_line& arguments);
int run_hash(const command_line& arguments);
// hash --check: verifies the digest lines its FILEs hold.
int run_hash_check(const command_line& arguments);
int run_report(const command_line& arguments);

#endif  // HOST_CLI_COMMANDS_H_
