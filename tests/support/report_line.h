#ifndef TESTS_SUPPORT_REPORT_LINE_H_
#define TESTS_SUPPORT_REPORT_LINE_H_

// The one reader of the module's report line, "Exception in FILE(LINE):
// MESSAGE\n", so that a test checks the file and message of a report
// without pinning the line number. LINE is a decimal number from 1 without
// leading zeros; the message ends at the line's one newline, and the file
// at the first "(LINE): " after "Exception in ". Plain C, for the C hosts;
// C++ adds strings.

#include <stdbool.h>
#include <stddef.h>
#include <string.h>

// Spans of the report line they were split from.
struct report_line_parts {
  const char* file;
  size_t file_length;
  const char* line;
  size_t line_length;
  const char* message;
  size_t message_length;
};

// Whether text is one report line; only then are parts written.
static inline bool split_report_line(const char* text, struct report_line_parts* parts) {
  static const char kStart[] = "Exception in ";
  const size_t start = sizeof kStart - 1;
  const char* end = strchr(text, '\n');
  if (!end || end[1] != '\0' || strncmp(text, kStart, start) != 0) return false;
  for (const char* paren = strchr(text + start, '('); paren; paren = strchr(paren + 1, '(')) {
    const char* digit = paren + 1;
    if (*digit < '1' || *digit > '9') continue;
    while (*digit >= '0' && *digit <= '9') ++digit;
    if (strncmp(digit, "): ", 3) != 0) continue;
    parts->file = text + start;
    parts->file_length = (size_t)(paren - parts->file);
    parts->line = paren + 1;
    parts->line_length = (size_t)(digit - parts->line);
    parts->message = digit + 3;
    parts->message_length = (size_t)(end - parts->message);
    return true;
  }
  return false;
}

// Whether a span of a report line is text, whole.
static inline bool report_span_is(const char* span, size_t length, const char* text) {
  return strlen(text) == length && strncmp(span, text, length) == 0;
}

// Whether text is the report of file with message, at any line.
static inline bool is_report_line(const char* text, const char* file, const char* message) {
  struct report_line_parts parts;
  return split_report_line(text, &parts) && report_span_is(parts.file, parts.file_length, file) &&
         report_span_is(parts.message, parts.message_length, message);
}

#ifdef __cplusplus
#include <string>

struct report_line {
  bool well_formed = false;
  std::string file;
  std::string line;
  std::string message;
};

inline report_line parse_report_line(const std::string& text) {
  report_line parsed;
  report_line_parts parts;
  if (!split_report_line(text.c_str(), &parts)) return parsed;
  parsed.well_formed = true;
  parsed.file.assign(parts.file, parts.file_length);
  parsed.line.assign(parts.line, parts.line_length);
  parsed.message.assign(parts.message, parts.message_length);
  return parsed;
}

inline bool is_report_line(const std::string& text, const std::string& file,
                           const std::string& message) {
  return is_report_line(text.c_str(), file.c_str(), message.c_str());
}
#endif

#endif  // TESTS_SUPPORT_REPORT_LINE_H_
