#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "host/serve/nbdkit_server.h"

namespace {

const char kProgram[] = "nbdkit";
const int kStopSeconds = 10;

std::runtime_error system_failure(const std::string& what) {
  return std::runtime_error(what + ": " + platform::error_text(platform::last_error()));
}

}  // namespace

nbdkit_server::nbdkit_server(const std::vector<std::string>& arguments) {
  try {
    signals_ = platform::hold_signals();
    if (signals_ == platform::kNoFile) throw system_failure("cannot hold signals");
    platform::file_handle ready_end;
    if (!platform::make_pipe(ready_pipe_, ready_end)) throw system_failure("pipe");
    std::vector<std::string> words = arguments;
    words.push_back("ready_fd=" + std::to_string(ready_end));
    const bool started = platform::start_child(kProgram, words, ready_end, child_);
    const int start_error = platform::last_error();
    platform::close_file(ready_end);
    if (!started)
      throw std::runtime_error("cannot start nbdkit: " + platform::error_text(start_error));
  } catch (...) {
    release();
    throw;
  }
}

nbdkit_server::~nbdkit_server() {
  if (child_ > 0 && !ended_) stop();
  release();
}

void nbdkit_server::release() {
  if (ready_pipe_ != platform::kNoFile) platform::close_file(ready_pipe_);
  ready_pipe_ = platform::kNoFile;
  platform::release_signals(signals_);
  signals_ = platform::kNoFile;
}

bool nbdkit_server::wait(int timeout_ms, event* what) {
  for (;;) {
    std::vector<platform::file_handle> watched = {signals_};
    if (ready_pipe_ != platform::kNoFile) watched.push_back(ready_pipe_);
    std::vector<bool> readable;
    const int count = platform::wait_to_read(watched, timeout_ms, readable);
    if (count < 0) throw system_failure("poll");
    if (count == 0) return false;
    if (readable[0]) {
      const platform::held_signal received = platform::take_signal(signals_);
      if (received == platform::held_signal::ending) {
        *what = event::signalled;
        return true;
      }
      if (received == platform::held_signal::child_ended && reap()) {
        *what = event::ended;
        return true;
      }
    }
    if (watched.size() > 1 && readable[1] && take_ready_line()) {
      *what = event::ready;
      return true;
    }
  }
}

// Reads what the server wrote on the ready pipe; true once its line is
// whole. At the pipe's end the pipe is closed, whatever came.
bool nbdkit_server::take_ready_line() {
  uint8_t bytes[32];
  const int64_t count = platform::read_some(ready_pipe_, bytes, sizeof bytes);
  if (count > 0) {
    ready_text_.append(reinterpret_cast<const char*>(bytes), size_t(count));
    const size_t end = ready_text_.find('\n');
    if (end == std::string::npos || server_pid_ > 0) return false;
    server_pid_ = int64_t(std::strtol(ready_text_.c_str(), nullptr, 10));
    return server_pid_ > 0;
  }
  platform::close_file(ready_pipe_);
  ready_pipe_ = platform::kNoFile;
  return false;
}

bool nbdkit_server::reap() {
  if (ended_ || !platform::reap_child(child_, false, end_)) return false;
  ended_ = true;
  return true;
}

bool nbdkit_server::ended_well() const { return !end_.by_signal && end_.number == 0; }

std::string nbdkit_server::exit_text() const {
  if (end_.by_signal) return "killed by signal " + std::to_string(end_.number);
  if (end_.number == platform::kProgramNotRun) return "could not be run (is nbdkit installed?)";
  return "exit status " + std::to_string(end_.number);
}

void nbdkit_server::stop() {
  if (ended_) return;
  platform::end_child(child_, false);
  for (int waited = 0; waited < kStopSeconds * 10 && !reap(); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (ended_) return;
  platform::end_child(child_, true);
  platform::reap_child(child_, true, end_);
  ended_ = true;
}
