#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host/serve/nbdkit_server.h"

namespace {

const char kProgram[] = "nbdkit";
// What the child answers when nbdkit cannot be run, as a shell does.
const int kNotRun = 127;
const int kStopSeconds = 10;

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&set, number);
  return set;
}

std::runtime_error system_failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

nbdkit_server::nbdkit_server(const std::vector<std::string>& arguments) {
  const sigset_t taken = ending_signals();
  if (sigprocmask(SIG_BLOCK, &taken, &saved_mask_) != 0) throw system_failure("sigprocmask");
  mask_saved_ = true;
  signals_ = signalfd(-1, &taken, SFD_CLOEXEC);
  if (signals_ < 0) throw system_failure("signalfd");
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw system_failure("pipe");
  ready_pipe_ = ready[0];

  // Everything the child needs is made before fork: after it, the child only
  // calls what is safe there, and then nbdkit.
  std::vector<std::string> words = {kProgram};
  words.insert(words.end(), arguments.begin(), arguments.end());
  words.push_back("ready_fd=" + std::to_string(ready[1]));
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);

  child_ = fork();
  if (child_ == 0) {
    sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    fcntl(ready[1], F_SETFD, 0);
    execvp(kProgram, argv.data());
    _exit(kNotRun);
  }
  const int fork_error = errno;
  close(ready[1]);
  if (child_ < 0) {
    errno = fork_error;
    throw system_failure("cannot start nbdkit");
  }
}

nbdkit_server::~nbdkit_server() {
  if (child_ > 0 && !ended_) stop();
  if (ready_pipe_ >= 0) close(ready_pipe_);
  if (signals_ >= 0) close(signals_);
  // Signals that came while they were taken here are dropped, not acted on
  // late.
  if (mask_saved_) {
    const sigset_t taken = ending_signals();
    struct timespec none = {0, 0};
    while (sigtimedwait(&taken, nullptr, &none) > 0) {
    }
    sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
  }
}

bool nbdkit_server::wait(int timeout_ms, event* what) {
  for (;;) {
    struct pollfd watched[2] = {{signals_, POLLIN, 0}, {ready_pipe_, POLLIN, 0}};
    const int count = poll(watched, ready_pipe_ >= 0 ? 2 : 1, timeout_ms);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw system_failure("poll");
    if (count == 0) return false;
    if (watched[0].revents & POLLIN) {
      struct signalfd_siginfo received;
      if (read(signals_, &received, sizeof received) == ssize_t(sizeof received)) {
        if (received.ssi_signo != SIGCHLD) {
          *what = event::signalled;
          return true;
        }
        if (reap()) {
          *what = event::ended;
          return true;
        }
      }
    }
    if (ready_pipe_ >= 0 && (watched[1].revents & (POLLIN | POLLHUP)) && take_ready_line()) {
      *what = event::ready;
      return true;
    }
  }
}

// Reads what the server wrote on the ready pipe; true once its line is
// whole. At the pipe's end the pipe is closed, whatever came.
bool nbdkit_server::take_ready_line() {
  char bytes[32];
  const ssize_t count = read(ready_pipe_, bytes, sizeof bytes);
  if (count < 0 && errno == EINTR) return false;
  if (count > 0) {
    ready_text_.append(bytes, size_t(count));
    const size_t end = ready_text_.find('\n');
    if (end == std::string::npos || server_pid_ > 0) return false;
    server_pid_ = pid_t(std::strtol(ready_text_.c_str(), nullptr, 10));
    return server_pid_ > 0;
  }
  close(ready_pipe_);
  ready_pipe_ = -1;
  return false;
}

bool nbdkit_server::reap() {
  if (ended_) return false;
  const pid_t done = waitpid(child_, &status_, WNOHANG);
  if (done != child_) return false;
  ended_ = true;
  return true;
}

bool nbdkit_server::ended_well() const { return WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }

std::string nbdkit_server::exit_text() const {
  if (WIFSIGNALED(status_)) return "killed by signal " + std::to_string(WTERMSIG(status_));
  if (WEXITSTATUS(status_) == kNotRun) return "could not be run (is nbdkit installed?)";
  return "exit status " + std::to_string(WEXITSTATUS(status_));
}

void nbdkit_server::stop() {
  if (ended_) return;
  kill(child_, SIGTERM);
  for (int waited = 0; waited < kStopSeconds * 10 && !reap(); ++waited) usleep(100 * 1000);
  if (ended_) return;
  kill(child_, SIGKILL);
  waitpid(child_, &status_, 0);
  ended_ = true;
}
