#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/platform/platform.h"

namespace platform {

namespace {

// Each read or write call is kept below this, which every system accepts.
const size_t kLargestTransfer = 1u << 30;

int descriptor(file_handle file) { return int(file); }

file_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return file_kind::regular;
  if (S_ISDIR(mode)) return file_kind::directory;
  if (S_ISBLK(mode)) return file_kind::block_device;
  if (S_ISCHR(mode)) return file_kind::character_device;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return file_kind::pipe;
  return file_kind::other;
}

file_time time_of(const struct timespec& moment) {
  file_time time;
  time.seconds = int64_t(moment.tv_sec);
  time.nanoseconds = uint32_t(moment.tv_nsec);
  return time;
}

void describe(const struct stat& facts, file_status& status) {
  status.kind = kind_of(facts.st_mode);
  status.size = uint64_t(facts.st_size);
  status.has_identity = true;
  status.identity.volume = uint64_t(facts.st_dev);
  status.identity.index = uint64_t(facts.st_ino);
  status.permissions = uint32_t(facts.st_mode & 07777);
  status.links = uint64_t(facts.st_nlink);
  status.times.access = time_of(facts.st_atim);
  status.times.modification = time_of(facts.st_mtim);
  status.times.change = time_of(facts.st_ctim);
}

// What the signal handler reads. Set while no handler may run half-way
// through it: the flag goes down before the text changes and up after.
const size_t kLargestPath = 4096;
char interrupt_path[kLargestPath];
std::atomic<bool> interrupt_path_set{false};
char interrupt_text[1024];
std::atomic<size_t> interrupt_text_length{0};

void on_interrupt(int signal_number) {
  // Only calls that are safe in a signal handler.
  const size_t text_length = interrupt_text_length.load();
  if (text_length > 0) {
    ssize_t ignored = ::write(2, interrupt_text, text_length);
    (void)ignored;
  }
  if (interrupt_path_set.load()) unlink(interrupt_path);
  // The signal is blocked while this runs; it takes effect on return.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void set_text(char* buffer, size_t capacity, const std::string& text) {
  const size_t length = std::min(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

}  // namespace

std::string error_text(int code) { return std::strerror(code); }

int last_error() { return errno; }

bool is_broken_pipe(int code) { return code == EPIPE; }

bool is_no_permission(int code) { return code == EACCES || code == EPERM || code == EROFS; }

bool status_of(const std::string& path, file_status& status) {
  status = file_status();
  struct stat facts;
  if (stat(path.c_str(), &facts) != 0) return errno == ENOENT;
  describe(facts, status);
  return true;
}

bool status_of(file_handle file, file_status& status) {
  status = file_status();
  struct stat facts;
  if (fstat(descriptor(file), &facts) != 0) return false;
  describe(facts, status);
  return true;
}

file_handle open_for_reading(const std::string& path) {
  // Non-blocking, so that naming a FIFO is answered at once instead of
  // waiting for a writer.
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

int64_t read_at(file_handle file, uint64_t offset, uint8_t* buffer, size_t length) {
  for (;;) {
    const ssize_t done =
        pread(descriptor(file), buffer, std::min(length, kLargestTransfer), off_t(offset));
    if (done >= 0 || errno != EINTR) return done;
  }
}

int64_t device_size(file_handle file) { return lseek(descriptor(file), 0, SEEK_END); }

file_handle open_for_writing(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
}

file_handle create_for_writing(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

bool set_permissions(file_handle file, uint32_t permissions) {
  return fchmod(descriptor(file), mode_t(permissions)) == 0;
}

file_handle standard_output() { return 1; }

int64_t write_some(file_handle file, const uint8_t* data, size_t length) {
  for (;;) {
    const ssize_t done = ::write(descriptor(file), data, std::min(length, kLargestTransfer));
    if (done >= 0 || errno != EINTR) return done;
  }
}

bool seek_to(file_handle file, uint64_t position) {
  return lseek(descriptor(file), off_t(position), SEEK_SET) >= 0;
}

bool set_length(file_handle file, uint64_t length) {
  return ftruncate(descriptor(file), off_t(length)) == 0;
}

bool close_file(file_handle file) { return close(descriptor(file)) == 0; }

std::string link_target(const std::string& path) {
  // As many links as the system follows before it gives up.
  const int kMostLinks = 40;
  std::string followed = path;
  for (int links = 0; links < kMostLinks; ++links) {
    struct stat facts;
    if (lstat(followed.c_str(), &facts) != 0 || !S_ISLNK(facts.st_mode)) break;
    std::vector<char> target(size_t(facts.st_size) + 2);
    const ssize_t length = readlink(followed.c_str(), target.data(), target.size());
    if (length < 0 || size_t(length) >= target.size()) break;
    const std::string next(target.data(), size_t(length));
    const size_t separator = followed.rfind('/');
    followed = next[0] == '/' || separator == std::string::npos
                   ? next
                   : followed.substr(0, separator + 1) + next;
  }
  return followed;
}

bool rename_over(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool remove_file(const std::string& path) { return unlink(path.c_str()) == 0; }

uint32_t user_id() { return uint32_t(getuid()); }

uint32_t group_id() { return uint32_t(getgid()); }

void open_system_log(const char* name) { openlog(name, LOG_PID, LOG_USER); }

void system_log(const std::string& line) { syslog(LOG_ERR, "%s", line.c_str()); }

void close_system_log() { closelog(); }

void* load_module(const std::string& path, std::string& reason) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* text = dlerror();
    reason = text ? text : "unknown reason";
  }
  return module;
}

void* module_export(void* module, const char* name, std::string& reason) {
  dlerror();
  void* found = dlsym(module, name);
  if (!found) {
    const char* text = dlerror();
    reason = text ? text : "unknown reason";
  }
  return found;
}

void free_module(void* module) { dlclose(module); }

std::string executable_path() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  return length > 0 && size_t(length) < sizeof path ? std::string(path, size_t(length))
                                                    : std::string();
}

const char kModuleFileName[] = "vhd.so";
const char kPathSeparators[] = "/";

bool standard_error_is_terminal() { return isatty(2) != 0; }

int terminal_width() {
  struct winsize size;
  if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 0;
}

void write_text(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void prepare_standard_streams() { signal(SIGPIPE, SIG_IGN); }

void handle_interrupts() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // One interrupt's cleanup is not cut short by another's.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the caller chose to ignore stays ignored, as in other tools.
    struct sigaction previous;
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
      continue;
    sigaction(signal_number, &action, nullptr);
  }
}

void remove_on_interrupt(const std::string& path, file_handle) {
  interrupt_path_set = false;
  if (path.empty()) return;
  set_text(interrupt_path, sizeof interrupt_path, path);
  interrupt_path_set = path.size() < kLargestPath;
}

void write_on_interrupt(const std::string& text) {
  interrupt_text_length = 0;
  set_text(interrupt_text, sizeof interrupt_text, text);
  interrupt_text_length = std::min(text.size(), sizeof interrupt_text - 1);
}

void end_for_broken_pipe() {
  std::fflush(stderr);
  signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);
}

}  // namespace platform
