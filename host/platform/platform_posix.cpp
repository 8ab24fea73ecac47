#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/platform/planted_link.h"
#include "host/platform/platform.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace platform {

namespace {

// Each read or write call is kept below this, which every system accepts.
const size_t kLargestTransfer = 1u << 30;

int descriptor(file_handle file) { return int(file); }

file_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return file_kind::regular;
  if (S_ISDIR(mode)) return file_kind::directory;
  if (S_ISLNK(mode)) return file_kind::link;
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
  status.owner = uint32_t(facts.st_uid);
  status.links = uint64_t(facts.st_nlink);
  status.times.access = time_of(facts.st_atim);
  status.times.modification = time_of(facts.st_mtim);
  status.times.change = time_of(facts.st_ctim);
}

// What the signal handler reads. Set while no handler may run half-way
// through it: the flag goes down before the name changes and up after.
const size_t kLargestName = 256;
int interrupt_folder = -1;
char interrupt_name[kLargestName];
dev_t interrupt_device = 0;
ino_t interrupt_inode = 0;
std::atomic<bool> interrupt_name_set{false};
char interrupt_text[1024];
std::atomic<size_t> interrupt_text_length{0};

void on_interrupt(int signal_number) {
  // Only calls that are safe in a signal handler.
  const size_t text_length = interrupt_text_length.load();
  if (text_length > 0) {
    ssize_t ignored = ::write(2, interrupt_text, text_length);
    (void)ignored;
  }
  // fstatat and unlinkat are safe here too: the name goes only while it is
  // still the file made under it.
  struct stat facts;
  if (interrupt_name_set.load() &&
      fstatat(interrupt_folder, interrupt_name, &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
      facts.st_dev == interrupt_device && facts.st_ino == interrupt_inode)
    unlinkat(interrupt_folder, interrupt_name, 0);
  // The signal is blocked while this runs; it takes effect on return.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// The signals hold_signals takes, and the mask the process had before.
sigset_t held_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&set, number);
  return set;
}
bool signals_held = false;
sigset_t mask_before_holding;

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

namespace {

enum class data_search { failed, data_at_from, hole };

// Asks SEEK_DATA where data resumes from `from`: where from starts a hole,
// end is where it stops within `to`.
data_search seek_data(file_handle file, uint64_t from, uint64_t to, uint64_t& end) {
  const off_t data = lseek(descriptor(file), off_t(from), SEEK_DATA);
  if (data < 0) {
    // No data from here to the end of the file: all a hole.
    if (errno != ENXIO) return data_search::failed;
    end = to;
    return data_search::hole;
  }
  if (uint64_t(data) <= from) return data_search::data_at_from;
  end = std::min(uint64_t(data), to);
  return data_search::hole;
}

}  // namespace

