#include "plugins/vhd/vhd.h"

#include <exception>
#include <new>

#include "plugins/vhd/host_scope.h"
#include "plugins/vhd/item_enum_impl.h"
#include "sdk/destroyable_ptr.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// The runtime's own text differs between toolchains; the report line must not.
class bad_allocation : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

void raise_bad_allocation() { throw bad_allocation(); }

// Installed at load so that no allocation of the plug-in answers null. The
// handler is the runtime's, shared with the rest of the process where that
// runtime is shared, so the previous one is put back at unload: a handler
// left pointing into an unloaded module would crash the host's next failed
// allocation.
const std::new_handler previous_new_handler = std::set_new_handler(raise_bad_allocation);

void restore_new_handler() { std::set_new_handler(previous_new_handler); }

#if !defined(_WIN32)
__attribute__((destructor)) void at_unload() { restore_new_handler(); }
#endif

}  // namespace

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  if (reason == DLL_PROCESS_DETACH) restore_new_handler();
  return TRUE;
}
#endif

const char* id() { return "{801FCFA1-62B5-4ecd-B547-57573617478B}"; }

bool load() { return true; }

item_enum* open(source* images_source, host* services) {
  call_host_scope scope(services);
  try {
    // Taken over before anything else can fail, so that after a null answer
    // the source is always gone.
    const destroyable_ptr<source> taken(images_source, false);
    return new item_enum_impl(taken, services);
  } catch (const std::exception& failure) {
    report_exception(__FILE__, __LINE__, failure.what());
    return nullptr;
  }
}

void unload() {}
