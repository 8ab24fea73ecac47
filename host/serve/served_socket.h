#ifndef HOST_SERVE_SERVED_SOCKET_H_
#define HOST_SERVE_SERVED_SOCKET_H_

#include <cstdint>
#include <string>

#include "host/platform/platform.h"

// The Unix socket nbdkit serves on, and the private folder vhdhost made for
// it where no --socket was given. Both vhdhost and the plugin inside nbdkit
// keep one, so that the socket goes at every end either of them sees: the
// plugin's when nbdkit ends by a signal (the background server too), and
// vhdhost's when nbdkit is killed outright. The socket's folder is opened
// once, at the start: what is looked at and removed later is in that folder,
// whatever its path has come to lead to, and only the socket that was made
// (by its identity) is ever removed.
class served_socket {
 public:
  // path is the socket's; in_private_folder says that its folder was made
  // for it alone, and goes after it. Raises std::runtime_error when the
  // folder cannot be opened.
  served_socket(const std::string& path, bool in_private_folder);
  ~served_socket();
  served_socket(const served_socket&) = delete;
  served_socket& operator=(const served_socket&) = delete;

  // Before nbdkit starts: a socket at the path that nothing listens on is
  // removed when the user owns it; one another user owns, or one a server
  // listens on, is refused with std::runtime_error. Anything that is no
  // socket is left for nbdkit to refuse.
  void clear_stale(uint32_t user);
  // Once nbdkit listens: the socket now at the path is the one made.
  void note_made();
  // Removes the socket noted, if it is still there, then the private folder.
  void remove();

  const std::string& path() const { return path_; }

 private:
  const std::string path_;
  std::string name_;
  platform::folder folder_;
  bool made_ = false;
  platform::file_identity identity_;
  // The private folder's parent, its name there and its identity.
  bool in_private_folder_;
  platform::folder parent_;
  std::string folder_name_;
  platform::file_identity folder_identity_;
};

// A private folder for serve's socket, as make_private_folder makes it,
// and the socket's path in it; raises std::runtime_error on failure.
std::string private_socket_path();

#endif  // HOST_SERVE_SERVED_SOCKET_H_
