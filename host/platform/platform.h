#ifndef HOST_PLATFORM_PLATFORM_H_
#define HOST_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The host's one seam to the operating system: every system call vhdhost
// makes is here, once for POSIX (platform_posix.cpp) and once for Windows
// (platform_windows.cpp). A file only one build compiles ends in _posix or
// _windows: the mount (mount_command_posix.cpp, which serves through libfuse),
// the mapped writer and serve (which runs nbdkit as a child) have a Windows
// stand-in each; the calls only they make are declared for POSIX alone.
// Paths and texts are UTF-8 on both. A call that fails leaves its reason for
// last_error().
namespace platform {

// The system's text for a failure code: errno on POSIX, GetLastError's
// answer on Windows.
std::string error_text(int code);
// The code of the last failure in this thread.
int last_error();
// Failures that mean the reader of a pipe has gone, or that the user lacks
// the right to do what was asked.
bool is_broken_pipe(int code);
bool is_no_permission(int code);

// A file descriptor on POSIX, a HANDLE on Windows.
typedef intptr_t file_handle;
const file_handle kNoFile = -1;

// A link is told only where it is not followed (status_in).
enum class file_kind {
  missing,
  regular,
  directory,
  link,
  block_device,
  character_device,
  pipe,
  other
};

// What names one file whatever path leads to it: device and inode, or
// volume serial number and file ID, which takes 128 bits on ReFS (index_high
// is 0 elsewhere).
struct file_identity {
  uint64_t volume = 0;
  uint64_t index = 0;
  uint64_t index_high = 0;
  // Wine tells no volume for a file a shell's redirection handed it.
  bool volume_known = true;
  bool operator==(const file_identity& other) const {
    return volume == other.volume && index == other.index && index_high == other.index_high;
  }
  // Whether this could be other: the same, or the same file ID where either
  // volume is unknown. What must not be overwritten is told by this.
  bool may_be(const file_identity& other) const {
    return index == other.index && index_high == other.index_high &&
           (volume == other.volume || !volume_known || !other.volume_known);
  }
};

// A moment as seconds and nanoseconds since 1970-01-01 00:00 UTC.
struct file_time {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  bool operator<(const file_time& other) const {
    return seconds != other.seconds ? seconds < other.seconds : nanoseconds < other.nanoseconds;
  }
};

// When a file was last read, written, and changed in its contents or its
// status (Windows keeps no status change: its last write stands in).
struct file_times {
  file_time access;
  file_time modification;
  file_time change;
};

struct file_status {
  file_kind kind = file_kind::missing;
  uint64_t size = 0;
  // Known for regular files and directories.
  bool has_identity = false;
  file_identity identity;
  // POSIX permission bits and owner; 0 on Windows.
  uint32_t permissions = 0;
  uint32_t owner = 0;
  uint64_t links = 1;
  file_times times;
};

// False, with last_error() set, when the system cannot tell. A path that
// does not exist is no failure: its kind is missing. Links are followed.
bool status_of(const std::string& path, file_status& status);
bool status_of(file_handle file, file_status& status);

// Opens for reading at any position; directories open too, so that the
// caller can say what they are. kNoFile on failure.
file_handle open_for_reading(const std::string& path);
// Bytes placed in buffer (fewer at the file's end), or -1.
int64_t read_at(file_handle file, uint64_t offset, uint8_t* buffer, size_t length);
// The size of a block device, which its status does not give; -1 on failure.
int64_t device_size(file_handle file);
// Whether the file system holds data for byte from of the file (below to) or
// keeps a hole there, which reads as zeros, and where that stretch ends (at
// most to): SEEK_DATA and SEEK_HOLE on POSIX, FSCTL_QUERY_ALLOCATED_RANGES
// on Windows. False when the system cannot tell (a file system without the
// call, a failure): then every byte is to be taken as data. data_likely
// says which kind the caller expects at from (a hole where a stretch of
// data just ended), so that on POSIX one call mostly answers. The POSIX call
// moves the file's position, which reads at positions do not use.
bool file_extent_at(file_handle file, uint64_t from, uint64_t to, bool data_likely, bool& is_data,
                    uint64_t& end);

// POSIX permission bits; does nothing on Windows.
bool set_permissions(file_handle file, uint32_t permissions);
file_handle standard_output();
// Bytes written, or -1.
int64_t write_some(file_handle file, const uint8_t* data, size_t length);
bool seek_to(file_handle file, uint64_t position);
bool set_length(file_handle file, uint64_t length);
// False when the system reports a failure, which may be a lost write.
bool close_file(file_handle file);
// The path with the links the system resolves itself resolved: on Windows,
// whose links vhdhost cannot read, the chain of symbolic links from path to
// its end; on POSIX path itself, where vhdhost follows each link at the
// path's end in turn (link_text_in), so as to apply the rule for links in
// shared folders.
std::string system_resolved_path(const std::string& path);

// A folder held open from the start, so that the names created, renamed and
// removed in it stay in this folder whatever its path comes to lead to. On
// Windows, which names files by path, the handle keeps the folder from being
// moved or removed while it is held.
struct folder {
  file_handle handle = kNoFile;
  std::string path;
};
bool open_folder(const std::string& path, folder& opened);
// Opens path relative to where (an absolute path as it is); links on the way
// are followed by the system.
bool open_folder_in(const folder& where, const std::string& path, folder& opened);
void close_folder(folder& opened);
// What the link name in the folder holds; false, with last_error() set, when
// it is no link or cannot be read (Windows reads none).
bool link_text_in(const folder& where, const std::string& name, std::string& text);
// Opens the existing file name in the folder for writing, changing nothing
// in it; a link of that name is not followed: kNoFile.
file_handle open_in_for_writing(const folder& where, const std::string& name);
// Creates name in the folder for reading and writing (with the permissions
// the user's umask leaves), only where no file or link of that name exists
// yet; is_name_taken tells that failure. kNoFile on failure. Windows hides
// it (a leading dot hides nothing there) until rename_in shows it.
file_handle create_in(const folder& where, const std::string& name);
bool is_name_taken(int code);
// The status of name in the folder; a link is not followed.
bool status_in(const folder& where, const std::string& name, file_status& status);
// Closes file, which is from's, and gives its name to to, replacing to as one
// step, shown where create_in hid it. POSIX closes first, so that a write the closing reports lost
// never replaces to; Windows renames by the open handle where the system can (Vista on), by path
// before.
bool rename_in(const folder& where, const std::string& from, file_handle file,
               const std::string& to);
// Removes name from the folder, and only if it is still the file identity
// names.
bool remove_in(const folder& where, const std::string& name, const file_identity& identity);

#ifndef _WIN32
// A file written through shared mappings, which the mapped writer does on
// Linux: whether the kernel can populate a mapping for writing, and whether
// file lies in a file system in memory (tmpfs), where mappings pay off.
bool can_populate_mappings();
bool in_memory_file_system(file_handle file);
size_t page_size();
// A shared mapping for reading and writing of length bytes from offset; null
// on failure.
uint8_t* map_shared(file_handle file, uint64_t offset, size_t length);
void unmap(uint8_t* bytes, size_t length);
// Gives the pages of a mapping their room in the file ahead of a copy into
// them; where the file system is full this fails with "no space left on
// device", where touching the pages would raise SIGBUS.
bool populate_for_writing(uint8_t* bytes, size_t length);
// Lets go of pages written: they stay the file's and leave the process.
void release_pages(uint8_t* bytes, size_t length);
#endif

// The user the process acts as (the effective user; 0 on Windows), and a
// user's name ("" when unknown, and on Windows).
uint32_t acting_user();
std::string user_name(uint32_t user);

// Loads a module for its exports; null, with reason set, on failure.
void* load_module(const std::string& path, std::string& reason);
void* module_export(void* module, const char* name, std::string& reason);
void free_module(void* module);
// The running program's path; empty when the system cannot tell.
std::string executable_path();
extern const char kModuleFileName[];
extern const char kPathSeparators[];

// Standard error's terminal, if it is one.
bool standard_error_is_terminal();
// Whether standard output is a terminal (on Windows a console, not merely
// a character device such as NUL).
bool standard_output_is_terminal();
// Its width in columns; 0 when unknown.
int terminal_width();

// Writes UTF-8 text to standard output or error (stream), after what the
// stream holds already. A Windows console is handed the text as UTF-16,
// which it shows right whatever its code page; the C runtime would convert
// the bytes as if they were in that code page.
void write_text(std::FILE* stream, const std::string& text);

// The program's arguments, as UTF-8, without the program's name.
std::vector<std::string> arguments(int argc, char** argv);
// Standard output carries a disk's bytes unchanged and lines that end the
// same everywhere; texts reach a terminal as UTF-8. A write to a closed pipe
// fails instead of ending the process, so the program can end quietly. A
// standard descriptor that is closed is taken by a file that refuses its
// use, so that no file opened later lands on it and a write to a closed
// standard output still fails.
void prepare_standard_streams();
// Has the C library load what it unwinds with (libgcc_s, for pthread_cancel,
// which libfuse ends its workers with, and for an exception leaving a C
// function) now, while there is memory: it loads it when first needed and
// aborts the program where that load fails, as it does once memory is
// exhausted.
void load_unwinder();

// After an interrupt (SIGINT, SIGTERM or SIGHUP; Ctrl-C, Ctrl-Break or the
// console's closing on Windows) the process writes the text set below to
// standard error, removes the file set below, and ends as the signal would
// have it: a shell shows 130, 143 or 129.
void handle_interrupts();
// The file to remove on interrupt, as remove_in does, and the handle it is
// open under, which Windows closes first so that the file goes at once.
void remove_on_interrupt(const folder& where, const std::string& name,
                         const file_identity& identity, file_handle open_file = kNoFile);
// Forgets the file to remove.
void keep_on_interrupt();
// The text that erases the progress bar; empty for none.
void write_on_interrupt(const std::string& text);
// Ends the process as one whose standard output was closed (status 141).
[[noreturn]] void end_for_broken_pipe();

#ifndef _WIN32
// For the mount, which only the POSIX build has.

// path as an absolute path without symbolic links; empty, with last_error()
// set, when it does not lead to an existing file. The links are followed
// here, one at a time, so that one another user planted in a shared folder
// is not (may_follow_link): empty then, with planted set to the link's path
// and planted_owner to its owner.
std::string resolved_path(const std::string& path, std::string& planted, uint32_t& planted_owner);

// A mount point held from the start: its parent folder open and the name in
// it, so that the file system mounted there is the one looked for and
// unmounted at the end, whatever the path has come to lead to meanwhile (a
// folder of it swapped for a link would otherwise have another mount
// unmounted in its place).
struct held_mount_point {
  folder parent;
  std::string name;
  // The mount point itself, as it was when held.
  folder itself;
  // The device of the file system mounted, once note_mount has seen it.
  uint64_t device = 0;
};
// Holds the parent of path, an absolute path without links, and the mount
// point in it, each part opened in the one before it without following a
// link: a part swapped for one since the path was resolved fails the hold.
bool hold_mount_point(const std::string& path, held_mount_point& point);
void release_mount_point(held_mount_point& point);
// The path to mount on: through the folder held where this process mounts
// itself (as root); the path as it is now where fusermount3 does.
std::string mount_path(const held_mount_point& point);
// Takes the device of what is mounted at the point now, without asking the
// file system anything; false when it is the parent's own (nothing was
// mounted there).
bool note_mount(held_mount_point& point);
enum class unmount_result {
  unmounted,
  // Nothing is mounted there any more.
  gone,
  // Another file system is there now; it is left alone.
  replaced,
  failed,
};
// Unmounts the file system note_mount saw, only if it is still what is
// mounted at the point; lazily, so that files still open keep working.
unmount_result unmount_held(const held_mount_point& point);
// Ends the FUSE connection on descriptor device and puts in its number one
// that polls as failed (a pipe's end with no reader). libfuse's own
// unmount, which frees what it kept of the mount, then takes the mount for
// ended and unmounts nothing by its path.
void end_fuse_connection(file_handle device);

// The user and group the process runs as.
uint32_t user_id();
uint32_t group_id();

// Lines to the system log as the program name, once the mount has left its
// terminal; open before the first line, close after the last.
void open_system_log(const char* name);
void system_log(const std::string& line);
void close_system_log();

// For serve, which only the POSIX build has: nbdkit runs as a child.

// The number of the running process.
int64_t process_number();

// A pipe: what is written to write_end is read from read_end. Neither end
// is inherited by a child but as start_child's inherited.
bool make_pipe(file_handle& read_end, file_handle& write_end);
// Bytes placed in buffer (0 at the end), or -1; for pipes and other files
// read_at cannot read.
int64_t read_some(file_handle file, uint8_t* buffer, size_t length);
// Waits at most timeout_ms (-1: without end) until one of handles has
// something to read or has reached its end; readable says which. Answers
// how many, 0 when the time ran out first, -1 on failure.
int wait_to_read(const std::vector<file_handle>& handles, int timeout_ms,
                 std::vector<bool>& readable);

// While held, the signals that end the process (SIGINT, SIGTERM, SIGHUP)
// and SIGCHLD do not act: each waits on the handle hold_signals answers
// (kNoFile, with nothing held, on failure) to be taken. One holder at a time.
file_handle hold_signals();
enum class held_signal { none, ending, child_ended };
// The signal that waited first on the handle; none when none could be read.
held_signal take_signal(file_handle signals);
// Closes the handle; signals that came while held and were not taken are
// dropped, not acted on late, and from here on act as before.
void release_signals(file_handle signals);

// What a child answers when its program cannot be run, as a shell does.
const int kProgramNotRun = 127;
// Starts program, looked for along PATH, with arguments after its name, as a
// child that finds inherited open under the same number; handles opened
// through these calls are not inherited otherwise. Held signals act in the
// child as they did before they were held. False when no child was made.
bool start_child(const std::string& program, const std::vector<std::string>& arguments,
                 file_handle inherited, int64_t& child);
// How a child ended: its exit status, or the signal that killed it.
struct child_end {
  bool by_signal = false;
  int number = 0;
};
// Reaps child once it has ended, waiting for that when wait is true; false
// while it runs.
bool reap_child(int64_t child, bool wait, child_end& end);
// Asks child to end (SIGTERM), or kills it (SIGKILL) when forced.
void end_child(int64_t child, bool forced);

// The Unix socket name in a folder held open (a link is not followed): its
// identity and its owner; false when no socket is there. remove_in removes
// it only while it is still the one identity names.
struct socket_facts {
  file_identity identity;
  uint32_t owner = 0;
};
bool socket_in(const folder& where, const std::string& name, socket_facts& found);
// Whether a server accepts connections on the socket name in where; false
// when the connection is refused, as it is for a socket left behind.
bool socket_listens(const folder& where, const std::string& name);
// A new folder that only the user may enter (mode 0700), in $TMPDIR or
// else /tmp, its name starting with prefix; its absolute path, or empty on
// failure.
std::string make_private_folder(const std::string& prefix);
// Removes the empty folder whose path is path's first length bytes (one
// make_private_folder made, where memory ran out before it was held);
// allocates nothing.
bool remove_empty_folder(const std::string& path, size_t length);
// Removes the folder name in where while it is still the folder identity
// names and is empty.
bool remove_folder_in(const folder& where, const std::string& name, const file_identity& identity);
#endif

}  // namespace platform

#endif  // HOST_PLATFORM_PLATFORM_H_
