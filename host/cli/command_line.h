#ifndef HOST_CLI_COMMAND_LINE_H_
#define HOST_CLI_COMMAND_LINE_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/vhd_constants.h"
#include "host/output/digests.h"

// Raised for arguments that do not form a valid command; the text names
// only what the user wrote. The command, once known, is told with it, so
// that the hint can point at the command's own --help.
class usage_error : public std::runtime_error {
 public:
  explicit usage_error(const std::string& what) : std::runtime_error(what) {}
  // Empty when no command was given.
  const std::string& command() const { return command_; }
  void set_command(const std::string& command) { command_ = command; }

 private:
  std::string command_;
};

struct command_row;

// The defaults of the options that have one, which the usage text states
// from here.
const uint32_t kDefaultChunk = 2048;
const uint16_t kDefaultPort = 10809;
const char kDefaultBindAddress[] = "127.0.0.1";
// serve's clients at once, unless told: enough for several copies of four
// connections each, and few enough that a flood of clients is refused
// rather than served out of memory (each reading client owns an opening of
// the source and its read-ahead).
const uint32_t kDefaultMaxConnections = 64;
// A chunk is read into memory whole; this keeps the buffer within reach of
// a 32-bit process.
const uint64_t kLargestChunkBytes = 256u << 20;

struct command_line {
  // -h or --help, -V or --version: the command (if one came before) is not
  // run.
  bool help = false;
  bool version = false;
  // Its row in the command table; null when none was given before --help or
  // --version.
  const command_row* command = nullptr;
  // Empty: the module beside the executable.
  std::string module_path;
  std::vector<std::string> files;

  // info, map, check and report: JSON instead of text.
  bool json = false;
  // report: Digital Forensics XML instead of text.
  bool dfxml = false;

  // cat, map and hash (which without it hashes every disk).
  uint32_t disk = 0;
  bool disk_given = false;
  // cat, map and hash: 0 for the whole disk, else the partition of that
  // number.
  uint32_t partition = 0;

  // cat only.
  uint32_t unit = vhd_format::kSectorSize;
  bool unit_given = false;
  uint32_t chunk = kDefaultChunk;
  bool chunk_given = false;
  uint64_t offset = 0;
  bool length_given = false;
  uint64_t length = 0;
  // Empty: standard output; output_named_standard when -o - said so.
  std::string output;
  bool output_named_standard = false;
  bool show_progress = true;
  // --on-error=zero (cat and report): unreadable sectors are written, or
  // hashed, as zeros.
  bool zero_unreadable = false;

  // cat, hash and report: the digests to compute, each once, in the order
  // given (hash and report compute sha256 when none is given), and whether
  // their lines name the algorithm (--tag).
  std::vector<digest_algorithm> hashes;
  bool tagged = false;
  // cat: the file the digest lines go to; empty: standard error.
  std::string hash_file;
  // hash: the FILEs are checksum files to verify; every partition too.
  bool check = false;
  bool every_partition = false;

  // mount only: the last argument; mount and serve: -f.
  std::string mount_point;
  bool foreground = false;

  // serve only: a Unix socket, or a TCP port on an address, or else (none
  // of the three given) a socket in a private folder.
  std::string socket_path;
  uint16_t port = kDefaultPort;
  bool port_given = false;
  std::string bind_address = kDefaultBindAddress;
  bool bind_given = false;
  // Empty: no TLS.
  std::string tls_certificates;
  bool tls_verify_peer = false;
  // nbdkit's ip filter's allow list; empty: no filter.
  std::string allow_from;
  // Clients served at once (nbdkit's limit filter); 0: any number.
  uint32_t max_connections = kDefaultMaxConnections;
};

// Options may stand before or after the command and among the files; "--"
// makes every argument after it a file. Which options a command takes is
// its row's in the command table. Raises usage_error naming what is wrong.
command_line parse_command_line(const std::vector<std::string>& arguments);

// A byte count: digits, then at most one of K (or k), M, G, T or KiB, MiB,
// GiB, TiB (powers of 1024). Raises usage_error quoting the text, for option.
uint64_t parse_size(const std::string& option, const std::string& text, uint64_t largest);
// Digits only. Raises usage_error quoting the text, for option.
uint64_t parse_count(const std::string& option, const std::string& text, uint64_t largest);

#endif  // HOST_CLI_COMMAND_LINE_H_
