#ifndef FUZZ_REPORT_LINE_H_
#define FUZZ_REPORT_LINE_H_

#include <string>

// Whether line is the report "Exception in FILE(LINE): MESSAGE\n" of file
// with message, for any line number the build gave the report.
bool is_report_line(const std::string& line, const std::string& file, const std::string& message);

#endif  // FUZZ_REPORT_LINE_H_
