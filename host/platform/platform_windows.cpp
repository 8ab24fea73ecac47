// windows.h comes first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <winioctl.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "host/platform/platform.h"
#include "host/platform/wtf8.h"

namespace platform {

namespace {

// Each read or write call is kept below this, which every system accepts.
const size_t kLargestTransfer = 1u << 30;

HANDLE native(file_handle file) { return reinterpret_cast<HANDLE>(file); }
file_handle wrapped(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<file_handle>(handle);
}

// Names go through WTF-8 (host/platform/wtf8.h), so that one with an
// unpaired surrogate still names its file; the system's own conversion
// would put U+FFFD in its place. wchar_t is UTF-16 here.
std::wstring wide(const std::string& text) {
  const std::u16string units = utf16_of_wtf8(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(const wchar_t* text, size_t length) {
  const std::u16string units(text, text + length);
  return wtf8_of_utf16(units.data(), units.size());
}

// A FILETIME counts 100-nanosecond steps from 1601; this many lie before
// 1970.
const uint64_t kStepsBefore1970 = 116444736000000000ull;

file_time time_of(const FILETIME& moment) {
  const int64_t steps = int64_t(uint64_t(moment.dwHighDateTime) << 32 | moment.dwLowDateTime) -
                        int64_t(kStepsBefore1970);
  int64_t seconds = steps / 10000000;
  int64_t rest = steps % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  file_time time;
  time.seconds = seconds;
  time.nanoseconds = uint32_t(rest * 100);
  return time;
}

// Looked up rather than imported, so that vhdhost still starts on Windows
// XP, which lacks what came with Vista.
template <typename function>
function kernel_function(const char* name) {
  return reinterpret_cast<function>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

typedef BOOL(WINAPI* information_function)(HANDLE, int, void*, DWORD);

// The 128-bit identity Windows 8 gives a file (FileIdInfo), which ReFS needs
// whole; the volume's 64-bit serial number with it. False where the system
// or the file system has none: the 64-bit index stands then.
bool full_identity(HANDLE handle, file_identity& identity) {
  static const information_function get_information =
      kernel_function<information_function>("GetFileInformationByHandleEx");
  const int kFileIdInfo = 18;
  struct {
    ULONGLONG volume;
    BYTE id[16];
  } facts;
  if (!get_information || !get_information(handle, kFileIdInfo, &facts, sizeof facts)) return false;
  identity.volume = facts.volume;
  identity.index = 0;
  identity.index_high = 0;
  for (int byte = 0; byte < 8; ++byte) {
    identity.index |= uint64_t(facts.id[byte]) << (8 * byte);
    identity.index_high |= uint64_t(facts.id[8 + byte]) << (8 * byte);
  }
  return true;
}

// A FILETIME's count, as FILE_BASIC_INFO gives it.
FILETIME filetime_of(const LARGE_INTEGER& count) {
  FILETIME moment;
  moment.dwLowDateTime = DWORD(uint64_t(count.QuadPart));
  moment.dwHighDateTime = DWORD(uint64_t(count.QuadPart) >> 32);
  return moment;
}

// What a file on disk is, from the classes of information Vista on gives
// one at a time. Wine answers these for a Unix descriptor it was handed as a
// standard handle (a shell's redirection), whose GetFileInformationByHandle
// fails.
bool describe_by_classes(HANDLE handle, file_status& status, DWORD& attributes) {
  static const information_function get_information =
      kernel_function<information_function>("GetFileInformationByHandleEx");
  const int kFileBasicInfo = 0;
  const int kFileStandardInfo = 1;
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!get_information || !get_information(handle, kFileBasicInfo, &basic, sizeof basic) ||
      !get_information(handle, kFileStandardInfo, &standard, sizeof standard) ||
      !full_identity(handle, status.identity))
    return false;
  attributes = basic.FileAttributes;
  status.identity.volume_known = status.identity.volume != 0;
  status.size = uint64_t(standard.EndOfFile.QuadPart);
  status.links = standard.NumberOfLinks;
  status.times.access = time_of(filetime_of(basic.LastAccessTime));
  status.times.modification = time_of(filetime_of(basic.LastWriteTime));
  return true;
}

// The status of a file open under handle; attributes, where given, takes
// its attributes (0 for what is no file on disk).
bool describe(HANDLE handle, file_status& status, DWORD* attributes = nullptr) {
  status = file_status();
  DWORD found = 0;
  if (attributes) *attributes = 0;
  // FILE_TYPE_UNKNOWN is also the answer of a call that failed (a handle
  // that is no file's), told apart only by the last error: that is no
  // device to read or write, but a file the system cannot tell about.
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return false;
  switch (type) {
    case FILE_TYPE_CHAR:
      status.kind = file_kind::character_device;
      return true;
    case FILE_TYPE_PIPE:
      status.kind = file_kind::pipe;
      return true;
    case FILE_TYPE_DISK:
      break;
    default:
      status.kind = file_kind::other;
      return true;
  }
  BY_HANDLE_FILE_INFORMATION facts;
  if (GetFileInformationByHandle(handle, &facts)) {
    found = facts.dwFileAttributes;
    status.size = uint64_t(facts.nFileSizeHigh) << 32 | facts.nFileSizeLow;
    if (!full_identity(handle, status.identity)) {
      status.identity.volume = facts.dwVolumeSerialNumber;
      status.identity.index = uint64_t(facts.nFileIndexHigh) << 32 | facts.nFileIndexLow;
    }
    status.links = facts.nNumberOfLinks;
    status.times.access = time_of(facts.ftLastAccessTime);
    status.times.modification = time_of(facts.ftLastWriteTime);
  } else {
    const DWORD error = GetLastError();
    if (!describe_by_classes(handle, status, found)) {
      SetLastError(error);
      return false;
    }
  }
  status.kind = (found & FILE_ATTRIBUTE_DIRECTORY) ? file_kind::directory : file_kind::regular;
  status.has_identity = true;
  status.times.change = status.times.modification;
  if (attributes) *attributes = found;
  return true;
}

// Every file is opened so that others may read, write and remove it while
// vhdhost holds it, as POSIX allows; removing an open partial file is what
// an interrupt does.
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Where a name in a folder is, for calls that take a path.
std::wstring path_in(const folder& where, const std::string& name) {
  const bool ends_in_separator =
      !where.path.empty() && (where.path.back() == '\\' || where.path.back() == '/');
  return wide(where.path) + (ends_in_separator ? L"" : L"\\") + wide(name);
}

// A file's status by path, following a link at its end or not. Backup
// semantics let a directory open; no access right is asked for.
bool status_at(const std::wstring& path, bool follow_link, file_status& status) {
  status = file_status();
  const HANDLE handle = CreateFileW(
      path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  DWORD attributes = 0;
  const bool described = describe(handle, status, &attributes);
  const DWORD error = GetLastError();
  // Opened as itself, a link is told as one.
  if (described && !follow_link && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    status.kind = file_kind::link;
  CloseHandle(handle);
  SetLastError(error);
  return described;
}

bool remove_known(const std::wstring& path, const file_identity& identity) {
  file_status status;
  if (!status_at(path, false, status)) return false;
  if (!status.has_identity || !(status.identity == identity)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  return DeleteFileW(path.c_str()) != 0;
}

// What the console control handler reads, set before it may run.
std::wstring interrupt_path;
file_identity interrupt_identity;
std::atomic<bool> interrupt_path_set{false};
HANDLE interrupt_file = INVALID_HANDLE_VALUE;
char interrupt_text[1024];
std::atomic<size_t> interrupt_text_length{0};

BOOL WINAPI on_interrupt(DWORD event) {
  UINT status = 130;
  if (event == CTRL_CLOSE_EVENT) status = 129;
  if (event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) status = 143;
  const size_t text_length = interrupt_text_length.load();
  if (text_length > 0) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), interrupt_text, DWORD(text_length), &written,
              nullptr);
  }
  // Closed first, so that the file goes now and not only once the system
  // has closed the handles of the ended process; the writer that may be
  // using it is about to end too.
  if (interrupt_path_set.load()) {
    if (interrupt_file != INVALID_HANDLE_VALUE) CloseHandle(interrupt_file);
    remove_known(interrupt_path, interrupt_identity);
  }
  // Without running the process's exit code, which another thread may be
  // in the middle of.
  TerminateProcess(GetCurrentProcess(), status);
  return TRUE;
}

}  // namespace

namespace {

// The system's text for code with each of its inserts (%1, %2, ... and
// their %1!s! forms) filled with insert. FormatMessage would fill them only
// from an array of as many arguments as the text wants, which vhdhost cannot
// know ahead, so they are left in and filled here.
std::string system_text(int code, const std::string& insert) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  const std::string raw = length ? narrow(text, length) : "error " + std::to_string(code);
  LocalFree(text);
  std::string reason;
  for (size_t at = 0; at < raw.size(); ++at) {
    if (raw[at] != '%' || at + 1 == raw.size() || raw[at + 1] < '1' || raw[at + 1] > '9') {
      reason += raw[at];
      continue;
    }
    ++at;
    while (at + 1 < raw.size() && raw[at + 1] >= '0' && raw[at + 1] <= '9') ++at;
    if (at + 1 < raw.size() && raw[at + 1] == '!') {
      const size_t end = raw.find('!', at + 2);
      if (end != std::string::npos) at = end;
    }
    reason += insert;
  }
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
    reason.pop_back();
  return reason;
}

// A path as the full path the system resolves it to (relative names against
// the current folder); path itself when the system cannot tell.
std::wstring full_path(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return full;
}

}  // namespace

// Where the system's text names something, it is the file the failed call
// was about.
std::string error_text(int code) { return system_text(code, "the file"); }

int last_error() { return int(GetLastError()); }

bool is_broken_pipe(int code) {
  return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
}

bool is_no_permission(int code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT;
}

bool status_of(const std::string& path, file_status& status) {
  return status_at(wide(path), true, status);
}

bool status_of(file_handle file, file_status& status) { return describe(native(file), status); }

file_handle open_for_reading(const std::string& path) {
  return wrapped(CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

int64_t read_at(file_handle file, uint64_t offset, uint8_t* buffer, size_t length) {
  OVERLAPPED position = {};
  position.Offset = DWORD(offset);
  position.OffsetHigh = DWORD(offset >> 32);
  DWORD done = 0;
  if (!ReadFile(native(file), buffer, DWORD(std::min(length, kLargestTransfer)), &done, &position))
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return done;
}

int64_t device_size(file_handle file) {
  LARGE_INTEGER size;
  return GetFileSizeEx(native(file), &size) ? size.QuadPart : -1;
}

bool file_extent_at(file_handle file, uint64_t from, uint64_t to, bool, bool& is_data,
                    uint64_t& end) {
  // One call tells either kind of stretch.
  if (from >= to || to > uint64_t(INT64_MAX)) return false;
  FILE_ALLOCATED_RANGE_BUFFER asked;
  asked.FileOffset.QuadPart = LONGLONG(from);
  asked.Length.QuadPart = LONGLONG(to - from);
  // The first allocated range is enough: more of them is ERROR_MORE_DATA.
  FILE_ALLOCATED_RANGE_BUFFER first = {};
  DWORD returned = 0;
  if (!DeviceIoControl(native(file), FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, &first,
                       sizeof first, &returned, nullptr) &&
      GetLastError() != ERROR_MORE_DATA)
    return false;
  if (returned < sizeof first) {
    is_data = false;
    end = to;
    return true;
  }
  const uint64_t start = uint64_t(first.FileOffset.QuadPart);
  const uint64_t length = uint64_t(first.Length.QuadPart);
  if (start > from) {
    is_data = false;
    end = std::min(start, to);
    return true;
  }
  if (start + length <= from) return false;
  is_data = true;
  end = std::min(start + length, to);
  return true;
}

bool set_permissions(file_handle, uint32_t) { return true; }

file_handle standard_output() { return wrapped(GetStdHandle(STD_OUTPUT_HANDLE)); }

int64_t write_some(file_handle file, const uint8_t* data, size_t length) {
  DWORD done = 0;
  if (!WriteFile(native(file), data, DWORD(std::min(length, kLargestTransfer)), &done, nullptr))
    return -1;
  return done;
}

bool seek_to(file_handle file, uint64_t position) {
  LARGE_INTEGER to;
  to.QuadPart = LONGLONG(position);
  return SetFilePointerEx(native(file), to, nullptr, FILE_BEGIN) != 0;
}

bool set_length(file_handle file, uint64_t length) {
  return seek_to(file, length) && SetEndOfFile(native(file)) != 0;
}

bool close_file(file_handle file) { return CloseHandle(native(file)) != 0; }

std::string system_resolved_path(const std::string& path) {
  // XP has no symbolic links to files: there, the path is its own target.
  typedef DWORD(WINAPI * final_path_function)(HANDLE, LPWSTR, DWORD, DWORD);
  const final_path_function final_path_by_handle =
      kernel_function<final_path_function>("GetFinalPathNameByHandleW");
  if (!final_path_by_handle) return path;
  const HANDLE handle = CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return path;
  wchar_t final_path[32768];
  const DWORD length = final_path_by_handle(
      handle, final_path, sizeof final_path / sizeof final_path[0], FILE_NAME_NORMALIZED);
  CloseHandle(handle);
  // Devices have no such path.
  if (length == 0 || length >= sizeof final_path / sizeof final_path[0]) return path;
  std::wstring target(final_path, length);
  if (target.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    target = L"\\\\" + target.substr(8);
  else if (target.compare(0, 4, L"\\\\?\\") == 0)
    target = target.substr(4);
  return narrow(target.data(), target.size());
}

bool open_folder(const std::string& path, folder& opened) {
  opened.path = path;
  // Shared for reading and writing, not for removing: the folder cannot be
  // renamed or removed while it is held.
  opened.handle =
      wrapped(CreateFileW(wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return opened.handle != kNoFile;
}

bool open_folder_in(const folder& where, const std::string& path, folder& opened) {
  const bool absolute =
      !path.empty() && (path[0] == '\\' || path[0] == '/' || (path.size() > 1 && path[1] == ':'));
  const std::wstring within = path_in(where, path);
  return open_folder(absolute      ? path
                     : path == "." ? where.path
                                   : narrow(within.data(), within.size()),
                     opened);
}

bool link_text_in(const folder&, const std::string&, std::string&) {
  // system_resolved_path has followed every link there was: one found now
  // was put there since.
  SetLastError(ERROR_CANT_RESOLVE_FILENAME);
  return false;
}

file_handle open_in_for_writing(const folder& where, const std::string& name) {
  // A link put in place of the file is opened as itself, and so told apart
  // from the file looked at.
  return wrapped(CreateFileW(path_in(where, name).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

void close_folder(folder& opened) {
  if (opened.handle != kNoFile) CloseHandle(native(opened.handle));
  opened.handle = kNoFile;
}

file_handle create_in(const folder& where, const std::string& name) {
  // DELETE, so that the file can be renamed by its handle; hidden, as a
  // partial file is, until it takes its name.
  return wrapped(CreateFileW(path_in(where, name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                             kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
}

bool is_name_taken(int code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

bool status_in(const folder& where, const std::string& name, file_status& status) {
  return status_at(path_in(where, name), false, status);
}

bool rename_in(const folder& where, const std::string& from, file_handle file,
               const std::string& to) {
  const information_function set_information =
      kernel_function<information_function>("SetFileInformationByHandle");
  if (!set_information) {
    if (!close_file(file)) return false;
    return MoveFileExW(path_in(where, from).c_str(), path_in(where, to).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0 &&
           (SetFileAttributesW(path_in(where, to).c_str(), FILE_ATTRIBUTE_NORMAL), true);
  }
  // The file is named by its handle: whatever took its name meanwhile stays
  // where it is.
  const std::wstring target = path_in(where, to);
  const int kFileRenameInfo = 3;
  std::vector<uint8_t> request(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(request.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = DWORD(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), rename->FileName);
  const bool renamed =
      set_information(native(file), kFileRenameInfo, rename, DWORD(request.size()));
  const DWORD error = GetLastError();
  // Shown once it has its name: times left as they are (0), no attribute
  // but the one that stands for none. A file left hidden is still the
  // output, complete: no failure of the copy.
  if (renamed) {
    const int kFileBasicInfo = 0;
    FILE_BASIC_INFO shown = {};
    shown.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    set_information(native(file), kFileBasicInfo, &shown, sizeof shown);
  }
  const bool closed = close_file(file);
  if (!renamed) SetLastError(error);
  return renamed && closed;
}

bool remove_in(const folder& where, const std::string& name, const file_identity& identity) {
  return remove_known(path_in(where, name), identity);
}

uint32_t acting_user() { return 0; }

std::string user_name(uint32_t) { return ""; }

void* load_module(const std::string& path, std::string& reason) {
  // A relative name given to LoadLibrary is looked for along the DLL
  // search path, which may find another vhd.dll first; a full path with the
  // altered search order loads that file, and takes the DLLs it imports from
  // its own folder before the current one.
  const std::wstring full = full_path(wide(path));
  void* module =
      reinterpret_cast<void*>(LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!module) reason = system_text(last_error(), narrow(full.data(), full.size()));
  return module;
}

void* module_export(void* module, const char* name, std::string& reason) {
  void* found = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
  if (!found) reason = error_text(last_error());
  return found;
}

void free_module(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

std::string executable_path() {
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  return length > 0 && length < sizeof path / sizeof path[0] ? narrow(path, length) : std::string();
}

const char kModuleFileName[] = "vhd.dll";
const char kPathSeparators[] = "\\/";

bool standard_error_is_terminal() { return _isatty(2) != 0; }

bool standard_output_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

int terminal_width() {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen)) return 0;
  return screen.srWindow.Right - screen.srWindow.Left + 1;
}

void write_text(std::FILE* stream, const std::string& text) {
  const HANDLE console = GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) {
    std::fwrite(text.data(), 1, text.size(), stream);
    // The runtime buffers what fwrite gives standard error; a message is
    // out before whatever follows on standard output.
    if (stream == stderr) std::fflush(stream);
    return;
  }
  std::fflush(stream);
  // On a console LF alone starts the next line: no CR to add.
  const std::wstring converted = wide(text);
  DWORD written = 0;
  WriteConsoleW(console, converted.data(), DWORD(converted.size()), &written, nullptr);
}

std::vector<std::string> arguments(int, char**) {
  // The narrow argv has already lost what the ANSI code page cannot hold.
  int count = 0;
  wchar_t** wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> converted;
  for (int i = 1; wide_arguments && i < count; ++i) {
    const wchar_t* argument = wide_arguments[i];
    size_t length = 0;
    while (argument[length] != L'\0') ++length;
    converted.push_back(narrow(argument, length));
  }
  LocalFree(wide_arguments);
  return converted;
}

// The unwinder is linked in.
void load_unwinder() {}

void prepare_standard_streams() {
  _setmode(_fileno(stdout), O_BINARY);
  // The messages are UTF-8; a console shows them as such only when told.
  SetConsoleOutputCP(CP_UTF8);
}

void handle_interrupts() { SetConsoleCtrlHandler(on_interrupt, TRUE); }

void remove_on_interrupt(const folder& where, const std::string& name,
                         const file_identity& identity, file_handle open_file) {
  // The handler runs in a thread of its own, where any call may be made.
  interrupt_path_set = false;
  interrupt_file = native(open_file);
  interrupt_path = path_in(where, name);
  interrupt_identity = identity;
  interrupt_path_set = true;
}

void keep_on_interrupt() { interrupt_path_set = false; }

void write_on_interrupt(const std::string& text) {
  interrupt_text_length = 0;
  const size_t length = std::min(text.size(), sizeof interrupt_text);
  std::copy(text.begin(), text.begin() + length, interrupt_text);
  interrupt_text_length = length;
}

void end_for_broken_pipe() {
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 141);
  std::_Exit(141);
}

}  // namespace platform
