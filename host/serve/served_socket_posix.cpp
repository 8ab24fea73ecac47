#include <stdexcept>

#include "host/serve/served_socket.h"

namespace {

const char kSocketName[] = "nbd.sock";

// path's folder and the name in it: "." for a bare name.
void split_path(const std::string& path, std::string& folder, std::string& name) {
  const size_t separator = path.find_last_of('/');
  folder = separator == std::string::npos ? "." : separator == 0 ? "/" : path.substr(0, separator);
  name = separator == std::string::npos ? path : path.substr(separator + 1);
}

std::runtime_error system_failure(const std::string& what) {
  return std::runtime_error(what + ": " + platform::error_text(platform::last_error()));
}

}  // namespace

served_socket::served_socket(const std::string& path, bool in_private_folder) try
    : path_(path), in_private_folder_(in_private_folder) {
  std::string folder;
  split_path(path, folder, name_);
  if (name_.empty()) throw std::runtime_error(path + ": a socket needs a file name");
  if (!platform::open_folder(folder, folder_)) throw system_failure("cannot open folder " + folder);
  if (!in_private_folder_) return;
  std::string parent;
  split_path(folder, parent, folder_name_);
  platform::file_status status;
  if (!platform::open_folder(parent, parent_) || !platform::status_of(folder_.handle, status)) {
    const std::runtime_error failure = system_failure("cannot open folder " + parent);
    platform::close_folder(folder_);
    throw failure;
  }
  folder_identity_ = status.identity;
} catch (...) {
  // The private folder is this run's and goes with its failure, memory
  // exhausted on the way included.
  if (in_private_folder) platform::remove_empty_folder(path, path.rfind('/'));
}

served_socket::~served_socket() {
  platform::close_folder(folder_);
  platform::close_folder(parent_);
}

void served_socket::clear_stale(uint32_t user) {
  platform::socket_facts found;
  if (!platform::socket_in(folder_, name_, found)) return;
  if (platform::socket_listens(folder_, name_))
    throw std::runtime_error(path_ + ": a server listens on this socket already");
  if (found.owner != user)
    throw std::runtime_error(path_ + ": a socket that nothing listens on, but user " +
                             std::to_string(found.owner) +
                             "'s: vhdhost replaces only a socket of its own user");
  if (!platform::remove_in(folder_, name_, found.identity))
    throw system_failure("cannot remove the socket " + path_ + " that nothing listens on");
}

void served_socket::note_made() {
  platform::socket_facts found;
  made_ = platform::socket_in(folder_, name_, found);
  identity_ = found.identity;
}

void served_socket::remove() {
  // Whatever socket lies in the private folder is the server's: no one else
  // may enter it. Elsewhere only the one noted goes.
  platform::socket_facts found;
  if (!made_ && in_private_folder_ && platform::socket_in(folder_, name_, found)) {
    made_ = true;
    identity_ = found.identity;
  }
  if (made_) platform::remove_in(folder_, name_, identity_);
  made_ = false;
  if (in_private_folder_) platform::remove_folder_in(parent_, folder_name_, folder_identity_);
  in_private_folder_ = false;
}

std::string private_socket_path() {
  std::string path = platform::make_private_folder("vhdhost-serve.");
  if (path.empty()) throw system_failure("cannot make a folder for the socket");
  const size_t folder_length = path.size();
  try {
    path += "/";
    path += kSocketName;
  } catch (...) {
    // Its path is still all there.
    platform::remove_empty_folder(path, folder_length);
    throw;
  }
  return path;
}
