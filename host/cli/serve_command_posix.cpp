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

// The URI of an export, as nbdinfo, nbdcopy and qemu-img take it.
std::string export_uri(const command_line& arguments, const std::string& name) {
  const std::string scheme = arguments.tls_certificates.empty() ? "nbd" : "nbds";
  if (!arguments.socket_path.empty())
    return scheme + "+unix:///" + name + "?socket=" + uri_escaped(arguments.socket_path);
  const bool ipv6 = arguments.bind_address.find(':') != std::string::npos;
  const std::string host = ipv6 ? "[" + arguments.bind_address + "]" : arguments.bind_address;
  return scheme + "://" + host + ":" + std::to_string(arguments.port) + "/" + name;
}

std::vector<std::string> nbdkit_arguments(const command_line& arguments,
                                          const std::vector<std::string>& files) {
  // Read-only: nbdkit refuses every write itself, before the plugin.
  std::vector<std::string> words = {"-r"};
  // --exit-with-parent keeps nbdkit in the foreground and ends it with
  // vhdhost, however vhdhost ends.
  if (arguments.foreground) words.push_back("--exit-with-parent");
  if (!arguments.socket_path.empty()) {
    words.insert(words.end(), {"-U", arguments.socket_path});
  } else {
    words.insert(words.end(), {"-p", std::to_string(arguments.port), "-i", arguments.bind_address});
  }
  if (!arguments.tls_certificates.empty())
    words.insert(words.end(),
                 {"--tls=require", "--tls-certificates=" + arguments.tls_certificates});
  words.push_back(beside_program(kPluginFileName));
  words.push_back("module=" + module_path(arguments));
  for (const std::string& file : files) words.push_back("file=" + file);
  return words;
}

std::string where_text(const command_line& arguments, const std::vector<served_disk>& disks) {
  const std::string where = arguments.socket_path.empty()
                                ? arguments.bind_address + " port " + std::to_string(arguments.port)
                                : "Unix socket " + shown_text(arguments.socket_path);
  std::string text = "vhdhost: serving " + std::to_string(disks.size()) +
                     (disks.size() == 1 ? " disk" : " disks") + " read-only on " + where +
                     (arguments.tls_certificates.empty() ? "" : " (TLS only)") + "\n";
  for (size_t index = 0; index < disks.size(); ++index) {
    const std::string name = "disk" + std::to_string(index);
    text +=
        "  " + export_uri(arguments, name) + "  " + std::to_string(disks[index].size) + " bytes";
    if (!disks[index].file.empty()) text += "  " + shown_text(disks[index].file);
    text += "\n";
  }
  return text;
}

// The Unix socket nbdkit made for this run. nbdkit leaves it behind when it
// ends; it is removed then, unless something else has taken its name.
class made_socket {
 public:
  explicit made_socket(const std::string& path)
      : path_(path), made_(!path.empty() && platform::socket_at(path, identity_)) {}
  ~made_socket() {
    if (made_) platform::remove_socket(path_, identity_);
  }
  made_socket(const made_socket&) = delete;
  made_socket& operator=(const made_socket&) = delete;

 private:
  const std::string path_;
  platform::file_identity identity_;
  const bool made_;
};

void say(const std::string& text) {
  platform::write_text(stdout, text);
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

  // Destroyed after the server has ended.
  std::optional<made_socket> socket;
  nbdkit_server server(nbdkit_arguments(arguments, arguments.files));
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
  say(where_text(arguments, disks));
  if (!arguments.foreground) {
    say("vhdhost: nbdkit serves in the background as process " +
        std::to_string(server.server_pid()) + "; kill " + std::to_string(server.server_pid()) +
        " ends it\n");
    // The child leaves the server behind and ends; it is reaped here.
    while (!server.has_ended() && server.wait(kStartMilliseconds, &what)) {
    }
    return 0;
  }
  // Only a server in the foreground ends with vhdhost; its socket goes
  // after it.
  socket.emplace(arguments.socket_path);
  say("vhdhost: Ctrl-C or SIGTERM ends it\n");
  while (server.wait(-1, &what)) {
    if (what == nbdkit_server::event::signalled) {
      server.stop();
      return 0;
    }
    if (what == nbdkit_server::event::ended) {
      platform::write_text(stderr, "vhdhost: nbdkit ended: " + server.exit_text() + "\n");
      return 1;
    }
  }
  return 1;
}
