#include "host/cli/command_line.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>

namespace {

// A chunk is read into memory whole; this keeps the buffer within reach of a
// 32-bit process.
const uint64_t kLargestChunkBytes = 256u << 20;
const uint64_t kLargest32 = std::numeric_limits<uint32_t>::max();
const uint64_t kLargest64 = std::numeric_limits<uint64_t>::max();

const char kUsage[] =
    "Usage: vhdhost [OPTIONS] list FILE...\n"
    "       vhdhost [OPTIONS] cat [--disk N] [--partition N] [--offset BYTES] [--length BYTES]\n"
    "                             [--hash ALG]... [-o OUT] FILE...\n"
    "       vhdhost [OPTIONS] info [--json] FILE...\n"
    "       vhdhost [OPTIONS] mount [-f] FILE... MOUNTPOINT\n"
    "       vhdhost [OPTIONS] hash [--hash ALG]... FILE...\n"
    "       vhdhost --help | --version\n"
    "\n"
    "Hands the FILEs to the VHD module as one source, in order, the way a host\n"
    "application does. Files that hold no VHD image are allowed.\n"
    "\n"
    "  list   prints the group item's name, then 'disk N: SIZE bytes  FILE' for\n"
    "         each virtual disk, N from 0; says on standard error why each FILE\n"
    "         that is no image is none\n"
    "  cat    writes the bytes of one virtual disk, or of one of its partitions\n"
    "  info   describes each FILE, image or not: type, sizes, blocks, creator,\n"
    "         UUID, checksum, the partitions of its disk (MBR or GPT); with\n"
    "         --json as one JSON array\n"
    "  mount  shows each virtual disk as a read-only file disk0, disk1, ..., its\n"
    "         partitions as disk0p1, disk0p2, ..., and info's JSON as info.json,\n"
    "         in MOUNTPOINT; in the background until fusermount3 -u MOUNTPOINT,\n"
    "         SIGINT or SIGTERM (Linux only)\n"
    "  hash   prints a digest of each virtual disk, 'HEX  FILE#diskN', as\n"
    "         sha256sum does, reading through the module without writing\n"
    "\n"
    "Options may come before or after the command and among the FILEs; after\n"
    "'--' every argument is a FILE.\n"
    "  --module PATH    the module to load (default: vhd.so or vhd.dll beside\n"
    "                   this program)\n"
    "  --disk N         the virtual disk to read (default 0)\n"
    "  --unit BYTES     the disk's unit for reads (default 512)\n"
    "  --chunk UNITS    units per read call (default 2048; at most 256 MiB a read)\n"
    "  --offset BYTES   first byte to write (default 0)\n"
    "  --length BYTES   bytes to write (default: to the disk's end)\n"
    "  --partition N    cat: the partition numbered N (as info lists them) in\n"
    "                   place of the whole disk; --offset and --length count\n"
    "                   within it\n"
    "  --hash ALG       md5, sha1, sha256 or sha512, repeatable: cat writes the\n"
    "                   digest of the bytes it wrote to standard error as\n"
    "                   'HEX  OUT' ('-' for standard output), as sha256sum -c\n"
    "                   reads it; hash computes these (default sha256)\n"
    "  -o OUT           write to OUT instead of standard output ('-')\n"
    "  --no-progress    no progress bar\n"
    "  --json           info as one JSON array, one object per FILE\n"
    "  -f, --foreground mount: stay in the foreground (Ctrl-C unmounts)\n"
    "  -h, --help       this text\n"
    "  -V, --version    the program's version\n"
    "BYTES take a suffix K, M, G, T or KiB, MiB, GiB, TiB (powers of 1024).\n"
    "\n"
    "A regular OUT gets holes for runs of zeros. It is written beside itself\n"
    "and replaces the old file (keeping its permissions; a symbolic link keeps\n"
    "pointing at it) only once complete; a file in a folder that cannot be\n"
    "written, or with other hard links, is written in place, as are devices.\n"
    "An OUT that is one of the FILEs is refused.\n"
    "On a terminal, cat shows on standard error a progress bar: bytes written\n"
    "of the total, rate and time left.\n"
    "\n"
    "Exit status: 0 done; 1 failure (the module found no image, a file or a\n"
    "read or write failed; list and info go on past a FILE that cannot be\n"
    "opened and exit 1 at the end); 2 bad arguments; 130, 143 or 129 after\n"
    "SIGINT, SIGTERM or SIGHUP (Ctrl-C or Ctrl-Break, logoff or the console's\n"
    "closing on Windows), which remove a partial OUT; 141 when the reader of\n"
    "standard output stops reading (as with '| head'), without a message.\n";

struct command_entry {
  const char* name;
  command_name command;
};

// A new command is one line here, its options' lines below, and its run in
// main.
const command_entry kCommands[] = {
    {"list", command_name::list},   {"cat", command_name::cat},   {"info", command_name::info},
    {"mount", command_name::mount}, {"hash", command_name::hash},
};

typedef void (*option_setter)(command_line& parsed, const std::string& option,
                              const std::string& value);

struct option_entry {
  const char* name;
  // Null for none.
  const char* short_name;
  bool takes_value;
  // The commands that take it; none listed: every command.
  std::vector<command_name> commands;
  option_setter apply;
};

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

uint64_t parse_count(const std::string& option, const std::string& text, uint64_t largest) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    throw usage_error(option + ": not a number: '" + text + "'");
  uint64_t value = 0;
  if (!digits_value(text, largest, value))
    throw usage_error(option + ": too large: '" + text + "'");
  return value;
}

