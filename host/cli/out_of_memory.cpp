/*
 * Keeps a chain of live scopes through current_line and each scope's outer_, so the innermost live
 * scope's line is the one reported. Where no scope lives, the line left behind by an exception is
 * used, then the plain one.
 */
#include "host/cli/out_of_memory.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "host/platform/shown_text.h"

namespace {

const std::string* current_line = nullptr;
// The line of the innermost scope an exception ended; moved there, which
// allocates nothing.
std::string unwound_line;

std::string line_naming(const std::vector<std::string>& files) {
  std::string names;
  for (const std::string& file : files) names += (names.empty() ? "" : ", ") + file;
  return shown_text("vhdhost: " + names + ": out of memory") + "\n";
}

}  // namespace

files_at_work::files_at_work(const std::vector<std::string>& files)
    : line_(line_naming(files)), outer_(current_line), exceptions_(std::uncaught_exceptions()) {
  current_line = &line_;
  // A line left by an earlier, already handled exception must not name the wrong files later.
  unwound_line.clear();
}

files_at_work::~files_at_work() {
  if (std::uncaught_exceptions() > exceptions_ && unwound_line.empty())
    unwound_line = std::move(line_);
  current_line = outer_;
}

void report_out_of_memory() noexcept {
  // Standard error has no buffer to allocate.
  const char* line = "vhdhost: out of memory\n";
  if (current_line) {
    line = current_line->c_str();
  } else if (!unwound_line.empty()) {
    line = unwound_line.c_str();
  }
  std::fputs(line, stderr);
}
