#include "host/cli/command_line.h"

#include <algorithm>
#include <cstddef>

#include "host/cli/command_table.h"

namespace {

// "256 MiB", as the messages name kLargestChunkBytes.
const std::string kLargestChunkText = std::to_string(kLargestChunkBytes >> 20) + " MiB";

// False when the digits make more than largest.
bool digits_value(const std::string& digits, uint64_t largest, uint64_t& value) {
  value = 0;
  for (const char digit : digits) {
    const uint64_t next = uint64_t(digit - '0');
    if (value > largest / 10 || next > largest - value * 10) return false;
    value = value * 10 + next;
  }
  return true;
}

bool takes(const command_row& command, const option_row& option) {
  for (const option_row* taken : options_of(command))
    if (taken == &option) return true;
  return false;
}

bool is_option(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// An option as the user wrote it, kept until the command is known.
struct given_option {
  const option_row* row;
  std::string written;
  std::string value;
};

void check_read_size(const command_line& parsed) {
  if (parsed.unit == 0) throw usage_error("--unit must be at least 1");
  if (parsed.chunk == 0) throw usage_error("--chunk must be at least 1");
  if (uint64_t(parsed.unit) * parsed.chunk <= kLargestChunkBytes) return;
  const std::string unit = "--unit " + std::to_string(parsed.unit);
  const std::string chunk = "--chunk " + std::to_string(parsed.chunk);
  if (parsed.unit_given && parsed.chunk_given)
    throw usage_error(chunk + " times " + unit + " is more than " + kLargestChunkText + " a read");
  if (parsed.unit_given)
    throw usage_error(unit + ": " + std::to_string(parsed.chunk) +
                      " units a read would be more than " + kLargestChunkText);
  throw usage_error(chunk + ": units of " + std::to_string(parsed.unit) +
                    " bytes would make more than " + kLargestChunkText + " a read");
}

void take_operands(const command_row& command, command_line& parsed) {
  if (command.operands == operand_kind::files_then_mount_point) {
    if (parsed.files.size() < 2)
      throw usage_error(std::string(command.name) + " needs at least one FILE and a MOUNTPOINT");
    parsed.mount_point = parsed.files.back();
    parsed.files.pop_back();
  }
  if (parsed.files.empty())
    throw usage_error(std::string(command.name) + " needs at least one FILE");
}

}  // namespace

uint64_t parse_count(const std::string& option, const std::string& text, uint64_t largest) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    throw usage_error(option + ": not a number: '" + text + "'");
  uint64_t value = 0;
  if (!digits_value(text, largest, value))
    throw usage_error(option + ": too large: '" + text + "'");
  return value;
}

uint64_t parse_size(const std::string& option, const std::string& text, uint64_t largest) {
  static const std::string kSuffixes = "KMGT";
  const size_t end = std::min(text.find_first_not_of("0123456789"), text.size());
  const std::string suffix = text.substr(end);
  bool valid = end > 0;
  int shift = 0;
  if (valid && !suffix.empty()) {
    // k as well as K, as dd and qemu-img take it.
    const size_t power = kSuffixes.find(suffix[0] == 'k' ? 'K' : suffix[0]);
    valid = power != std::string::npos && (suffix.size() == 1 || suffix.substr(1) == "iB");
    shift = 10 * int(power + 1);
  }
  if (!valid)
    throw usage_error(option + ": not a size: '" + text +
                      "' (a number, optionally followed by K, k, M, G, T or KiB, MiB, GiB, TiB)");
  uint64_t value = 0;
  if (!digits_value(text.substr(0, end), largest >> shift, value))
    throw usage_error(option + ": too large: '" + text + "'");
  return value << shift;
}

namespace {

// The edits (a letter added, dropped, changed, or two swapped) that make
// one word of the other.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> cost(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) cost[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) cost[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t changed = cost[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cost[i][j] = std::min({cost[i - 1][j] + 1, cost[i][j - 1] + 1, changed});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        cost[i][j] = std::min(cost[i][j], cost[i - 2][j - 2] + 1);
    }
  }
  return cost[a.size()][b.size()];
}

