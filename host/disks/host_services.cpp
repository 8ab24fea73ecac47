#include "host/disks/host_services.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "host/platform/platform.h"
#include "host/platform/shown_text.h"

// The module reports only what nobody expected; the line is its own, so it
// is shown as the module's.
void host_services::log_line(const char* line) {
  // The module ends the line of an allocation that failed so; what it then
  // answers (no disk, say) is not what the images hold.
  static const char kExhausted[] = "bad allocation";
  size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') --length;
  const size_t tail = sizeof kExhausted - 1;
  if (length >= tail && std::strncmp(line + length - tail, kExhausted, tail) == 0)
    memory_ran_out_ = true;
  try {
    write_message("the module reported: " + without_line_end(line));
  } catch (const std::bad_alloc&) {
    // Nothing may leave for the module; the command tells it.
    memory_ran_out_ = true;
  }
}

// Services of the host application that this host does not offer.
uint32_t host_services::operation_1() { return 0; }
uint32_t host_services::operation_2() { return 0; }

const char* host_services::display_text(const char* text) {
  shown_texts_.emplace_back(text);
  return shown_texts_.back().c_str();
}
