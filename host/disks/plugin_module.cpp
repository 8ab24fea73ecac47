#include "host/disks/plugin_module.h"

#include <stdexcept>
#include <vector>

#include "host/platform/platform.h"

plugin_module::plugin_module(const std::string& path) : path_(path) {
  std::string reason;
  handle_ = platform::load_module(path, reason);
  if (!handle_) {
    std::string message = "cannot load module " + path + ": " + reason;
    // Where the program looked by itself, it names every place.
    if (path == default_path())
      for (const std::string& place : default_places())
        if (place != path) message += "; not found at " + place + " either";
    throw std::runtime_error(message);
  }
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

std::vector<std::string> plugin_module::default_places() {
  return places_beside_program(platform::kModuleFileName);
}

std::string plugin_module::default_path() { return beside_program(platform::kModuleFileName); }

std::vector<std::string> places_beside_program(const std::string& file_name) {
  const std::string executable = platform::executable_path();
  const size_t separator = executable.find_last_of(platform::kPathSeparators);
  if (separator == std::string::npos) return {file_name};
  const std::string folder = executable.substr(0, separator + 1);
  // Beside the program, then where cmake --install puts it, with the
  // separator the program's own path has, so that no name mixes two.
  const std::string to = executable.substr(separator, 1);
  return {folder + file_name, folder + ".." + to + "lib" + to + "vhd" + to + file_name};
}

std::string beside_program(const std::string& file_name) {
  const std::vector<std::string> places = places_beside_program(file_name);
  for (const std::string& place : places) {
    platform::file_status found;
    // A place that cannot be looked at is tried all the same.
    if (!platform::status_of(place, found) || found.kind != platform::file_kind::missing)
      return place;
  }
  return places.front();
}
