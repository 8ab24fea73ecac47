#ifndef PLUGINS_VHD_HOST_SCOPE_H_
#define PLUGINS_VHD_HOST_SCOPE_H_

#include <cstdint>
#include <exception>

#include "sdk/host.h"

// Where report lines go during a boundary call; null outside every scope.
// Not owned.
extern host* current_host;

// Makes a host current for the length of a boundary call and puts the
// previous one back on every way out, so scopes nest.
class call_host_scope {
 public:
  explicit call_host_scope(host* scope_host) : previous_(current_host) {
    current_host = scope_host;
  }
  ~call_host_scope() { current_host = previous_; }

  call_host_scope(const call_host_scope&) = delete;
  call_host_scope& operator=(const call_host_scope&) = delete;

 private:
  host* const previous_;
};

// Sends "Exception in FILE(LINE): MESSAGE\n" to current_host; a null message
// is an empty one. Exhausted memory does not cost the line: it is then
// built on the stack (up to 1023 bytes). Never throws: a failure while the
// line is sent must not escape the boundary call that is reporting.
void report_exception(const char* file, uint32_t line, const char* message) noexcept;

// What a caught failure is reported as: its own message, except that
// exhausted memory reads "bad allocation" whatever the runtime calls it.
const char* reported_message(const std::exception& failure) noexcept;

#endif  // PLUGINS_VHD_HOST_SCOPE_H_
