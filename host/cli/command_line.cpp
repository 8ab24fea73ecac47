#include "host/cli/command_line.h"

#include <algorithm>
#include <cstddef>

#include "host/cli/command_table.h"

namespace {

// A chunk is read into memory whole; this keeps the buffer within reach of a
// 32-bit process.
const uint64_t kLargestChunkBytes = 256u << 20;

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
    throw usage_error(chunk + " times " + unit + " is more than 256 MiB a read");
  if (parsed.unit_given)
    throw usage_error(unit + ": " + std::to_string(parsed.chunk) +
                      " units a read would be more than 256 MiB");
  throw usage_error(chunk + ": units of " + std::to_string(parsed.unit) +
                    " bytes would make more than 256 MiB a read");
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

command_line parse_command_line(const std::vector<std::string>& arguments) {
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
        if (!parsed.command) throw usage_error("unknown command '" + argument + "'");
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
    if (!option) throw usage_error("unknown option '" + name + "'");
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
