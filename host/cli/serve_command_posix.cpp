#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/command_support.h"
#include "host/cli/serve_command.h"
#include "host/input/input_files.h"
#include "host/platform/platform.h"
#include "host/platform/shown_text.h"
#include "host/serve/nbdkit_server.h"
#include "host/serve/served_socket.h"

namespace {

const char kPluginFileName[] = "nbdkit-vhd-plugin.so";
// How long nbdkit may take to load the module and open the files.
const int kStartMilliseconds = 60 * 1000;

struct served_disk {
  uint64_t size;
  std::string file;
};

// The disks as the plugin will find them: the same module over the same
// files. A module that cannot be loaded or offers nothing ends the command
// here, with vhdhost's own words, before nbdkit is started.
std::vector<served_disk> disks_to_serve(const command_line& arguments,
                                        const std::vector<input_file>& inputs) {
  const offered_images offered(arguments, inputs, opened_files(inputs, unopened_files::refused));
  warn_of_expanded_disks(offered.disks());
  std::vector<served_disk> disks;
  for (size_t index = 0; index < offered.disks().disk_count(); ++index) {
    const disk_record& disk = offered.disks().disk(index);
    disks.push_back({disk.size(), disk.input() ? disk.input()->path : std::string()});
  }
  return disks;
}

// A path as the query of an NBD URI holds it: bytes other than letters,
// digits and -._~/ as %XX.
std::string uri_escaped(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const unsigned char byte : text) {
    if (std::isalnum(byte) || std::strchr("-._~/", byte)) {
      escaped += char(byte);
    } else {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 15];
    }
  }
  return escaped;
}

// Where the server listens: TCP only when --port or --bind asks for it, a
// Unix socket otherwise, in a private folder unless --socket names one.
bool on_tcp(const command_line& arguments) { return arguments.port_given || arguments.bind_given; }

// The URI of an export, as nbdinfo, nbdcopy and qemu-img take it.
std::string export_uri(const command_line& arguments, const std::string& socket_path,
                       const std::string& name) {
  const std::string scheme = arguments.tls_certificates.empty() ? "nbd" : "nbds";
  if (!on_tcp(arguments))
    return scheme + "+unix:///" + name + "?socket=" + uri_escaped(socket_path);
  const bool ipv6 = arguments.bind_address.find(':') != std::string::npos;
  const std::string host = ipv6 ? "[" + arguments.bind_address + "]" : arguments.bind_address;
  return scheme + "://" + host + ":" + std::to_string(arguments.port) + "/" + name;
}

std::vector<std::string> nbdkit_arguments(const command_line& arguments,
                                          const std::string& socket_path,
                                          const std::vector<std::string>& files) {
  // Read-only: nbdkit refuses every write itself, before the plugin.
  std::vector<std::string> words = {"-r"};
  // --exit-with-parent keeps nbdkit in the foreground and ends it with
  // vhdhost, however vhdhost ends.
  if (arguments.foreground) words.push_back("--exit-with-parent");
  if (!on_tcp(arguments)) {
    words.insert(words.end(), {"-U", socket_path});
  } else {
    words.insert(words.end(), {"-p", std::to_string(arguments.port), "-i", arguments.bind_address});
  }
  if (!arguments.tls_certificates.empty())
    words.insert(words.end(),
                 {"--tls=require", "--tls-certificates=" + arguments.tls_certificates});
  if (arguments.tls_verify_peer) words.push_back("--tls-verify-peer");
  // Filters nearer the client come first: a client the ip filter refuses
  // takes none of the limit's places.
  if (!arguments.allow_from.empty()) words.push_back("--filter=ip");
  if (arguments.max_connections > 0) words.push_back("--filter=limit");
  words.push_back(beside_program(kPluginFileName));
  if (!arguments.allow_from.empty())
    words.insert(words.end(), {"allow=" + arguments.allow_from, "deny=all"});
  if (arguments.max_connections > 0)
    words.push_back("limit=" + std::to_string(arguments.max_connections));
  words.push_back("module=" + module_path(arguments));
  // The plugin removes the socket, and the private folder, when nbdkit ends.
  if (!on_tcp(arguments)) {
    words.push_back("socket=" + socket_path);
    if (arguments.socket_path.empty()) words.push_back("private_folder=yes");
  }
  for (const std::string& file : files) words.push_back("file=" + file);
  return words;
}

