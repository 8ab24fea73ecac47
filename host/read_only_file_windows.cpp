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

}  // namespace

read_only_file::read_only_file(const std::string& path) : path_(path) {
  file_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) throw open_failure(path, system_message(GetLastError()));
  if (GetFileType(file_) != FILE_TYPE_DISK) {
    CloseHandle(file_);
    throw open_failure(path, "not a file");
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file_, &size)) {
    const DWORD error = GetLastError();
    CloseHandle(file_);
    throw open_failure(path, system_message(error));
  }
  size_ = uint64_t(size.QuadPart);
  // The system refuses to map an empty file, and an empty file has no views.
  if (size_ == 0) return;
  mapping_ = CreateFileMappingA(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping_) {
    const DWORD error = GetLastError();
    CloseHandle(file_);
    throw open_failure(path, system_message(error));
  }
}

read_only_file::~read_only_file() {
  if (mapping_) CloseHandle(mapping_);
  CloseHandle(file_);
}

uint64_t read_only_file::view_alignment() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return system.dwAllocationGranularity;
}

const uint8_t* read_only_file::map(uint64_t offset, size_t length) const {
  const void* view =
      MapViewOfFile(mapping_, FILE_MAP_READ, DWORD(offset >> 32), DWORD(offset), length);
  return static_cast<const uint8_t*>(view);
}

void read_only_file::unmap(const uint8_t* view, size_t) const { UnmapViewOfFile(view); }
