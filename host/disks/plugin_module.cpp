#include "host/disks/plugin_module.h"

#include <stdexcept>

#include "host/platform/platform.h"

plugin_module::plugin_module(const std::string& path) : path_(path) {
  std::string reason;
  handle_ = platform::load_module(path, reason);
  if (!handle_) throw std::runtime_error("cannot load module " + path + ": " + reason);
  try {
    id_ = reinterpret_cast<id_function>(symbol("id"));
    load_ = reinterpret_cast<load_function>(symbol("load"));
    open_ = reinterpret_cast<open_function>(symbol("open"));
    unload_ = reinterpret_cast<unload_function>(symbol("unload"));
    if (!load_()) throw std::runtime_error("module " + path + " refused to load");
  } catch (...) {
    platform::free_module(handle_);
    throw;
  }
}

plugin_module::~plugin_module() {
  unload_();
  platform::free_module(handle_);
}

void* plugin_module::symbol(const char* name) const {
  std::string reason;
  void* found = platform::module_export(handle_, name, reason);
  if (!found)
    throw std::runtime_error("module " + path_ + " has no export " + name + ": " + reason);
  return found;
}

std::string plugin_module::default_path() { return beside_program(platform::kModuleFileName); }

std::string beside_program(const std::string& file_name) {
  const std::string executable = platform::executable_path();
  const size_t separator = executable.find_last_of(platform::kPathSeparators);
  if (separator == std::string::npos) return file_name;
  const std::string folder = executable.substr(0, separator + 1);
  const std::string beside = folder + file_name;
  const std::string installed = folder + "../lib/vhd/" + file_name;
  platform::file_status found;
  if (platform::status_of(beside, found) && found.kind == platform::file_kind::missing &&
      platform::status_of(installed, found) && found.kind != platform::file_kind::missing)
    return installed;
  return beside;
}