std::vector<std::string> where_lines(const command_line& arguments, const std::string& socket_path,
                                     const std::vector<served_disk>& disks) {
  std::string where = on_tcp(arguments)
                          ? arguments.bind_address + " port " + std::to_string(arguments.port)
                          : "Unix socket " + socket_path;
  if (arguments.socket_path.empty() && !on_tcp(arguments))
    where += " (in a folder only user " + std::to_string(platform::user_id()) + " may enter)";
  if (!arguments.tls_certificates.empty())
    where += arguments.tls_verify_peer ? " (TLS only, clients with a certificate of its CA)"
                                       : " (TLS only)";
  std::vector<std::string> lines = {"vhdhost: serving " + std::to_string(disks.size()) +
                                    (disks.size() == 1 ? " disk" : " disks") + " read-only on " +
                                    where};
  for (size_t index = 0; index < disks.size(); ++index) {
    const std::string name = "disk" + std::to_string(index);
    std::string line = "  " + export_uri(arguments, socket_path, name) + "  " +
                       std::to_string(disks[index].size) + " bytes";
    if (!disks[index].file.empty()) line += "  " + disks[index].file;
    lines.push_back(line);
  }
  return lines;
}

void say(const std::vector<std::string>& lines) {
  write_shown_lines(stdout, lines);
  std::fflush(stdout);
}

}  // namespace

int run_serve(const command_line& arguments) {
  // As every command: each FILE that cannot be opened or holds no image is
  // named first, and without an image there is nothing to serve.
  const std::vector<input_file> inputs = open_inputs(arguments.files);
  if (report_files(inputs) || !any_image(inputs)) return 1;
  const std::vector<served_disk> disks = disks_to_serve(arguments, inputs);
  const std::string plugin = beside_program(kPluginFileName);
  platform::file_status found;
  if (!platform::status_of(plugin, found) || found.kind == platform::file_kind::missing)
    throw std::runtime_error("no nbdkit plugin " + plugin +
                             " (the build makes it where nbdkit-plugin-dev is installed)");

  // Destroyed after the server has ended; removes the socket and the
  // private folder unless the server goes on in the background.
  std::optional<served_socket> socket;
  bool keep_socket = false;
  struct socket_remover {
    std::optional<served_socket>& socket;
    const bool& keep;
    ~socket_remover() {
      if (socket && !keep) socket->remove();
    }
  } remover{socket, keep_socket};
  if (!on_tcp(arguments)) {
    const bool in_private_folder = arguments.socket_path.empty();
    socket.emplace(in_private_folder ? private_socket_path() : arguments.socket_path,
                   in_private_folder);
    socket->clear_stale(platform::user_id());
  }
  const std::string socket_path = socket ? socket->path() : std::string();
  nbdkit_server server(nbdkit_arguments(arguments, socket_path, arguments.files));
  nbdkit_server::event what;
  // Until the server is ready, nbdkit's own message (on standard error) says
  // why it stopped.
  bool ready = false;
  while (!ready) {
    if (!server.wait(kStartMilliseconds, &what))
      throw std::runtime_error("nbdkit did not start serving within a minute");
    if (what == nbdkit_server::event::signalled) return 0;
    if (what == nbdkit_server::event::ended && (arguments.foreground || !server.ended_well()))
      throw std::runtime_error("nbdkit ended before serving: " + server.exit_text());
    ready = what == nbdkit_server::event::ready;
  }
  if (socket) socket->note_made();
  say(where_lines(arguments, socket_path, disks));
  // TCP was asked for; who it lets in is said once.
  if (on_tcp(arguments) && !arguments.tls_verify_peer && arguments.allow_from.empty())
    write_message("on TCP every local user, and every machine that reaches " +
                  arguments.bind_address +
                  ", can read the disks; --tls-verify-peer or --allow-from limit who");
  if (!arguments.foreground) {
    keep_socket = true;
    say({"vhdhost: nbdkit serves in the background as process " +
         std::to_string(server.server_pid()) + "; kill " + std::to_string(server.server_pid()) +
         " ends it"});
    // The child leaves the server behind and ends; it is reaped here.
    while (!server.has_ended() && server.wait(kStartMilliseconds, &what)) {
    }
    return 0;
  }
  // Only a server in the foreground ends with vhdhost; its socket goes
  // after it.
  say({"vhdhost: Ctrl-C or SIGTERM ends it"});
  while (server.wait(-1, &what)) {
    if (what == nbdkit_server::event::signalled) {
      server.stop();
      return 0;
    }
    if (what == nbdkit_server::event::ended) {
      write_message("nbdkit ended: " + server.exit_text());
      return 1;
    }
  }
  return 1;
}
