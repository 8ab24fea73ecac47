#ifndef HOST_DISKS_PLUGIN_MODULE_H_
#define HOST_DISKS_PLUGIN_MODULE_H_

#include <string>
#include <vector>

#include "sdk/host.h"
#include "sdk/item_enum.h"
#include "sdk/source.h"

// A plug-in module loaded from a path, with its four exports resolved.
// Loading calls the module's load; destruction calls unload and lets the
// module go.
class plugin_module {
 public:
  // Raises std::runtime_error naming the path and the system's reason when
  // the module or one of its exports cannot be found, or load answers false.
  explicit plugin_module(const std::string& path);
  ~plugin_module();
  plugin_module(const plugin_module&) = delete;
  plugin_module& operator=(const plugin_module&) = delete;

  const char* id() const { return id_(); }
  // The module's open: the source is the module's from the call on.
  item_enum* open_source(source* images, host* services) const { return open_(images, services); }

  // The platform's module name, found as beside_program finds a file.
  static std::string default_path();
  // Every place default_path looks in, in order.
  static std::vector<std::string> default_places();

 private:
  typedef const char* (*id_function)();
  typedef bool (*load_function)();
  typedef item_enum* (*open_function)(source*, host*);
  typedef void (*unload_function)();

  void* symbol(const char* name) const;

  const std::string path_;
  void* handle_;
  id_function id_;
  load_function load_;
  open_function open_;
  unload_function unload_;
};

// Where vhdhost looks for a file it loads: beside the running executable,
// then in ../lib/vhd/ from the executable's folder, where cmake --install
// puts them.
std::vector<std::string> places_beside_program(const std::string& file_name);
// The first of those places that holds something, or that cannot be looked
// at; the first place when none does.
std::string beside_program(const std::string& file_name);

#endif  // HOST_DISKS_PLUGIN_MODULE_H_