bool file_extent_at(file_handle file, uint64_t from, uint64_t to, bool data_likely, bool& is_data,
                    uint64_t& end) {
  if (from >= to || to > uint64_t(INT64_MAX)) return false;
  if (!data_likely) {
    // SEEK_DATA first: where from starts a hole, as it does where data
    // ended, one call tells how far.
    switch (seek_data(file, from, to, end)) {
      case data_search::failed:
        return false;
      case data_search::hole:
        is_data = false;
        return true;
      case data_search::data_at_from:
        break;
    }
  }
  // SEEK_HOLE first: where from holds data, one call tells how far.
  const off_t hole = lseek(descriptor(file), off_t(from), SEEK_HOLE);
  if (hole < 0) return false;
  if (uint64_t(hole) > from) {
    is_data = true;
    end = std::min(uint64_t(hole), to);
    return true;
  }
  // From starts a hole, so SEEK_DATA must say where it stops.
  if (seek_data(file, from, to, end) != data_search::hole) return false;
  is_data = false;
  return true;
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

std::string system_resolved_path(const std::string& path) { return path; }

bool open_folder(const std::string& path, folder& opened) {
  opened.path = path;
  // O_PATH asks for no right to read the folder, which creating a file in
  // it does not need either.
  opened.handle = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return opened.handle != kNoFile;
}

bool open_folder_in(const folder& where, const std::string& path, folder& opened) {
  opened.path = path[0] == '/' ? path : path == "." ? where.path : where.path + "/" + path;
  opened.handle = openat(descriptor(where.handle), path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return opened.handle != kNoFile;
}

bool link_text_in(const folder& where, const std::string& name, std::string& text) {
  // As long as the system lets a link's text be.
  std::vector<char> read(PATH_MAX + 1);
  const ssize_t length =
      readlinkat(descriptor(where.handle), name.c_str(), read.data(), read.size());
  if (length < 0) return false;
  if (size_t(length) >= read.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  text.assign(read.data(), size_t(length));
  return true;
}

file_handle open_in_for_writing(const folder& where, const std::string& name) {
  return openat(descriptor(where.handle), name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
}

void close_folder(folder& opened) {
  if (opened.handle != kNoFile) close(descriptor(opened.handle));
  opened.handle = kNoFile;
}

file_handle create_in(const folder& where, const std::string& name) {
  // O_EXCL fails on a symbolic link too, whatever it points to.
  return openat(descriptor(where.handle), name.c_str(),
                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool is_name_taken(int code) { return code == EEXIST; }

bool status_in(const folder& where, const std::string& name, file_status& status) {
  status = file_status();
  struct stat facts;
  if (fstatat(descriptor(where.handle), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  describe(facts, status);
  return true;
}

bool rename_in(const folder& where, const std::string& from, file_handle file,
               const std::string& to) {
  if (close(descriptor(file)) != 0) return false;
  return renameat(descriptor(where.handle), from.c_str(), descriptor(where.handle), to.c_str()) ==
         0;
}

bool remove_in(const folder& where, const std::string& name, const file_identity& identity) {
  file_status status;
  if (!status_in(where, name, status)) return false;
  if (!status.has_identity || !(status.identity == identity)) {
    errno = ENOENT;
    return false;
  }
  return unlinkat(descriptor(where.handle), name.c_str(), 0) == 0;
}

bool can_populate_mappings() {
  // An advice the kernel does not know is refused before the empty range is
  // looked at.
  return madvise(reinterpret_cast<void*>(page_size()), 0, MADV_POPULATE_WRITE) == 0;
}

bool in_memory_file_system(file_handle file) {
  const long kTmpfsMagic = 0x01021994;
  struct statfs system;
  return fstatfs(descriptor(file), &system) == 0 && system.f_type == kTmpfsMagic;
}

size_t page_size() {
  static const size_t size = size_t(sysconf(_SC_PAGESIZE));
  return size;
}

uint8_t* map_shared(file_handle file, uint64_t offset, size_t length) {
  void* mapped =
      mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor(file), off_t(offset));
  return mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped);
}

void unmap(uint8_t* bytes, size_t length) { munmap(bytes, length); }

bool populate_for_writing(uint8_t* bytes, size_t length) {
  if (madvise(bytes, length, MADV_POPULATE_WRITE) == 0) return true;
  // EFAULT stands where touching the pages would have raised SIGBUS: the
  // file system has no room for them.
  if (errno == EFAULT) errno = ENOSPC;
  return false;
}

void release_pages(uint8_t* bytes, size_t length) { madvise(bytes, length, MADV_DONTNEED); }

std::string resolved_path(const std::string& path, std::string& planted, uint32_t& planted_owner) {
  // As many links as the system follows before it gives up.
  const int kMostLinks = 40;
  std::string resolved;
  if (path.empty() || path[0] != '/') {
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here)) return "";
    resolved = here;
    if (resolved == "/") resolved.clear();
  }
  // What is left to walk, its first part first.
  std::string left = path;
  int links = 0;
  while (!left.empty()) {
    const size_t separator = left.find('/');
    const std::string part = left.substr(0, separator);
    left = separator == std::string::npos ? "" : left.substr(separator + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      const size_t last = resolved.rfind('/');
      resolved.erase(last == std::string::npos ? 0 : last);
      continue;
    }
    const std::string next = resolved + "/" + part;
    struct stat facts;
    if (lstat(next.c_str(), &facts) != 0) return "";
    if (!S_ISLNK(facts.st_mode)) {
      // Only a folder has more parts after it.
      if (!left.empty() && !S_ISDIR(facts.st_mode)) {
        errno = ENOTDIR;
        return "";
      }
      resolved = next;
      continue;
    }
    if (++links > kMostLinks) {
      errno = ELOOP;
      return "";
    }
    file_status folder;
    file_status link;
    describe(facts, link);
    if (!status_of(resolved.empty() ? "/" : resolved, folder)) return "";
    if (!may_follow_link(folder, link)) {
      planted = next;
      planted_owner = link.owner;
      errno = EACCES;
      return "";
    }
    std::vector<char> text(PATH_MAX + 1);
    const ssize_t length = readlink(next.c_str(), text.data(), text.size());
    if (length < 0) return "";
    if (size_t(length) >= text.size()) {
      errno = ENAMETOOLONG;
      return "";
    }
    const std::string target(text.data(), size_t(length));
    if (!target.empty() && target[0] == '/') resolved.clear();
    left = left.empty() ? target : target + "/" + left;
  }
  return resolved.empty() ? "/" : resolved;
}

namespace {

// The device of what name in the folder is (what is mounted on top, where
// something is), from what the kernel holds: AT_STATX_DONT_SYNC sends no
// request to a FUSE file system, which may not be serving any more.
bool device_in(const folder& where, const char* name, uint64_t& device) {
  struct statx facts;
  if (statx(descriptor(where.handle), name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_INO,
            &facts) != 0)
    return false;
  device = uint64_t(makedev(facts.stx_dev_major, facts.stx_dev_minor));
  return true;
}

// The held folder's path through /proc, and the mount point's in it, made
// without allocating: an unmount runs as the mount ends, memory exhausted
// or not. False where the path is too long for path.
bool held_paths(const held_mount_point& point, char (&folder)[PATH_MAX], char (&path)[PATH_MAX]) {
  const int folder_length =
      std::snprintf(folder, sizeof folder, "/proc/self/fd/%d", int(point.parent.handle));
  const int path_length = std::snprintf(path, sizeof path, "%s/%s", folder, point.name.c_str());
  return folder_length > 0 && size_t(folder_length) < sizeof folder && path_length > 0 &&
         size_t(path_length) < sizeof path;
}

// Unmounts name in the folder held, looked up from it as the working folder
// for the moment: where /proc is not there, the folder cannot be named by a
// path of its own.
bool unmount_from_folder(const folder& where, const std::string& name) {
  const int here = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) return false;
  bool done = false;
  int failure = 0;
  if (fchdir(descriptor(where.handle)) == 0) {
    done = umount2(name.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0;
    failure = errno;
    if (fchdir(here) != 0) done = false;
  } else {
    failure = errno;
  }
  close(here);
  errno = failure;
  return done;
}

}  // namespace

namespace {

// Opens the folder path names, an absolute path without links (as
// resolved_path answers it), one part at a time from the root and following
// no link: a part swapped for a link since the path was resolved is not a
// folder now (ENOTDIR), rather than followed to wherever it leads.
bool open_resolved_folder(const std::string& path, folder& opened) {
  opened.path = path;
  int at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (size_t from = 1; at >= 0 && from < path.size();) {
    const size_t end = std::min(path.find('/', from), path.size());
    const std::string part = path.substr(from, end - from);
    from = end + 1;
    if (part.empty()) continue;
    const int next = openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int failure = errno;
    close(at);
    errno = failure;
    at = next;
  }
  opened.handle = at;
  return at >= 0;
}

}  // namespace

bool hold_mount_point(const std::string& path, held_mount_point& point) {
  const size_t separator = path.rfind('/');
  point.name = path.substr(separator + 1);
  // The root has no parent to hold: it is its own.
  if (point.name.empty()) point.name = ".";
  if (!open_resolved_folder(separator == 0 ? "/" : path.substr(0, separator), point.parent))
    return false;
  point.itself.path = path;
  point.itself.handle = openat(descriptor(point.parent.handle), point.name.c_str(),
                               O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return point.itself.handle != kNoFile;
}

void release_mount_point(held_mount_point& point) {
  close_folder(point.itself);
  close_folder(point.parent);
}

std::string mount_path(const held_mount_point& point) {
  // The folder held itself, whatever took its name since: a link put there
  // would have the mount made wherever it leads. Without /proc, by the path.
  const std::string itself = "/proc/self/fd/" + std::to_string(point.itself.handle);
  if (geteuid() == 0 && access(itself.c_str(), F_OK) == 0) return itself;
  return point.itself.path;
}

bool note_mount(held_mount_point& point) {
  uint64_t parent = 0;
  if (!device_in(point.parent, ".", parent) ||
      !device_in(point.parent, point.name.c_str(), point.device))
    return false;
  return point.device != parent;
}

unmount_result unmount_held(const held_mount_point& point) {
  uint64_t parent = 0;
  uint64_t there = 0;
  if (!device_in(point.parent, point.name.c_str(), there))
    return errno == ENOENT ? unmount_result::gone : unmount_result::failed;
  if (there != point.device) {
    const bool parents = device_in(point.parent, ".", parent) && there == parent;
    return parents ? unmount_result::gone : unmount_result::replaced;
  }
  if (geteuid() == 0) {
    char held_folder[PATH_MAX];
    char path[PATH_MAX];
    const bool done = held_paths(point, held_folder, path) && access(held_folder, F_OK) == 0
                          ? umount2(path, MNT_DETACH | UMOUNT_NOFOLLOW) == 0
                          : unmount_from_folder(point.parent, point.name);
    return done ? unmount_result::unmounted : unmount_result::failed;
  }
  // Only fusermount3 may unmount for a user; it checks that the mount is
  // the user's FUSE mount, by the path the held folder has now.
  char folder_path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(point.parent.handle);
  const ssize_t length = readlink(link.c_str(), folder_path, sizeof folder_path - 1);
  if (length <= 0) return unmount_result::failed;
  const std::string path = std::string(folder_path, size_t(length)) + "/" + point.name;
  int64_t child = 0;
  child_end end;
  if (!start_child("fusermount3", {"-u", "-z", "-q", "--", path}, kNoFile, child) ||
      !reap_child(child, true, end))
    return unmount_result::failed;
  return !end.by_signal && end.number == 0 ? unmount_result::unmounted : unmount_result::failed;
}

void end_fuse_connection(file_handle device) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    // Closed, the number is free: a poll of it fails too (POLLNVAL), and
    // libfuse would unmount by path; better than serving on unasked.
    close(descriptor(device));
    return;
  }
  close(ends[0]);
  dup3(ends[1], descriptor(device), O_CLOEXEC);
  close(ends[1]);
}

uint32_t user_id() { return uint32_t(getuid()); }

uint32_t acting_user() { return uint32_t(geteuid()); }

std::string user_name(uint32_t user) {
  std::vector<char> room(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(uid_t(user), &entry, room.data(), room.size(), &found) != 0 || !found) return "";
  return found->pw_name;
}

uint32_t group_id() { return uint32_t(getgid()); }

void open_system_log(const char* name) { openlog(name, LOG_PID, LOG_USER); }

void system_log(const std::string& line) { syslog(LOG_ERR, "%s", line.c_str()); }

void close_system_log() { closelog(); }

int64_t process_number() { return int64_t(getpid()); }

bool make_pipe(file_handle& read_end, file_handle& write_end) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  read_end = ends[0];
  write_end = ends[1];
  return true;
}

int64_t read_some(file_handle file, uint8_t* buffer, size_t length) {
  for (;;) {
    const ssize_t done = ::read(descriptor(file), buffer, std::min(length, kLargestTransfer));
    if (done >= 0 || errno != EINTR) return done;
  }
}

int wait_to_read(const std::vector<file_handle>& handles, int timeout_ms,
                 std::vector<bool>& readable) {
  std::vector<struct pollfd> watched;
  for (const file_handle handle : handles) watched.push_back({descriptor(handle), POLLIN, 0});
  int count;
  do {
    count = poll(watched.data(), nfds_t(watched.size()), timeout_ms);
  } while (count < 0 && errno == EINTR);
  readable.assign(handles.size(), false);
  for (size_t index = 0; count > 0 && index < watched.size(); ++index)
    readable[index] = (watched[index].revents & (POLLIN | POLLHUP)) != 0;
  return count;
}

file_handle hold_signals() {
  const sigset_t taken = held_signals();
  if (sigprocmask(SIG_BLOCK, &taken, &mask_before_holding) != 0) return kNoFile;
  const int signals = signalfd(-1, &taken, SFD_CLOEXEC);
  if (signals < 0) {
    const int failure = errno;
    sigprocmask(SIG_SETMASK, &mask_before_holding, nullptr);
    errno = failure;
    return kNoFile;
  }
  signals_held = true;
  return signals;
}

held_signal take_signal(file_handle signals) {
  struct signalfd_siginfo received;
  if (read_some(signals, reinterpret_cast<uint8_t*>(&received), sizeof received) !=
      int64_t(sizeof received))
    return held_signal::none;
  return received.ssi_signo == SIGCHLD ? held_signal::child_ended : held_signal::ending;
}

void release_signals(file_handle signals) {
  if (signals != kNoFile) close(descriptor(signals));
  if (!signals_held) return;
  const sigset_t taken = held_signals();
  struct timespec none = {0, 0};
  while (sigtimedwait(&taken, nullptr, &none) > 0) {
  }
  sigprocmask(SIG_SETMASK, &mask_before_holding, nullptr);
  signals_held = false;
}

bool start_child(const std::string& program, const std::vector<std::string>& arguments,
                 file_handle inherited, int64_t& child) {
  // Everything the child needs is made before fork: after it, the child only
  // calls what is safe there, and then the program.
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  const pid_t made = fork();
  if (made == 0) {
    if (signals_held) sigprocmask(SIG_SETMASK, &mask_before_holding, nullptr);
    if (inherited != kNoFile) fcntl(descriptor(inherited), F_SETFD, 0);
    execvp(argv[0], argv.data());
    _exit(kProgramNotRun);
  }
  child = int64_t(made);
  return made > 0;
}

bool reap_child(int64_t child, bool wait, child_end& end) {
  int status = 0;
  if (waitpid(pid_t(child), &status, wait ? 0 : WNOHANG) != pid_t(child)) return false;
  end.by_signal = WIFSIGNALED(status);
  end.number = end.by_signal ? WTERMSIG(status) : WEXITSTATUS(status);
  return true;
}

void end_child(int64_t child, bool forced) { kill(pid_t(child), forced ? SIGKILL : SIGTERM); }

bool socket_in(const folder& where, const std::string& name, socket_facts& found) {
  struct stat facts;
  if (fstatat(descriptor(where.handle), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISSOCK(facts.st_mode))
    return false;
  found.identity.volume = uint64_t(facts.st_dev);
  found.identity.index = uint64_t(facts.st_ino);
  found.owner = uint32_t(facts.st_uid);
  return true;
}

bool socket_listens(const folder& where, const std::string& name) {
  // The socket by a descriptor of its own, looked up in the folder held
  // whatever its path leads to now, and connected to through that: the
  // path stays short whatever the name's length (a name too long for a
  // socket address beside the folder's would look like a socket nothing
  // listens on, and a live server's socket would be replaced).
  const int socket_file =
      openat(descriptor(where.handle), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (socket_file < 0) return false;
  const std::string path = "/proc/self/fd/" + std::to_string(socket_file);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool listens =
      connection >= 0 &&
      connect(connection, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0;
  if (connection >= 0) close(connection);
  close(socket_file);
  return listens;
}

std::string make_private_folder(const std::string& prefix) {
  const char* temporary = getenv("TMPDIR");
  std::string base = temporary && *temporary == '/' ? temporary : "/tmp";
  std::string pattern = base + "/" + prefix + "XXXXXX";
  // mkdtemp makes it with mode 0700, whatever the umask.
  if (!mkdtemp(&pattern[0])) return std::string();
  return pattern;
}

bool remove_empty_folder(const std::string& path, size_t length) {
  char folder[PATH_MAX];
  if (length == 0 || length > path.size() || length >= sizeof folder) return false;
  std::memcpy(folder, path.data(), length);
  folder[length] = '\0';
  return rmdir(folder) == 0;
}

bool remove_folder_in(const folder& where, const std::string& name, const file_identity& identity) {
  file_status status;
  if (!status_in(where, name, status) || status.kind != file_kind::directory ||
      !(status.identity == identity))
    return false;
  return unlinkat(descriptor(where.handle), name.c_str(), AT_REMOVEDIR) == 0;
}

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

bool standard_output_is_terminal() { return isatty(1) != 0; }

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

void load_unwinder() {
  // glibc's backtrace loads it as pthread_cancel does, and keeps it.
  void* frame[1];
  backtrace(frame, 1);
}

void prepare_standard_streams() {
  // A closed standard descriptor would be the number the next open takes,
  // and an image opened as descriptor 1 would be written to as standard
  // output. /dev/null holds the number instead, opened the other way round
  // so that the descriptor stays as unusable as it was: a write to standard
  // output fails with EBADF, as on a closed one.
  for (const int standard : {0, 1, 2}) {
    if (fcntl(standard, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", standard == 0 ? O_WRONLY : O_RDONLY);
    if (held != standard && held >= 0) close(held);
  }
  signal(SIGPIPE, SIG_IGN);
}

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

void remove_on_interrupt(const folder& where, const std::string& name,
                         const file_identity& identity, file_handle) {
  interrupt_name_set = false;
  interrupt_folder = descriptor(where.handle);
  set_text(interrupt_name, sizeof interrupt_name, name);
  interrupt_device = dev_t(identity.volume);
  interrupt_inode = ino_t(identity.index);
  interrupt_name_set = name.size() < kLargestName;
}

void keep_on_interrupt() { interrupt_name_set = false; }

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