// Each keeps one option's value; option is its name as the user wrote it.
void set_module(command_line& parsed, const std::string&, const std::string& value) {
  parsed.module_path = value;
}
void set_disk(command_line& parsed, const std::string& option, const std::string& value) {
  parsed.disk = uint32_t(parse_count(option, value, kLargest32));
}
void set_unit(command_line& parsed, const std::string& option, const std::string& value) {
  parsed.unit = uint32_t(parse_size(option, value, kLargest32));
  parsed.unit_given = true;
}
void set_chunk(command_line& parsed, const std::string& option, const std::string& value) {
  parsed.chunk = uint32_t(parse_count(option, value, kLargest32));
  parsed.chunk_given = true;
}
void set_offset(command_line& parsed, const std::string& option, const std::string& value) {
  parsed.offset = parse_size(option, value, kLargest64);
}
void set_length(command_line& parsed, const std::string& option, const std::string& value) {
  parsed.length = parse_size(option, value, kLargest64);
  parsed.length_given = true;
}
void set_output(command_line& parsed, const std::string& option, const std::string& value) {
  if (value.empty()) throw usage_error(option + " needs a file name");
  parsed.output = value == "-" ? std::string() : value;
}
void set_partition(command_line& parsed, const std::string& option, const std::string& value) {
  parsed.partition = uint32_t(parse_count(option, value, kLargest32));
  if (parsed.partition == 0) throw usage_error(option + ": partitions are numbered from 1");
}
void set_hash(command_line& parsed, const std::string& option, const std::string& value) {
  const std::optional<digest_algorithm> algorithm = digest_named(value);
  if (!algorithm)
    throw usage_error(option + ": unknown digest '" + value + "' (md5, sha1, sha256 or sha512)");
  if (std::find(parsed.hashes.begin(), parsed.hashes.end(), *algorithm) == parsed.hashes.end())
    parsed.hashes.push_back(*algorithm);
}
void set_no_progress(command_line& parsed, const std::string&, const std::string&) {
  parsed.show_progress = false;
}
void set_json(command_line& parsed, const std::string&, const std::string&) { parsed.json = true; }
void set_foreground(command_line& parsed, const std::string&, const std::string&) {
  parsed.foreground = true;
}

// clang-format off
const option_entry kOptions[] = {
    {"--module",      nullptr, true,  {},                  set_module},
    {"--disk",        nullptr, true,  {command_name::cat}, set_disk},
    {"--unit",        nullptr, true,  {command_name::cat}, set_unit},
    {"--chunk",       nullptr, true,  {command_name::cat}, set_chunk},
    {"--offset",      nullptr, true,  {command_name::cat}, set_offset},
    {"--length",      nullptr, true,  {command_name::cat}, set_length},
    {"--output",      "-o",    true,  {command_name::cat}, set_output},
    {"--partition",   nullptr, true,  {command_name::cat}, set_partition},
    {"--hash",        nullptr, true,  {command_name::cat, command_name::hash}, set_hash},
    {"--no-progress", nullptr, false, {command_name::cat}, set_no_progress},
    {"--json",        nullptr, false, {command_name::info}, set_json},
    {"--foreground",  "-f",    false, {command_name::mount}, set_foreground},
};
// clang-format on

