#include <windows.h>

#include <stdexcept>

#include "host/read_only_file.h"

namespace {

std::string system_message(DWORD error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length ? std::string(text, length) : "error " + std::to_string(error);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

std::runtime_error open_failure(const std::string& path, const std::string& reason) {
  return std::runtime_error("cannot open " + path + ": " + reason);
}

// Each read call is kept below this, which every system accepts.
const size_t kLargestRead = 1u << 30;

}  // namespace

read_only_file::read_only_file(const std::string& path) : path_(path) {
  handle_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) throw open_failure(path, system_message(GetLastError()));
  if (GetFileType(handle_) != FILE_TYPE_DISK) {
    CloseHandle(handle_);
    throw open_failure(path, "not a file");
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_, &size)) {
    const DWORD error = GetLastError();
    CloseHandle(handle_);
    throw open_failure(path, system_message(error));
  }
  size_ = uint64_t(size.QuadPart);
}

read_only_file::~read_only_file() { CloseHandle(handle_); }

bool read_only_file::read_at(uint64_t offset, uint8_t* buffer, size_t length) const {
  while (length > 0) {
    OVERLAPPED position = {};
    position.Offset = DWORD(offset);
    position.OffsetHigh = DWORD(offset >> 32);
    DWORD done = 0;
    const DWORD asked = DWORD(length < kLargestRead ? length : kLargestRead);
    if (!ReadFile(handle_, buffer, asked, &done, &position) || done == 0) return false;
    buffer += done;
    offset += done;
    length -= done;
  }
  return true;
}
