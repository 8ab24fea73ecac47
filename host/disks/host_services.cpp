#include "host/disks/host_services.h"

#include <cstdio>
#include <string>

#include "host/platform/platform.h"
#include "host/platform/shown_text.h"

// The module reports only what nobody expected; the line is its own, so it
// is shown as the module's.
void host_services::log_line(const char* line) {
  write_message("the module reported: " + without_line_end(line));
}

// Services of the host application that this host does not offer.
uint32_t host_services::operation_1() { return 0; }
uint32_t host_services::operation_2() { return 0; }

const char* host_services::display_text(const char* text) {
  shown_texts_.emplace_back(text);
  return shown_texts_.back().c_str();
}
