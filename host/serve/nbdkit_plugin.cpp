// The vhd plugin of nbdkit: the virtual disks that the module finds in the
// files, as read-only exports disk0, disk1, ... (disk0 by default). nbdkit
// runs it as
//
//   nbdkit -r [-U PATH] nbdkit-vhd-plugin.so module=PATH [socket=PATH
//          [private_folder=yes]] file=FILE... [ready_fd=N]
//
// which is how vhdhost serve starts it. With ready_fd, the server writes its
// process number to that descriptor and closes it once it accepts clients.
// With socket (nbdkit's -U PATH), the plugin removes the socket when the
// server ends, and its folder too when that was made for it alone.
#define NBDKIT_API_VERSION 2
#include <nbdkit-plugin.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "host/disks/host_services.h"
#include "host/input/known_zeros.h"
#include "host/platform/platform.h"
#include "host/platform/shown_text.h"
#include "host/serve/prefetching_reader.h"
#include "host/serve/served_disks.h"
#include "host/serve/served_socket.h"

// Clients are served at once, each through openings of its own; one
// client's requests are served one after the other, and what it will ask
// for next is read meanwhile (prefetching_reader), so that one connection
// copies as fast as the parallel model would let it. disk_reader would take
// requests in parallel too (NBDKIT_THREAD_MODEL_PARALLEL), but nbdkit 1.32
// then aborts, ending every client's connection, when a client hangs up
// with replies still owed to it, as nbdcopy does after a failed read
// (raw_send_socket: Assertion `sock >= 0' failed); and it measured no
// faster for one connection than reading ahead does.
#define THREAD_MODEL NBDKIT_THREAD_MODEL_SERIALIZE_REQUESTS

namespace {

// What the plugin tells nbdkit's log (standard error, or syslog in the
// background) is shown as vhdhost shows any text.
void log_error(const std::string& text) { nbdkit_error("%s", shown_text(text).c_str()); }

// The module's report lines go where nbdkit sends its errors: standard
// error, or syslog once the server is in the background; shown as vhdhost
// shows them.
class nbdkit_messages final : public host {
 public:
  void log_line(const char* line) override { log_error(without_line_end(line)); }
  uint32_t operation_1() override { return services_.operation_1(); }
  uint32_t operation_2() override { return services_.operation_2(); }
  const char* display_text(const char* text) override { return services_.display_text(text); }

