#ifndef HOST_SERVE_NBDKIT_SERVER_H_
#define HOST_SERVE_NBDKIT_SERVER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/platform/platform.h"

// nbdkit started as a child of vhdhost with the vhd plugin. From the start
// on, the signals that end vhdhost (SIGINT, SIGTERM, SIGHUP) and SIGCHLD
// are taken only as events of this object; they act as before once it is
// gone. Whatever way vhdhost leaves, a child that still runs is ended and
// reaped.
class nbdkit_server {
 public:
  enum class event {
    ready,      // the server accepts clients; server_pid() is known
    ended,      // the child has ended; exit_text() says how
    signalled,  // vhdhost was asked to end
  };

  // Runs nbdkit with the arguments (after the program's name), with the
  // plugin's ready_fd=N added at the end. Raises std::runtime_error when
  // it cannot be started.
  explicit nbdkit_server(const std::vector<std::string>& arguments);
  ~nbdkit_server();
  nbdkit_server(const nbdkit_server&) = delete;
  nbdkit_server& operator=(const nbdkit_server&) = delete;

  // Waits at most timeout_ms (-1: without end) for the next event; answers
  // false when the time ran out first. After ended, no further event comes
  // but signalled.
  bool wait(int timeout_ms, event* what);

  // The process that serves: the child, or the one it left in the
  // background.
  int64_t server_pid() const { return server_pid_; }
  bool has_ended() const { return ended_; }
  // The child's exit status; meaningful once it has ended.
  bool ended_well() const;
  // "exit status N" or "killed by signal N".
  std::string exit_text() const;

  // Asks the child to end (SIGTERM), and kills it when it has not ended in a
  // few seconds; answers once it is reaped.
  void stop();

 private:
  bool take_ready_line();
  bool reap();
  void release();

  int64_t child_ = -1;
  int64_t server_pid_ = -1;
  platform::file_handle ready_pipe_ = platform::kNoFile;
  platform::file_handle signals_ = platform::kNoFile;
  bool ended_ = false;
  platform::child_end end_;
  std::string ready_text_;
};

#endif  // HOST_SERVE_NBDKIT_SERVER_H_
