#include "host/cli/command_table.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "host/cli/commands.h"
#include "host/cli/mount_command.h"
#include "host/cli/serve_command.h"

namespace {

const uint64_t kLargest32 = std::numeric_limits<uint32_t>::max();
const uint64_t kLargest64 = std::numeric_limits<uint64_t>::max();

// Each keeps one option's value; written is its name as the user wrote it.
void set_module(command_line& parsed, const std::string&, const std::string& value) {
  parsed.module_path = value;
}
void set_disk(command_line& parsed, const std::string& written, const std::string& value) {
  parsed.disk = uint32_t(parse_count(written, value, kLargest32));
  parsed.disk_given = true;
}
void set_unit(command_line& parsed, const std::string& written, const std::string& value) {
  parsed.unit = uint32_t(parse_size(written, value, kLargest32));
  parsed.unit_given = true;
}
void set_chunk(command_line& parsed, const std::string& written, const std::string& value) {
  parsed.chunk = uint32_t(parse_count(written, value, kLargest32));
  parsed.chunk_given = true;
}
void set_offset(command_line& parsed, const std::string& written, const std::string& value) {
  parsed.offset = parse_size(written, value, kLargest64);
}
void set_length(command_line& parsed, const std::string& written, const std::string& value) {
  parsed.length = parse_size(written, value, kLargest64);
  parsed.length_given = true;
}
void set_output(command_line& parsed, const std::string& written, const std::string& value) {
  if (value.empty()) throw usage_error(written + " needs a file name");
  parsed.output = value == "-" ? std::string() : value;
  parsed.output_named_standard = value == "-";
}
void set_partition(command_line& parsed, const std::string& written, const std::string& value) {
  parsed.partition = uint32_t(parse_count(written, value, kLargest32));
  if (parsed.partition == 0) throw usage_error(written + ": partitions are numbered from 1");
}
void set_hash(command_line& parsed, const std::string& written, const std::string& value) {
  const std::optional<digest_algorithm> algorithm = digest_named(value);
  if (!algorithm)
    throw usage_error(written + ": unknown digest '" + value + "' (md5, sha1, sha256 or sha512)");
  if (std::find(parsed.hashes.begin(), parsed.hashes.end(), *algorithm) == parsed.hashes.end())
    parsed.hashes.push_back(*algorithm);
}
void set_tag(command_line& parsed, const std::string&, const std::string&) { parsed.tagged = true; }
void set_hash_file(command_line& parsed, const std::string& written, const std::string& value) {
  if (value.empty() || value == "-") throw usage_error(written + " needs a file name");
  parsed.hash_file = value;
}
void set_check(command_line& parsed, const std::string&, const std::string&) {
  parsed.check = true;
}
void set_partitions(command_line& parsed, const std::string&, const std::string&) {
  parsed.every_partition = true;
}
void set_no_progress(command_line& parsed, const std::string&, const std::string&) {
  parsed.show_progress = false;
}
void set_on_error(command_line& parsed, const std::string& written, const std::string& value) {
  if (value != "zero" && value != "stop")
    throw usage_error(written + ": '" + value + "' is neither stop nor zero");
  parsed.zero_unreadable = value == "zero";
}
void set_json(command_line& parsed, const std::string&, const std::string&) { parsed.json = true; }
void set_dfxml(command_line& parsed, const std::string&, const std::string&) {
  parsed.dfxml = true;
}
void set_foreground(command_line& parsed, const std::string&, const std::string&) {
  parsed.foreground = true;
}
void set_socket(command_line& parsed, const std::string& written, const std::string& value) {
  if (value.empty()) throw usage_error(written + " needs a path");
  parsed.socket_path = value;
}
void set_port(command_line& parsed, const std::string& written, const std::string& value) {
  const uint64_t port = parse_count(written, value, 65535);
  if (port == 0) throw usage_error(written + " must be 1 to 65535");
  parsed.port = uint16_t(port);
  parsed.port_given = true;
}
void set_bind(command_line& parsed, const std::string& written, const std::string& value) {
  if (value.empty()) throw usage_error(written + " needs an address");
  parsed.bind_address = value;
  parsed.bind_given = true;
}
void set_tls_certificates(command_line& parsed, const std::string& written,
                          const std::string& value) {
  if (value.empty()) throw usage_error(written + " needs a folder");
  parsed.tls_certificates = value;
}
void set_tls_verify_peer(command_line& parsed, const std::string&, const std::string&) {
  parsed.tls_verify_peer = true;
}
void set_max_connections(command_line& parsed, const std::string& written,
                         const std::string& value) {
  parsed.max_connections = uint32_t(parse_count(written, value, kLargest32));
}
void set_allow_from(command_line& parsed, const std::string& written, const std::string& value) {
  if (value.empty()) throw usage_error(written + " needs a list of clients");
  parsed.allow_from = value;
}

// clang-format off
const std::vector<option_row> kOptions = {
    {"--module",      nullptr, "PATH",  true,  "the module to load (default: vhd.so or vhd.dll beside\n"
                                               "this program)", set_module},
    {"--disk",        nullptr, "N",     false, "the virtual disk to read or map (default 0; hash:\n"
                                               "every disk)", set_disk},
    {"--unit",        nullptr, "BYTES", false, "the disk's unit for reads (default " +
                                               std::to_string(vhd_format::kSectorSize) + ")", set_unit},
    {"--chunk",       nullptr, "UNITS", false, "units per read call (default " +
                                               std::to_string(kDefaultChunk) + "; at most " +
                                               std::to_string(kLargestChunkBytes >> 20) +
                                               " MiB a read)",
                                               set_chunk},
    {"--offset",      nullptr, "BYTES", false, "first byte to write (default 0)", set_offset},
    {"--length",      nullptr, "BYTES", false, "bytes to write (default: to the disk's end)",
                                               set_length},
    {"--output",      "-o",    "OUT",   false, "write to OUT instead of standard output ('-')",
                                               set_output},
    {"--partition",   nullptr, "N",     false, "the partition numbered N (as info lists them) in\n"
                                               "place of the whole disk, counted from its start",
                                               set_partition},
    {"--hash",        nullptr, "ALG",   false, "md5, sha1, sha256 or sha512, repeatable: cat writes\n"
                                               "the digest of the bytes it wrote to standard error\n"
                                               "as 'HEX  OUT' ('-' for standard output), as\n"
                                               "sha256sum -c reads it; hash computes these\n"
                                               "(default sha256); report computes these", set_hash},
    {"--tag",         nullptr, nullptr, false, "digest lines as 'SHA256 (NAME) = HEX', naming the\n"
                                               "algorithm, as sha256sum --tag writes them", set_tag},
    {"--hash-file",   nullptr, "PATH",  false, "cat: the digest lines go to the file PATH, made as\n"
                                               "OUT is, not to standard error (sha256 unless --hash)",
                                               set_hash_file},
    {"--check",       "-c",    nullptr, false, "hash: the FILEs are lists of digest lines (hash's,\n"
                                               "cat's, sha256sum's, either form; '-' is standard\n"
                                               "input): verifies each disk (FILE#diskN), partition\n"
                                               "(FILE#diskNpM) or file, as sha256sum -c does", set_check},
    {"--partitions",  nullptr, nullptr, false, "hash: each disk, then each of its partitions\n"
                                               "(FILE#diskNpM)", set_partitions},
    {"--no-progress", nullptr, nullptr, false, "no progress bar", set_no_progress},
    {"--on-error",    nullptr, "stop|zero", false,
                                               "cat: zero writes each 512-byte sector that cannot be\n"
                                               "read as zeros, lists the ranges on standard error and\n"
                                               "goes on, exit 1 at the end (default stop: the first\n"
                                               "failed read ends the copy)", set_on_error},
    {"--json",        nullptr, nullptr, false, "info, map, check, report: JSON instead of text\n"
                                               "(also --output=json, as qemu-img spells it)",
                                               set_json},
    {"--dfxml",       nullptr, nullptr, false, "report: Digital Forensics XML instead of text\n"
                                               "(not in the Windows build)", set_dfxml},
    {"--foreground",  "-f",    nullptr, false, "mount, serve: stay in the foreground (Ctrl-C ends)",
                                               set_foreground},
    {"--socket",      nullptr, "PATH",  false, "serve on the Unix socket PATH (default: a socket\n"
                                               "in a new folder only this user may enter)", set_socket},
    {"--port",        nullptr, "N",     false, "serve on TCP port N (" + std::to_string(kDefaultPort) +
                                               " with --bind alone)", set_port},
    {"--bind",        nullptr, "ADDR",  false, "serve on TCP at ADDR (" +
                                               std::string(kDefaultBindAddress) +
                                               " with --port alone)", set_bind},
    {"--tls-certificates", nullptr, "DIR", false, "serve only over TLS, with nbdkit's certificates\n"
                                               "in DIR (ca-cert.pem, server-cert.pem, server-key.pem)",
                                               set_tls_certificates},
    {"--tls-verify-peer", nullptr, nullptr, false, "take only clients whose certificate DIR's\n"
                                               "ca-cert.pem signed", set_tls_verify_peer},
    {"--allow-from",  nullptr, "LIST",  false, "take only the clients LIST names (nbdkit's ip filter:\n"
                                               "addresses, A.B.C.D/NN, uid:N, gid:N, comma-separated)",
                                               set_allow_from},
    {"--max-connections", nullptr, "N", false, "serve at most N clients at once, refusing more\n"
                                               "(default " + std::to_string(kDefaultMaxConnections) +
                                               "; 0: any number)", set_max_connections},
    // Read by the parser itself, wherever they stand: nothing to apply.
    {"--help",        "-h",    nullptr, true,  "this text; after a command, the command's own",
                                               nullptr},
    {"--version",     "-V",    nullptr, true,  "the program's version", nullptr},
};
// clang-format on

const char kCatNotes[] =
    "A regular OUT gets holes for runs of zeros. It is written beside itself\n"
    "and replaces the old file (keeping its permissions, but not another user's\n"
    "set-ID bits; a symbolic link keeps pointing at it) only once complete; a\n"
    "file in a folder that cannot be written, or with other hard links, is\n"
    "written in place (with a warning), as are devices. An OUT that is one of\n"
    "the FILEs is refused, and so is a link in a sticky folder (/tmp) made by\n"
    "neither you nor the folder's owner. On a terminal, cat shows on standard\n"
    "error a progress bar: bytes written of the total, rate and time left. A\n"
    "disk goes to a terminal only with -o -.\n"
    "With --partition, --offset and --length count within the partition.\n";

const char kHashNotes[] =
    "With --disk only that disk; with --partition N partition N of it (of\n"
    "disk 0 without --disk), named FILE#diskNpM. With --check, exit 1 when a\n"
    "digest differs or a disk or file cannot be read, with sha256sum -c's\n"
    "warnings on standard error:\n"
    "  vhdhost hash --tag disk.vhd > SUMS; vhdhost hash -c SUMS\n";

const char kServeNotes[] =
    "Who can connect: without --socket, --port or --bind, only this user\n"
    "(and root): the socket lies in a new folder of mode 0700, removed with\n"
    "it at the end. With --socket PATH, whoever may write to the socket\n"
    "(nbdkit makes it as the umask says) and search its folders. With --port\n"
    "or --bind, every local user, and every machine that reaches ADDR: there\n"
    "is no authentication but TLS with --tls-verify-peer (a client certificate\n"
    "the CA in DIR signed) and --allow-from's list. At most --max-connections\n"
    "clients that have chosen an export are served at once; a further one is\n"
    "refused (nbdkit's limit filter) until one leaves.\n"
    "The socket nbdkit made goes when the server ends, by a signal to vhdhost\n"
    "or to the background server's process number; a socket left at --socket\n"
    "PATH that nothing listens on is replaced when it is this user's own.\n"
    "serve exits 0 once SIGINT or SIGTERM have ended nbdkit in the\n"
    "foreground, or once nbdkit serves in the background; nbdkit's own\n"
    "messages, failed reads' among them, go to standard error (to syslog in\n"
    "the background).\n";

const char kReportNotes[] =
    "Hidden data, each with its bytes in the file and on the disk: bytes\n"
    "no record or block refers to (unreferenced), sectors of allocated\n"
    "blocks whose bitmap bit is clear but that hold data (bitmap_clear),\n"
    "disk bytes between the original and the current size\n"
    "(past_original_size), and disk space outside every partition that\n"
    "is not zero (outside_partitions). With --on-error=zero unreadable\n"
    "sectors are hashed as zeros and listed, and the exit status is 1.\n";

// clang-format off
const std::vector<command_row> kCommands = {
    {"list", run_list, operand_kind::files, {},
     "prints the group item's name, then 'disk N: SIZE bytes  FILE' for\n"
     "each virtual disk, N from 0; says on standard error why each FILE\n"
     "that is no image is none", ""},
    {"cat", run_cat, operand_kind::files,
     {"--disk", "--partition", "--unit", "--chunk", "--offset", "--length", "--hash", "--tag",
      "--hash-file", "--output", "--no-progress", "--on-error"},
     "writes the bytes of one virtual disk, or of one of its partitions", kCatNotes},
    {"info", run_info, operand_kind::files, {"--json"},
     "describes each FILE, image or not: type, sizes, blocks, creator,\n"
     "UUID, checksum, the partitions of its disk (MBR or GPT); with\n"
     "--json as one JSON array", ""},
    {"mount", run_mount, operand_kind::files_then_mount_point, {"--foreground"},
     "shows each virtual disk as a read-only file disk0, disk1, ..., its\n"
     "partitions as disk0p1, disk0p2, ..., and info's JSON as info.json,\n"
     "in MOUNTPOINT; in the background until fusermount3 -u MOUNTPOINT,\n"
     "SIGINT or SIGTERM (Linux only)", ""},
    {"hash", run_hash, operand_kind::files,
     {"--hash", "--tag", "--disk", "--partition", "--partitions", "--check"},
     "prints a digest of each virtual disk, 'HEX  FILE#diskN', as\n"
     "sha256sum does, reading through the module without writing;\n"
     "with --check verifies such lines: 'NAME: OK' or 'NAME: FAILED'", kHashNotes},
    {"map", run_map, operand_kind::files, {"--json", "--disk", "--partition"},
     "where one disk's data lies in its image, as qemu-img map shows it:\n"
     "runs that are allocated (with their offset in the file), never\n"
     "written (zeros), holes of a fixed image's file (zeros, with their\n"
     "offset), or odd (read through the module only); with --json in\n"
     "qemu-img map's JSON", ""},
    {"check", run_check, operand_kind::files, {"--json"},
     "tests each FILE's records without reading its data, then its\n"
     "disk's partition table through the module: one line 'FILE: PROBLEM'\n"
     "for each problem, naming the block or partition, or 'FILE: ok';\n"
     "exit 1 when it found one; with --json as one JSON array", ""},
    {"report", run_report, operand_kind::files,
     {"--json", "--dfxml", "--hash", "--no-progress", "--on-error"},
     "a custody record of each FILE from one read of it: the file's,\n"
     "the disk's and each partition's digests (sha256 unless --hash),\n"
     "info's records, check's problems, and the data the image holds\n"
     "that its disk does not show; with --json or --dfxml as JSON or\n"
     "Digital Forensics XML", kReportNotes},
    {"serve", run_serve, operand_kind::files,
     {"--socket", "--port", "--bind", "--tls-certificates", "--tls-verify-peer", "--allow-from",
      "--max-connections", "--foreground"},
     "offers each virtual disk as a read-only NBD export disk0, disk1,\n"
     "... (disk0 by default) through nbdkit, on a Unix socket in a new\n"
     "folder only this user may enter unless told; prints where; in the\n"
     "background unless -f, where SIGINT or SIGTERM end it (Linux only)", kServeNotes},
};
// clang-format on

}  // namespace

const std::vector<command_row>& command_table() { return kCommands; }

const std::vector<option_row>& option_table() { return kOptions; }

std::vector<const option_row*> global_options() {
  std::vector<const option_row*> options;
  for (const option_row& row : kOptions)
    if (row.every_command) options.push_back(&row);
  return options;
}

std::vector<const option_row*> options_of(const command_row& command) {
  std::vector<const option_row*> options;
  for (const char* name : command.options) options.push_back(find_option(name));
  for (const option_row* global : global_options()) options.push_back(global);
  return options;
}

const command_row* find_command(const std::string& name) {
  for (const command_row& row : kCommands)
    if (name == row.name) return &row;
  return nullptr;
}

const option_row* find_option(const std::string& name) {
  for (const option_row& row : kOptions)
    if (name == row.name || (row.short_name && name == row.short_name)) return &row;
  return nullptr;
}
