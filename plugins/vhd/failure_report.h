#ifndef PLUGINS_VHD_FAILURE_REPORT_H_
#define PLUGINS_VHD_FAILURE_REPORT_H_

#include <cstdint>
#include <exception>

#include "sdk/host.h"

// A boundary call that caught a failure reports it to its own host, the one
// its object was made for, and to no other: a host may call the module from
// several threads at once, each call with a host of its own or all with one.
// Nothing module-wide says where a line goes.

// Sends "Exception in FILE(LINE): MESSAGE\n" to target; nothing when target is
// null. A null message is an empty one. Never throws: a failure while the
// line is built or sent must not escape the boundary call that is reporting.
// Memory that runs out while the line is formatted does not cost the line:
// it is then built on the stack.
void report_exception(host* target, const char* file, uint32_t line, const char* message) noexcept;

// The report of a caught failure. Exhausted memory reads "bad allocation"
// whatever the runtime calls it, and its line is built on the stack without
// a call that could allocate or throw: a second exception while the first
// is still held is what many threads failing at once cannot afford.
void report_exception(host* target, const char* file, uint32_t line,
                      const std::exception& failure) noexcept;

// The line built on the stack only (up to 1023 bytes; a longer one is lost
// rather than sent cut), for a failure that is known to be exhausted memory.
void report_without_memory(host* target, const char* file, uint32_t line,
                           const char* message) noexcept;

// What a caught failure is reported as: its own message, except that
// exhausted memory reads "bad allocation" whatever the runtime calls it.
const char* reported_message(const std::exception& failure) noexcept;

#endif  // PLUGINS_VHD_FAILURE_REPORT_H_
