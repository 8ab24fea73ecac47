#ifndef TESTS_UNIT_REPORT_LINE_H_
#define TESTS_UNIT_REPORT_LINE_H_

#include <fstream>
#include <regex>
#include <string>

// The parts of one "Exception in FILE(LINE): MESSAGE\n" line, so a test can
// check the file and message of a report without pinning the line number.
struct report_line {
  bool well_formed = false;
  std::string file;
  std::string line;
  std::string message;
};

inline report_line parse_report_line(const std::string& text) {
  static const std::regex format("Exception in (.*)\\((0|[1-9][0-9]*)\\): (.*)\n");
  report_line parsed;
  std::smatch parts;
  if (!std::regex_match(text, parts, format)) return parsed;
  parsed.well_formed = true;
  parsed.file = parts[1];
  parsed.line = parts[2];
  parsed.message = parts[3];
  return parsed;
}

// The number, as the line macro gives it, of the first report call behind
// the line that names function in one of the module's source files: the
// line a report from that function must carry.
inline std::string reporting_line(const std::string& file, const std::string& function) {
  std::ifstream source(std::string(VHD_SOURCE_DIR) + "/" + file);
  std::string text;
  bool inside = false;
  for (int number = 1; std::getline(source, text); ++number) {
    if (text.find(function) != std::string::npos) inside = true;
    if (inside && text.find("report_exception(__FILE__, __LINE__") != std::string::npos)
      return std::to_string(number);
  }
  return "no report call behind " + function + " in " + file;
}

#endif  // TESTS_UNIT_REPORT_LINE_H_
