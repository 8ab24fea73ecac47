#include "host/cli/manual_page.h"

#include <cstring>
#include <stdexcept>

#include "host/cli/command_table.h"
#include "host/output/digests.h"

namespace {

// Text for roff: its lines joined, backslashes and dashes escaped, and no
// line that starts with a control character.
std::string roff(const std::string& text) {
  std::string escaped;
  for (const char letter : text) {
    if (letter == '\\') {
      escaped += "\\e";
    } else if (letter == '-') {
      escaped += "\\-";
    } else if (letter == '\n') {
      escaped += ' ';
    } else {
      escaped += letter;
    }
  }
  if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) escaped.insert(0, "\\&");
  return escaped;
}

// A line a command, then --help and --version.
std::string synopsis() {
  std::string text;
  for (const command_row& command : command_table()) {
    if (!text.empty()) text += ".br\n";
    text += ".B vhdhost\n.RI [ OPTIONS ]\n.B " + std::string(command.name) + "\n";
    for (const char* name : command.options) {
      const option_row& option = *find_option(name);
      const std::string word = roff(option.short_name ? option.short_name : option.name);
      text += option.value_name ? ".RB [ " + word + "\n.IR " + option.value_name + " ]\n"
                                : ".RB [ " + word + " ]\n";
    }
    text += command.operands == operand_kind::files_then_mount_point
                ? ".IR FILE \"... \" MOUNTPOINT\n"
                : ".IR FILE ...\n";
  }
  return text + ".br\n.B vhdhost\n.BR \\-\\-help \" | \" \\-\\-version\n";
}

// Each command's help, and its notes as a paragraph of their own.
std::string commands() {
  std::string text;
  for (const command_row& command : command_table()) {
    text += ".TP\n.B " + std::string(command.name) + "\n" + roff(command.help) + ".\n";
    if (*command.notes) text += ".IP\n" + roff(command.notes) + "\n";
  }
  return text;
}

// Every option with its value's name, as the usage text lists them.
std::string options() {
  std::string text;
  for (const option_row& option : option_table()) {
    std::string names = option.short_name ? roff(option.short_name) + ", " : "";
    names += roff(option.name);
    text += ".TP\n";
    text += option.value_name ? ".BI \"" + names + " \" " + option.value_name + "\n"
                              : ".B " + names + "\n";
    text += roff(option.help) + ".\n";
  }
  return text;
}

// Replaces the one occurrence of marker in text.
std::string filled(std::string text, const std::string& marker, const std::string& part) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) throw std::runtime_error("the template has no " + marker);
  return text.replace(at, marker.size(), part);
}

}  // namespace

std::string manual_page(const std::string& page_template, const std::string& version) {
  std::string page = filled(page_template, "@VERSION@", version);
  page = filled(page, "@SYNOPSIS@\n", synopsis());
  page = filled(page, "@COMMANDS@\n", commands());
  return filled(page, "@OPTIONS@\n", options());
}

std::string bash_completion(const std::string& completion_template) {
  std::string names;
  for (const command_row& command : command_table()) names += std::string(" ") + command.name;
  // Each command's options, short names too, as its --help lists them.
  const auto words_of = [](const std::vector<const option_row*>& options) {
    std::string words;
    for (const option_row* option : options) {
      if (option->short_name) words += std::string(" ") + option->short_name;
      words += std::string(" ") + option->name;
    }
    return words.substr(1);
  };
  std::string per_command = "    \"\") echo \"" + words_of(global_options()) + "\" ;;\n";
  for (const command_row& command : command_table())
    per_command += "    " + std::string(command.name) + ") echo \"" +
                   words_of(options_of(command)) + "\" ;;\n";
  per_command += "    *) echo \"" + words_of(global_options()) + "\" ;;";
  std::string with_value;
  std::string with_file;
  std::string values;
  for (const option_row& option : option_table()) {
    if (!option.value_name) continue;
    std::string both = option.name;
    if (option.short_name) both = std::string(option.short_name) + " " + both;
    with_value += " " + both;
    const std::string value_name = option.value_name;
    if (value_name == "PATH" || value_name == "OUT" || value_name == "DIR") with_file += " " + both;
    // The words a value may be: the digests, or those its name lists
    // ("stop|zero").
    std::string words;
    if (value_name == "ALG") {
      for (const std::string& name : digest_names()) words += " " + name;
    } else if (value_name.find('|') != std::string::npos) {
      for (const char letter : value_name) words += letter == '|' ? ' ' : letter;
      words.insert(0, " ");
    }
    if (!words.empty())
      values += "      " + std::string(option.name) + ") values=\"" + words.substr(1) + "\" ;;\n";
  }
  if (!values.empty()) values.pop_back();
  std::string completion = filled(completion_template, "@COMMANDS@", names.substr(1));
  completion = filled(completion, "@COMMAND_OPTIONS@", per_command);
  completion = filled(completion, "@OPTION_VALUES@", values);
  completion = filled(completion, "@VALUE_OPTIONS@", with_value.substr(1));
  return filled(completion, "@FILE_OPTIONS@", with_file.substr(1));
}
