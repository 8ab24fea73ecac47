#include "plugins/vhd/vhd.h"

#include <exception>
#include <new>

#include "plugins/vhd/exception_state.h"
#include "plugins/vhd/failure_report.h"
#include "plugins/vhd/item_enum_impl.h"
#include "sdk/destroyable_ptr.h"

// Exhausted memory raises std::bad_alloc, reported as "bad allocation".
// Natively the runtime is the process's own, and so is its new-handler: one
// installed here would replace the host's and could outlive the module, so
// the module leaves it alone; operator new raises std::bad_alloc by itself.
// The Windows DLL carries its own static runtime, whose handler governs the
// module's allocations alone: it is installed at load and put back at unload
// only while it is still ours, so a handler installed later is kept.
#if defined(_WIN32)
#include "plugins/vhd/windows/new_handler.h"

namespace {

class bad_allocation : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

void raise_bad_allocation() { throw bad_allocation(); }

const std::new_handler previous_new_handler = std::set_new_handler(raise_bad_allocation);

}  // namespace

void restore_new_handler() {
  if (std::get_new_handler() == raise_bad_allocation) std::set_new_handler(previous_new_handler);
}
#endif

const char* id() { return "{801FCFA1-62B5-4ecd-B547-57573617478B}"; }

bool load() { return true; }

// Each boundary call first makes sure its thread has somewhere to keep an
// exception; a thread that has not must not throw at all, and answers null
// with its line at once (exception_state.h).
item_enum* open(source* images_source, host* services) {
  const exception_state_hold exception_state;
  if (!exception_state) {
    if (images_source) images_source->destroy();
    report_without_memory(services, __FILE__, __LINE__, "bad allocation");
    return nullptr;
  }
  try {
    // Taken over before anything else can fail, so that after a null answer
    // the source is always gone.
    const destroyable_ptr<source> taken(images_source, false);
    return new item_enum_impl(taken, services);
  } catch (const std::exception& failure) {
    report_exception(services, __FILE__, __LINE__, failure);
    return nullptr;
  }
}

void unload() {}
