#include "tests/support/report_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct line_case {
  const char* text;
  bool well_formed;
  const char* file;
  const char* line;
  const char* message;
};

const line_case kLines[] = {
    {"Exception in plugins/vhd/vhd.cpp(57): qo pointer is null\n", true, "plugins/vhd/vhd.cpp",
     "57", "qo pointer is null"},
    {"Exception in f.cpp(4294967295): \n", true, "f.cpp", "4294967295", ""},
    {"Exception in (12): %\n", true, "", "12", "%"},
    {"Exception in a(b).cpp(3): at (4): x\n", true, "a(b).cpp", "3", "at (4): x"},
    {"Exception in f.cpp(0): m\n", false, "", "", ""},
    {"Exception in f.cpp(07): m\n", false, "", "", ""},
    {"Exception in f.cpp(): m\n", false, "", "", ""},
    {"Exception in f.cpp(1) m\n", false, "", "", ""},
    {"Exception in f.cpp(1): m", false, "", "", ""},
    {"Exception in f.cpp(1): m\n\n", false, "", "", ""},
    {"Exception in f.cpp(1): two\nlines\n", false, "", "", ""},
    {"exception in f.cpp(1): m\n", false, "", "", ""},
    {"", false, "", "", ""},
};

TEST(ReportLine, SplitsOnlyWellFormedLines) {
  for (const line_case& c : kLines) {
    SCOPED_TRACE(c.text);
    const report_line parsed = parse_report_line(c.text);
    EXPECT_EQ(c.well_formed, parsed.well_formed);
    EXPECT_EQ(c.file, parsed.file);
    EXPECT_EQ(c.line, parsed.line);
    EXPECT_EQ(c.message, parsed.message);
  }
}

TEST(ReportLine, MatchesFileAndMessageWholeAtAnyLine) {
  const std::string line = "Exception in plugins/vhd/vhd.cpp(57): qo pointer is null\n";
  EXPECT_TRUE(is_report_line(line, "plugins/vhd/vhd.cpp", "qo pointer is null"));
  EXPECT_TRUE(is_report_line(line.c_str(), "plugins/vhd/vhd.cpp", "qo pointer is null"));
  EXPECT_FALSE(is_report_line(line, "vhd.cpp", "qo pointer is null"));
  EXPECT_FALSE(is_report_line(line, "plugins/vhd/vhd.cpp", "qo pointer"));
  EXPECT_FALSE(is_report_line(line, "plugins/vhd/vhd.cpp", "qo pointer is null\n"));
  EXPECT_FALSE(is_report_line(line, "plugins/vhd/vhd.cp", "qo pointer is null"));
}

}  // namespace
