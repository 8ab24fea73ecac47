#include "host/plugin_module.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)

const char kModuleName[] = "vhd.dll";
const char kSeparators[] = "\\/";

std::string system_reason() {
  const DWORD error = GetLastError();
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = length ? std::string(text, length) : "error " + std::to_string(error);
  LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  return reason;
}

void* load_library(const std::string& path) { return LoadLibraryA(path.c_str()); }

void* find_symbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void free_library(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

std::string executable_path() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

#else

const char kModuleName[] = "vhd.so";
const char kSeparators[] = "/";

std::string system_reason() {
  const char* reason = dlerror();
  return reason ? reason : "unknown reason";
}

void* load_library(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* find_symbol(void* handle, const char* name) {
  dlerror();
  return dlsym(handle, name);
}

void free_library(void* handle) { dlclose(handle); }

std::string executable_path() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  return length > 0 && size_t(length) < sizeof path ? std::string(path, size_t(length))
                                                    : std::string();
}

#endif

}  // namespace

plugin_module::plugin_module(const std::string& path) : path_(path) {
  handle_ = load_library(path);
  if (!handle_) throw std::runtime_error("cannot load module " + path + ": " + system_reason());
  try {
    id_ = reinterpret_cast<id_function>(symbol("id"));
    load_ = reinterpret_cast<load_function>(symbol("load"));
    open_ = reinterpret_cast<open_function>(symbol("open"));
    unload_ = reinterpret_cast<unload_function>(symbol("unload"));
    if (!load_()) throw std::runtime_error("module " + path + " refused to load");
  } catch (...) {
    free_library(handle_);
    throw;
  }
}

plugin_module::~plugin_module() {
  unload_();
  free_library(handle_);
}

void* plugin_module::symbol(const char* name) const {
  void* found = find_symbol(handle_, name);
  if (!found)
    throw std::runtime_error("module " + path_ + " has no export " + name + ": " + system_reason());
  return found;
}

std::string plugin_module::default_path() {
  const std::string executable = executable_path();
  const size_t separator = executable.find_last_of(kSeparators);
  if (separator == std::string::npos) return kModuleName;
  const std::string beside = executable.substr(0, separator + 1) + kModuleName;
  // Where cmake --install puts the module, when it is not beside the program.
  const std::string installed = executable.substr(0, separator + 1) + "../lib/vhd/" + kModuleName;
  std::error_code unknown;
  if (!std::filesystem::exists(beside, unknown) && std::filesystem::exists(installed, unknown))
    return installed;
  return beside;
}