// "; did you mean 'NAME'?" for the one name nearest to the word, where it
// is near enough (a typo: at most two edits, fewer for a short word, or the
// start of only that name); empty otherwise.
std::string did_you_mean(const std::string& word, const std::vector<std::string>& names) {
  const size_t bare = word.find_first_not_of('-') == std::string::npos
                          ? 0
                          : word.size() - word.find_first_not_of('-');
  const size_t allowed = bare <= 3 ? 1 : 2;
  std::string nearest;
  size_t best = allowed + 1;
  std::vector<std::string> started;
  for (const std::string& name : names) {
    const size_t distance = edit_distance(word, name);
    if (distance < best) {
      best = distance;
      nearest = name;
    }
    if (bare >= 2 && name.compare(0, word.size(), word) == 0) started.push_back(name);
  }
  if (nearest.empty() && started.size() == 1) nearest = started.front();
  return nearest.empty() ? std::string() : "; did you mean '" + nearest + "'?";
}

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const command_row& row : command_table()) names.push_back(row.name);
  return names;
}

// The long names of the options command takes (of every option before a
// command is known).
std::vector<std::string> option_names(const command_row* command) {
  std::vector<std::string> names;
  if (command) {
    for (const option_row* option : options_of(*command)) names.push_back(option->name);
  } else {
    for (const option_row& option : option_table()) names.push_back(option.name);
  }
  return names;
}

// The command the arguments name, for a hint where parsing stopped before
// reaching it: the first argument that is a command's name.
const command_row* command_among(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments)
    if (const command_row* command = find_command(argument)) return command;
  return nullptr;
}

// seen is the command once the arguments have named it.
command_line parse_arguments(const std::vector<std::string>& arguments, const command_row*& seen);

}  // namespace

command_line parse_command_line(const std::vector<std::string>& arguments) {
  const command_row* seen = nullptr;
  try {
    return parse_arguments(arguments, seen);
  } catch (usage_error& error) {
    // Before the command, the hint takes the word that names one.
    if (!seen) seen = command_among(arguments);
    if (seen) error.set_command(seen->name);
    throw;
  }
}

namespace {

command_line parse_arguments(const std::vector<std::string>& arguments, const command_row*& seen) {
  command_line parsed;
  std::vector<given_option> options;
  bool only_files = false;
  bool command_seen = false;
  for (size_t next = 0; next < arguments.size();) {
    const std::string& argument = arguments[next++];
    if (only_files || !is_option(argument)) {
      if (!command_seen) {
        command_seen = true;
        parsed.command = find_command(argument);
        seen = parsed.command;
        if (!parsed.command)
          throw usage_error("unknown command '" + argument + "'" +
                            did_you_mean(argument, command_names()));
      } else {
        parsed.files.push_back(argument);
      }
      continue;
    }
    if (argument == "--") {
      only_files = true;
      continue;
    }
    // Help and version win wherever they stand.
    if (argument == "-h" || argument == "--help") {
      parsed.help = true;
      return parsed;
    }
    if (argument == "-V" || argument == "--version") {
      parsed.version = true;
      return parsed;
    }
    // --name=value is --name value.
    const size_t equals =
        argument.compare(0, 2, "--") == 0 ? argument.find('=') : std::string::npos;
    const std::string name = argument.substr(0, equals);
    const option_row* option = find_option(name);
    if (!option)
      throw usage_error("unknown option '" + name + "'" +
                        did_you_mean(name, option_names(seen ? seen : command_among(arguments))));
    given_option given{option, name, std::string()};
    if (equals != std::string::npos) {
      if (!option->value_name) throw usage_error(name + " takes no value");
      given.value = argument.substr(equals + 1);
    } else if (option->value_name) {
      if (next == arguments.size()) throw usage_error(name + " needs a value");
      given.value = arguments[next++];
    }
    options.push_back(given);
  }
  if (!parsed.command) throw usage_error("no command given");
  for (const given_option& given : options) {
    // --output=json (or human), as qemu-img spells --json, where the
    // command takes --json and no OUT.
    if (given.row == find_option("--output") && !takes(*parsed.command, *given.row) &&
        takes(*parsed.command, *find_option("--json")) &&
        (given.value == "json" || given.value == "human")) {
      parsed.json = given.value == "json";
      continue;
    }
    if (!takes(*parsed.command, *given.row))
      throw usage_error(std::string(parsed.command->name) + " takes no option " + given.written);
    given.row->apply(parsed, given.written, given.value);
  }
  take_operands(*parsed.command, parsed);
  check_read_size(parsed);
  if (!parsed.socket_path.empty() && (parsed.port_given || parsed.bind_given))
    throw usage_error("--socket serves on a Unix socket: it takes no --port or --bind");
  if (parsed.tls_verify_peer && parsed.tls_certificates.empty())
    throw usage_error(
        "--tls-verify-peer checks clients against --tls-certificates' authority: "
        "give both");
  return parsed;
}

}  // namespace
