#include "plugins/vhd/host_scope.h"

#include <boost/format.hpp>
#include <cstring>
#include <new>
#include <string>

host* current_host = nullptr;

namespace {

size_t decimal_digits(uint32_t value) {
  size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// The formatter's stream does not raise when it runs out of memory: it only
// stops writing. A line that came out shorter than its parts is such a line.
size_t expected_length(const char* file, uint32_t line, const char* message) {
  return std::strlen("Exception in (): \n") + std::strlen(file) + decimal_digits(line) +
         std::strlen(message);
}

}  // namespace

void report_exception(const char* file, uint32_t line, const char* message) noexcept {
  if (!current_host) return;
  if (!message) message = "";
  try {
    const std::string text =
        (boost::format("Exception in %1%(%2%): %3%\n") % file % line % message).str();
    if (text.size() != expected_length(file, line, message)) return;
    current_host->log_line(text.c_str());
  } catch (...) {
  }
}

const char* reported_message(const std::exception& failure) noexcept {
  if (dynamic_cast<const std::bad_alloc*>(&failure)) return "bad allocation";
  return failure.what();
}