 private:
  host_services services_;
};

std::string module_path;
std::vector<std::string> file_paths;
int ready_descriptor = -1;
std::string socket_path;
bool socket_in_private_folder = false;
std::unique_ptr<served_socket> socket;
nbdkit_messages messages;
std::unique_ptr<served_disks> disks;

const char kExportPrefix[] = "disk";

std::string export_name(size_t index) { return kExportPrefix + std::to_string(index); }

// The disk an export name means: "disk" and its number in plain digits; the
// empty name is the default export.
bool disk_of_export(const std::string& name, size_t* index) {
  if (name.empty()) {
    *index = 0;
    return disks->disk_count() > 0;
  }
  const std::string prefix = kExportPrefix;
  const std::string digits = name.substr(std::min(name.size(), prefix.size()));
  if (name.compare(0, prefix.size(), prefix) != 0 || digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos ||
      (digits.size() > 1 && digits[0] == '0'))
    return false;
  *index = size_t(std::strtoul(digits.c_str(), nullptr, 10));
  return *index < disks->disk_count();
}

// nbdkit is C: no exception may leave a callback. Each failure is told to
// the client as errno and logged.
int failed(const std::exception* error) {
  log_error(error ? error->what() : "unexpected failure");
  return -1;
}

// A request's failure, from inside the handler that caught it: its line in
// the log, and the error the client is answered, ENOMEM where memory ran
// out, else EIO.
int failed_request() {
  try {
    throw;
  } catch (const std::bad_alloc& error) {
    nbdkit_set_error(ENOMEM);
    return failed(&error);
  } catch (const std::exception& error) {
    nbdkit_set_error(EIO);
    return failed(&error);
  }
}

int config(const char* key, const char* value) {
  const std::string name = key;
  if (name == "module") {
    module_path = value;
  } else if (name == "file") {
    file_paths.push_back(value);
  } else if (name == "ready_fd") {
    char* end = nullptr;
    const long descriptor = std::strtol(value, &end, 10);
    if (*value == '\0' || *end != '\0' || descriptor < 0 || descriptor > 65535) {
      nbdkit_error("ready_fd: not a descriptor: '%s'", value);
      return -1;
    }
    ready_descriptor = int(descriptor);
  } else if (name == "socket") {
    socket_path = value;
  } else if (name == "private_folder") {
    socket_in_private_folder = std::string(value) == "yes";
  } else {
    nbdkit_error("unknown parameter '%s'", key);
    return -1;
  }
  return 0;
}

// The files are opened and the module loaded before nbdkit goes to the
// background (and changes to /), so relative paths mean what they meant to
// whoever started it, and every failure reaches the terminal.
int config_complete() {
  if (module_path.empty() || file_paths.empty()) {
    nbdkit_error("the plugin needs module=PATH and at least one file=FILE");
    return -1;
  }
  try {
    disks.reset(new served_disks(module_path, file_paths, messages));
    if (!socket_path.empty())
      socket.reset(new served_socket(socket_path, socket_in_private_folder));
  } catch (const std::exception& error) {
    return failed(&error);
  }
  if (disks->disk_count() == 0) {
    nbdkit_error("the module offers no disk");
    return -1;
  }
  return 0;
}

// nbdkit listens by now, in the background or not.
int after_fork() {
  if (socket) socket->note_made();
  if (ready_descriptor < 0) return 0;
  const std::string pid = std::to_string(platform::process_number()) + "\n";
  const bool told =
      platform::write_some(ready_descriptor, reinterpret_cast<const uint8_t*>(pid.data()),
                           pid.size()) == int64_t(pid.size());
  const int failure = platform::last_error();
  platform::close_file(ready_descriptor);
  if (!told) nbdkit_error("ready_fd: cannot write: %s", platform::error_text(failure).c_str());
  return told ? 0 : -1;
}

struct connection;
// The connections nbdkit has not closed. When it quits it closes none of
// those still open, so their reading ahead is ended here before the disks
// it reads go.
std::mutex open_connections_lock;
std::set<connection*> open_connections;
void stop_reading_ahead();

// nbdkit leaves its socket behind; whoever ends the server (a signal to
// vhdhost, or to the server's process number) finds it gone.
void unload() {
  stop_reading_ahead();
  disks.reset();
  if (socket) socket->remove();
  socket.reset();
}

int list_exports(int, int, struct nbdkit_exports* exports) {
  // NBD wants a description in UTF-8; the client shows it to its user as
  // vhdhost shows a name. nbdkit copies both strings.
  for (size_t index = 0; index < disks->disk_count(); ++index) {
    const input_file* input = disks->disk(index).input();
    const std::string description = input ? shown_text(input->path) : std::string();
    if (nbdkit_add_export(exports, export_name(index).c_str(),
                          description.empty() ? nullptr : description.c_str()) != 0)
      return -1;
  }
  return 0;
}

const char* default_export(int, int) { return "disk0"; }

// What a client's connection owns: its reads of its disk, through an
// opening of the source of its own, and its reading ahead.
struct connection {
  explicit connection(size_t index)
      : disk_index(index),
        reader(*disks, index),
        ahead(disks->disk(index).size(), reader.zeros(),
              [this](uint64_t offset, uint32_t length, void* buffer, std::string* failure) {
                return reader.read(offset, length, buffer, failure);
              }) {}