const option_entry* find_option(const std::string& name) {
  for (const option_entry& entry : kOptions)
    if (name == entry.name || (entry.short_name && name == entry.short_name)) return &entry;
  return nullptr;
}

const command_entry* find_command(const std::string& name) {
  for (const command_entry& entry : kCommands)
    if (name == entry.name) return &entry;
  return nullptr;
}

bool takes(const option_entry& option, command_name command) {
  if (option.commands.empty()) return true;
  for (const command_name taker : option.commands)
    if (taker == command) return true;
  return false;
}

bool is_option(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// An option as the user wrote it, kept until the command is known.
struct given_option {
  const option_entry* entry;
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

}  // namespace

uint64_t parse_size(const std::string& option, const std::string& text, uint64_t largest) {
  static const std::string kSuffixes = "KMGT";
  const size_t end = std::min(text.find_first_not_of("0123456789"), text.size());
  const std::string suffix = text.substr(end);
  bool valid = end > 0;
  int shift = 0;
  if (valid && !suffix.empty()) {
    const size_t power = kSuffixes.find(suffix[0]);
    valid = power != std::string::npos && (suffix.size() == 1 || suffix.substr(1) == "iB");
    shift = 10 * int(power + 1);
  }
  if (!valid)
    throw usage_error(option + ": not a size: '" + text +
                      "' (a number, optionally followed by K, M, G, T or KiB, MiB, GiB, TiB)");
  uint64_t value = 0;
  if (!digits_value(text.substr(0, end), largest >> shift, value))
    throw usage_error(option + ": too large: '" + text + "'");
  return value << shift;
}

command_line parse_command_line(const std::vector<std::string>& arguments) {
  command_line parsed;
  const command_entry* command = nullptr;
  std::string command_text;
  std::vector<given_option> options;
  bool only_files = false;
  for (size_t next = 0; next < arguments.size();) {
    const std::string& argument = arguments[next++];
    if (only_files || !is_option(argument)) {
      if (command_text.empty()) {
        command_text = argument;
        command = find_command(argument);
        if (!command) throw usage_error("unknown command '" + argument + "'");
      } else {
        parsed.files.push_back(argument);
      }
      continue;
    }
    if (argument == "--") {
      only_files = true;
      continue;
    }
    if (argument == "-h" || argument == "--help") {
      parsed.command = command_name::help;
      return parsed;
    }
    if (argument == "-V" || argument == "--version") {
      parsed.command = command_name::version;
      return parsed;
    }
    // --name=value is --name value.
    const size_t equals =
        argument.compare(0, 2, "--") == 0 ? argument.find('=') : std::string::npos;
    const std::string name = argument.substr(0, equals);
    const option_entry* option = find_option(name);
    if (!option) throw usage_error("unknown option '" + name + "'");
    given_option given{option, name, std::string()};
    if (equals != std::string::npos) {
      if (!option->takes_value) throw usage_error(name + " takes no value");
      given.value = argument.substr(equals + 1);
    } else if (option->takes_value) {
      if (next == arguments.size()) throw usage_error(name + " needs a value");
      given.value = arguments[next++];
    }
    options.push_back(given);
  }
  if (!command) throw usage_error("no command given");
  parsed.command = command->command;
  for (const given_option& given : options) {
    if (!takes(*given.entry, parsed.command))
      throw usage_error(command_text + " takes no option " + given.written);
    given.entry->apply(parsed, given.written, given.value);
  }
  if (parsed.command == command_name::mount) {
    if (parsed.files.size() < 2)
      throw usage_error("mount needs at least one FILE and a MOUNTPOINT");
    parsed.mount_point = parsed.files.back();
    parsed.files.pop_back();
  }
  if (parsed.files.empty()) throw usage_error(command_text + " needs at least one FILE");
  if (parsed.command == command_name::hash && parsed.hashes.empty())
    parsed.hashes.push_back(digest_algorithm::sha256);
  check_read_size(parsed);
  return parsed;
}

const char* usage_text() { return kUsage; }
