#include "host/host_services.h"

#include <cstdio>
#include <cstring>

void host_services::log_line(const char* line) {
  std::fputs(line, stderr);
  const size_t length = std::strlen(line);
  if (length == 0 || line[length - 1] != '\n') std::fputc('\n', stderr);
}

// Services of the host application that this host does not offer.
uint32_t host_services::operation_1() { return 0; }
uint32_t host_services::operation_2() { return 0; }

const char* host_services::display_text(const char* text) {
  shown_texts_.emplace_back(text);
  return shown_texts_.back().c_str();
}
