#ifndef HOST_CLI_COMMAND_TABLE_H_
#define HOST_CLI_COMMAND_TABLE_H_

#include <string>
#include <vector>

#include "host/cli/command_line.h"

// One option of the command line, as the usage text, the argument check and
// a shell completion know it.
struct option_row {
  const char* name;
  // Null for none.
  const char* short_name;
  // What the value stands for in the usage text ("BYTES"); null when the
  // option takes none.
  const char* value_name;
  // Taken by every command.
  bool every_command;
  // Made at start-up where it states a default, from the constant.
  std::string help;
  void (*apply)(command_line& parsed, const std::string& written, const std::string& value);
};

// What a command takes besides options: the FILEs, and for mount then the
// folder to show the disks in.
enum class operand_kind { files, files_then_mount_point };

// One command: everything the program knows of it is in its row. Adding a
// command is adding a row to the table in command_table.cpp and writing its
// run.
struct command_row {
  const char* name;
  // Answers the exit status; failures are raised (see commands.h).
  int (*run)(const command_line& arguments);
  operand_kind operands;
  // The options it takes besides those every command takes, by name.
  std::vector<const char*> options;
  // A line or a few; the usage text indents them under the name.
  std::string help;
  // More that only the command's own --help and the full usage text show;
  // may be empty.
  const char* notes;
};

// The commands in the order the usage text gives them.
const std::vector<command_row>& command_table();
// Every option, in the order the usage text gives them.
const std::vector<option_row>& option_table();
// The options every command takes (--module, --help, --version).
std::vector<const option_row*> global_options();
// The options command takes, its own first, then the global ones.
std::vector<const option_row*> options_of(const command_row& command);

// Null when no command has the name; an option row by long or short name.
const command_row* find_command(const std::string& name);
const option_row* find_option(const std::string& name);

// `vhdhost --help`, and `vhdhost COMMAND --help` for one command.
std::string usage_text();
std::string command_help_text(const command_row& command);

#endif  // HOST_CLI_COMMAND_TABLE_H_
