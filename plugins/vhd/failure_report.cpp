#include "plugins/vhd/failure_report.h"

#include <boost/format.hpp>
#include <charconv>
#include <cstring>
#include <new>
#include <string>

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

// The same line built on the stack, for when memory has run out: the
// report of exhausted memory must not need memory. A line too long for the
// buffer is lost rather than sent cut.
class stack_line {
 public:
  stack_line(const char* file, uint32_t line, const char* message) {
    append("Exception in ");
    append(file);
    append("(");
    char digits[11] = {};
    std::to_chars(digits, digits + 10, line);
    append(digits);
    append("): ");
    append(message);
    append("\n");
    if (length_ < sizeof text_) text_[length_] = '\0';
  }

  // Null when the line did not fit.
  const char* text() const { return length_ < sizeof text_ ? text_ : nullptr; }

 private:
  void append(const char* part) {
    while (*part) append_char(*part++);
  }
  // Past the buffer only the length grows, so that text() can tell.
  void append_char(char c) {
    if (length_ + 1 < sizeof text_) text_[length_] = c;
    ++length_;
  }

  char text_[1024];
  size_t length_ = 0;
};

bool is_exhausted_memory(const std::exception& failure) {
  return dynamic_cast<const std::bad_alloc*>(&failure) != nullptr;
}

}  // namespace

void report_without_memory(host* target, const char* file, uint32_t line,
                           const char* message) noexcept {
  if (!target) return;
  if (!message) message = "";
  const stack_line text(file, line, message);
  if (!text.text()) return;
  try {
    target->log_line(text.text());
  } catch (...) {
  }
}

void report_exception(host* target, const char* file, uint32_t line, const char* message) noexcept {
  if (!target) return;
  if (!message) message = "";
  try {
    std::string text;
    try {
      text = (boost::format("Exception in %1%(%2%): %3%\n") % file % line % message).str();
    } catch (const std::bad_alloc&) {
    }
    if (text.size() == expected_length(file, line, message)) {
      target->log_line(text.c_str());
      return;
    }
  } catch (...) {
    return;
  }
  report_without_memory(target, file, line, message);
}

void report_exception(host* target, const char* file, uint32_t line,
                      const std::exception& failure) noexcept {
  if (is_exhausted_memory(failure)) {
    report_without_memory(target, file, line, reported_message(failure));
  } else {
    report_exception(target, file, line, failure.what());
  }
}

const char* reported_message(const std::exception& failure) noexcept {
  if (is_exhausted_memory(failure)) return "bad allocation";
  return failure.what();
}
