#include "fuzz/report_line.h"

bool is_report_line(const std::string& line, const std::string& file, const std::string& message) {
  const std::string head = "Exception in " + file + "(";
  const std::string tail = "): " + message + "\n";
  if (line.size() <= head.size() + tail.size()) return false;
  if (line.compare(0, head.size(), head) != 0) return false;
  if (line.compare(line.size() - tail.size(), tail.size(), tail) != 0) return false;
  const std::string number = line.substr(head.size(), line.size() - head.size() - tail.size());
  return number[0] != '0' && number.find_first_not_of("0123456789") == std::string::npos;
}
