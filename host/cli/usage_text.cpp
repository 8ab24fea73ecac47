// The usage texts, made from the command table so that they say what the
// parser takes.
#include <cstring>
#include <string>
#include <vector>

#include "host/cli/command_table.h"

namespace {

const size_t kLineWidth = 79;
// Where an option's help starts.
const size_t kOptionColumn = 19;
// Where a command's help starts in the list of commands.
const size_t kCommandColumn = 9;

const char kPurpose[] =
    "Hands the FILEs to the VHD module as one source, in order, the way a host\n"
    "application does. Files that hold no VHD image are allowed: every command\n"
    "names each on standard error ('vhdhost: FILE: not a VHD image: REASON')\n"
    "before its work. Disks are numbered from 0 in the order of the FILEs that\n"
    "hold an image, as list prints them.\n";

const char kPlacement[] =
    "Options may come before or after the command and among the FILEs; after\n"
    "'--' every argument is a FILE.\n";

const char kSizes[] =
    "BYTES take a suffix K (or k), M, G, T or KiB, MiB, GiB, TiB (powers of\n"
    "1024): 1M is 1048576 bytes.\n";

const char kExitStatus[] =
    "Exit status: 0 done; 1 failure (no FILE holds an image, a file or a\n"
    "read or write failed; list and info go on past a FILE that cannot be\n"
    "opened and exit 1 at the end; check exits 1 when it found a problem);\n"
    "2 bad arguments; 130, 143 or 129 after\n"
    "SIGINT, SIGTERM or SIGHUP (Ctrl-C or Ctrl-Break, logoff or the console's\n"
    "closing on Windows), which remove a partial OUT; 141 when the reader of\n"
    "standard output stops reading (as with '| head'), without a message.\n";

// Each line of text after the first starts at column.
std::string indented(const std::string& text, size_t column) {
  std::string result;
  for (const char letter : text) {
    result += letter;
    if (letter == '\n') result += std::string(column, ' ');
  }
  return result;
}

// The first text, then the second starting at column (on a line of its own
// when the first reaches that far).
std::string in_columns(const std::string& left, const std::string& right, size_t column) {
  const std::string gap = left.size() + 1 <= column ? std::string(column - left.size(), ' ')
                                                    : "\n" + std::string(column, ' ');
  return left + gap + indented(right, column) + "\n";
}

// "[-o OUT]", "[--disk N]", "[-f]".
std::string synopsis_word(const option_row& option) {
  std::string word = option.short_name ? option.short_name : option.name;
  if (option.value_name) word += std::string(" ") + option.value_name;
  return "[" + word + "]";
}

// "vhdhost [OPTIONS] cat [--disk N] ... FILE...", wrapped under the
// command's first option; lead stands before it on the first line.
std::string usage_line(const std::string& lead, const command_row& command) {
  const std::string start = lead + "vhdhost [OPTIONS] " + command.name;
  // Where a wrapped line's first part goes.
  const size_t continuation = start.size() + 1;
  std::string done;
  std::string line = start;
  std::vector<std::string> parts;
  for (const char* name : command.options) parts.push_back(synopsis_word(*find_option(name)));
  parts.push_back(command.operands == operand_kind::files_then_mount_point ? "FILE... MOUNTPOINT"
                                                                           : "FILE...");
  for (const std::string& part : parts) {
    if (line.size() + 1 + part.size() > kLineWidth && line.size() > continuation) {
      done += line + "\n";
      line = std::string(continuation - 1, ' ');
    }
    line += " " + part;
  }
  return done + line + "\n";
}

std::string option_lines(const std::vector<const option_row*>& options) {
  std::string text;
  for (const option_row* option : options) {
    std::string label = "  ";
    if (option->short_name) label += std::string(option->short_name) + ", ";
    label += option->name;
    if (option->value_name) label += std::string(" ") + option->value_name;
    text += in_columns(label, option->help, kOptionColumn);
  }
  return text;
}

bool takes_sizes(const std::vector<const option_row*>& options) {
  for (const option_row* option : options)
    if (option->value_name && std::strcmp(option->value_name, "BYTES") == 0) return true;
  return false;
}

}  // namespace

std::string usage_text() {
  std::string text;
  std::string lead = "Usage: ";
  for (const command_row& command : command_table()) {
    text += usage_line(lead, command);
    lead = "       ";
  }
  text += lead + "vhdhost --help | --version\n\n";
  text += std::string(kPurpose) + "\n";
  for (const command_row& command : command_table())
    text += in_columns(std::string("  ") + command.name, command.help, kCommandColumn);
  text += "\n" + std::string(kPlacement);
  std::vector<const option_row*> options;
  for (const option_row& option : option_table()) options.push_back(&option);
  text += option_lines(options) + kSizes + "\n";
  for (const command_row& command : command_table())
    if (*command.notes) text += std::string(command.notes) + "\n";
  return text + kExitStatus;
}

std::string command_help_text(const command_row& command) {
  const std::vector<const option_row*> options = options_of(command);
  std::string text = usage_line("Usage: ", command) + "\n";
  text += std::string(command.name) + ": " + command.help + "\n\n";
  text += kPlacement + option_lines(options);
  if (takes_sizes(options)) text += kSizes;
  text += "\n";
  if (*command.notes) text += std::string(command.notes) + "\n";
  return text + kExitStatus;
}
