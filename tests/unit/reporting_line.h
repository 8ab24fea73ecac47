#ifndef TESTS_UNIT_REPORTING_LINE_H_
#define TESTS_UNIT_REPORTING_LINE_H_

#include <fstream>
#include <string>

// The number, as the line macro gives it, of the first report call behind
// the line that names function in one of the module's source files: the
// line a report from that function must carry. VHD_SOURCE_DIR is the
// project's folder, which the test program's build defines.
inline std::string reporting_line(const std::string& file, const std::string& function) {
  std::ifstream source(std::string(VHD_SOURCE_DIR) + "/" + file);
  std::string text;
  bool inside = false;
  for (int number = 1; std::getline(source, text); ++number) {
    if (text.find(function) != std::string::npos) inside = true;
    if (inside && text.find("report_exception(") != std::string::npos &&
        text.find("__FILE__, __LINE__") != std::string::npos)
      return std::to_string(number);
  }
  return "no report call behind " + function + " in " + file;
}

#endif  // TESTS_UNIT_REPORTING_LINE_H_
