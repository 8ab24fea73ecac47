#include "host/command_line.h"

#include <cstddef>
#include <limits>

namespace {

// A chunk is read into memory whole; this keeps the buffer within reach of a
// 32-bit process.
const uint64_t kLargestChunkBytes = 256u << 20;

const char kUsage[] =
    "Usage: vhdhost [--module PATH] list FILE...\n"
    "       vhdhost [--module PATH] cat [OPTIONS] FILE...\n"
    "       vhdhost [--module PATH] info [--json] FILE...\n"
    "       vhdhost [--module PATH] mount [-f] FILE... MOUNTPOINT\n"
    "       vhdhost --help\n"
    "\n"
    "Hands the FILEs to the VHD module as one source, in order, the way a host\n"
    "application does. Files that hold no VHD image are allowed.\n"
    "\n"
    "  list   prints the group item's name, then 'disk N: SIZE bytes  FILE' for\n"
    "         each virtual disk, N from 0; says on standard error why each FILE\n"
    "         that is no image is none\n"
    "  cat    writes the bytes of one virtual disk\n"
    "  info   describes each FILE, image or not: type, sizes, blocks, creator,\n"
    "         UUID, checksum; with --json as one JSON array\n"
    "  mount  shows each virtual disk as a read-only file disk0, disk1, ..., and\n"
    "         info's JSON as info.json, in MOUNTPOINT; in the background until\n"
    "         fusermount3 -u MOUNTPOINT, SIGINT or SIGTERM (Linux only)\n"
    "\n"
    "Options:\n"
    "  --module PATH    the module to load (default: vhd.so or vhd.dll beside\n"
    "                   this program)\n"
    "  --disk N         the virtual disk to read (default 0)\n"
    "  --unit BYTES     the disk's unit for reads (default 512)\n"
    "  --chunk UNITS    units per read call (default 2048; at most 256 MiB a chunk)\n"
    "  --offset BYTES   first byte to write (default 0)\n"
    "  --length BYTES   bytes to write (default: to the disk's end)\n"
    "  -o OUT           write to OUT instead of standard output; zeros become\n"
    "                   holes, and OUT appears only once it is complete\n"
    "  --json           info as one JSON array, one object per FILE\n"
    "  -f               mount: stay in the foreground (Ctrl-C unmounts)\n"
    "\n"
    "Exit status: 0 done, 1 failure (the module found no image, a file or read\n"
    "failed), 2 bad arguments. list and info go on past a FILE that cannot be\n"
    "opened and exit 1 at the end.\n";

uint64_t parse_number(const std::string& option, const std::string& text, uint64_t largest) {
  if (text.empty()) throw usage_error(option + " needs a number");
  uint64_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') throw usage_error(option + ": not a number: " + text);
    const uint64_t next = uint64_t(digit - '0');
    if (value > (largest - next) / 10) throw usage_error(option + ": too large: " + text);
    value = value * 10 + next;
  }
  return value;
}

class argument_reader {
 public:
  explicit argument_reader(const std::vector<std::string>& arguments) : arguments_(arguments) {}

  bool done() const { return next_ == arguments_.size(); }
  const std::string& take() { return arguments_[next_++]; }
  const std::string& value_of(const std::string& option) {
    if (done()) throw usage_error(option + " needs a value");
    return take();
  }

 private:
  const std::vector<std::string>& arguments_;
  size_t next_ = 0;
};

bool is_option(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// Options of the cat command; false for an argument that is none of them.
bool take_cat_option(const std::string& option, argument_reader& reader, command_line& parsed) {
  const uint64_t largest32 = std::numeric_limits<uint32_t>::max();
  const uint64_t largest64 = std::numeric_limits<uint64_t>::max();
  if (option == "--disk") {
    parsed.disk = uint32_t(parse_number(option, reader.value_of(option), largest32));
  } else if (option == "--unit") {
    parsed.unit = uint32_t(parse_number(option, reader.value_of(option), largest32));
  } else if (option == "--chunk") {
    parsed.chunk = uint32_t(parse_number(option, reader.value_of(option), largest32));
  } else if (option == "--offset") {
    parsed.offset = parse_number(option, reader.value_of(option), largest64);
  } else if (option == "--length") {
    parsed.length = parse_number(option, reader.value_of(option), largest64);
    parsed.length_given = true;
  } else if (option == "-o") {
    parsed.output = reader.value_of(option);
    if (parsed.output.empty()) throw usage_error("-o needs a file name");
  } else {
    return false;
  }
  return true;
}

}  // namespace

command_line parse_command_line(const std::vector<std::string>& arguments) {
  command_line parsed;
  argument_reader reader(arguments);
  std::string command;
  while (!reader.done() && command.empty()) {
    const std::string& argument = reader.take();
    if (argument == "--help") return parsed;
    if (argument == "--module") {
      parsed.module_path = reader.value_of(argument);
    } else if (is_option(argument)) {
      throw usage_error("unknown option " + argument);
    } else {
      command = argument;
    }
  }
  if (command == "list") {
    parsed.command = command_name::list;
  } else if (command == "cat") {
    parsed.command = command_name::cat;
  } else if (command == "info") {
    parsed.command = command_name::info;
  } else if (command == "mount") {
    parsed.command = command_name::mount;
  } else {
    throw usage_error(command.empty() ? "no command given" : "unknown command " + command);
  }

  bool only_files = false;
  while (!reader.done()) {
    const std::string& argument = reader.take();
    if (only_files || !is_option(argument)) {
      parsed.files.push_back(argument);
    } else if (argument == "--") {
      only_files = true;
    } else if (argument == "--help") {
      parsed.command = command_name::help;
      return parsed;
    } else if (parsed.command == command_name::info && argument == "--json") {
      parsed.json = true;
    } else if (parsed.command == command_name::mount && argument == "-f") {
      parsed.foreground = true;
    } else if (parsed.command != command_name::cat || !take_cat_option(argument, reader, parsed)) {
      throw usage_error("unknown option " + argument + " for " + command);
    }
  }

  if (parsed.command == command_name::mount) {
    if (parsed.files.size() < 2)
      throw usage_error("mount needs at least one FILE and a MOUNTPOINT");
    parsed.mount_point = parsed.files.back();
    parsed.files.pop_back();
  }

  if (parsed.files.empty()) throw usage_error(command + " needs at least one FILE");
  if (parsed.unit == 0) throw usage_error("--unit must be at least 1");
  if (parsed.chunk == 0) throw usage_error("--chunk must be at least 1");
  if (uint64_t(parsed.unit) * parsed.chunk > kLargestChunkBytes)
    throw usage_error("--chunk times --unit must be at most 256 MiB");
  return parsed;
}

const char* usage_text() { return kUsage; }
