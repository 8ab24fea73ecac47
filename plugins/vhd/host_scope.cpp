#include "plugins/vhd/host_scope.h"

#include <boost/format.hpp>
#include <string>

host* current_host = nullptr;

void report_exception(const char* file, uint32_t line, const char* message) noexcept {
  if (!current_host) return;
  try {
    const std::string text =
        (boost::format("Exception in %1%(%2%): %3%\n") % file % line % message).str();
    current_host->log_line(text.c_str());
  } catch (...) {
  }
}