  const size_t disk_index;
  disk_reader reader;
  prefetching_reader ahead;
};

void* open_connection(int) {
  const char* name = nbdkit_export_name();
  size_t index = 0;
  if (!disk_of_export(name ? name : "", &index)) {
    // The name is the client's, shown as all of the log is.
    log_error("no export '" + std::string(name ? name : "") + "': the exports are disk0 to disk" +
              std::to_string(disks->disk_count() - 1));
    nbdkit_set_error(ENOENT);
    return nullptr;
  }
  try {
    std::unique_ptr<connection> opened(new connection(index));
    const std::lock_guard<std::mutex> hold(open_connections_lock);
    open_connections.insert(opened.get());
    return opened.release();
  } catch (const std::exception& error) {
    failed(&error);
    return nullptr;
  }
}

void close_connection(void* handle) {
  connection* closed = static_cast<connection*>(handle);
  {
    const std::lock_guard<std::mutex> hold(open_connections_lock);
    open_connections.erase(closed);
  }
  delete closed;
}

void stop_reading_ahead() {
  const std::lock_guard<std::mutex> hold(open_connections_lock);
  for (connection* open : open_connections) open->ahead.stop();
}

int64_t get_size(void* handle) {
  return int64_t(disks->disk(static_cast<connection*>(handle)->disk_index).size());
}

// Block status from the disk's known zeros: unwritten blocks and the file's
// holes read as zeros, so that clients skip them; everything else is data.
// The file's holes under the range are looked up now if no client asked
// about it before, which may fail for want of memory.
int disk_extents(void* handle, uint32_t count, uint64_t offset, uint32_t,
                 struct nbdkit_extents* extents) {
  try {
    const zeros_source& zeros = disks->disk(static_cast<connection*>(handle)->disk_index).zeros();
    const uint64_t end = offset + count;
    for (uint64_t at = offset; at < end;) {
      const disk_stretch next = zeros.next_whole_units(at, 1, end);
      const uint64_t data_end = std::min(next.from, end);
      if (data_end > at) {
        if (nbdkit_add_extent(extents, at, data_end - at, 0) != 0) return -1;
        at = data_end;
        continue;
      }
      if (nbdkit_add_extent(extents, at, next.to - at, NBDKIT_EXTENT_HOLE | NBDKIT_EXTENT_ZERO) !=
          0)
        return -1;
      at = next.to;
    }
    return 0;
  } catch (const std::exception&) {
    return failed_request();
  }
}

int refused(void*) { return 0; }
int granted(void*) { return 1; }

int read_disk(void* handle, void* buffer, uint32_t count, uint64_t offset, uint32_t) {
  try {
    std::string failure;
    if (static_cast<connection*>(handle)->ahead.read(offset, count, buffer, &failure)) return 0;
    log_error(failure);
    nbdkit_set_error(EIO);
    return -1;
  } catch (const std::exception&) {
    return failed_request();
  }
}

struct nbdkit_plugin plugin_table() {
  struct nbdkit_plugin table = {};
  table.name = "vhd";
  table.longname = "vhdhost's VHD plugin";
  table.description = "The virtual disks of VHD images, read through the VHD module";
  table.config = config;
  table.config_complete = config_complete;
  table.config_help =
      "module=PATH   (required) the VHD module to load\n"
      "file=FILE     (required, repeatable) a file of the source, in order\n"
      "socket=PATH   nbdkit's -U PATH: the socket to remove when the server ends\n"
      "private_folder=yes  its folder was made for it: removed after it\n"
      "ready_fd=N    tell the server's process number on N once it serves";
  table.magic_config_key = "file";
  table.after_fork = after_fork;
  table.unload = unload;
  table.list_exports = list_exports;
  table.default_export = default_export;
  table.open = open_connection;
  table.close = close_connection;
  table.get_size = get_size;
  table.can_write = refused;
  table.can_multi_conn = granted;
  table.pread = read_disk;
  table.can_extents = granted;
  table.extents = disk_extents;
  table.errno_is_preserved = 0;
  return table;
}

struct nbdkit_plugin plugin = plugin_table();

}  // namespace

NBDKIT_REGISTER_PLUGIN(plugin)
