#include "plugins/vhd/failure_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fakes/allocation_hook.h"
#include "tests/fakes/call_log.h"
#include "tests/fakes/fake_host.h"

namespace {

struct report_case {
  const char* file;
  uint32_t line;
  const char* message;
  const char* expected;
};

// Longer than the stack's line: it goes out whole only through the
// formatter, which a miscounted line number would pass by.
const std::string kLongMessage(2000, 'x');
const std::string kLongLine = "Exception in f.cpp(10): " + kLongMessage + "\n";

const report_case kReports[] = {
    {"plugins/vhd/vhd.cpp", 57, "qo pointer is null",
     "Exception in plugins/vhd/vhd.cpp(57): qo pointer is null\n"},
    {"f.cpp", 0, "m", "Exception in f.cpp(0): m\n"},
    {"f.cpp", 4294967295u, "m", "Exception in f.cpp(4294967295): m\n"},
    {"f.cpp", 1000000, "", "Exception in f.cpp(1000000): \n"},
    {"100%/%1%.cpp", 7, "%2% of %3% at 50% %s %d %%",
     "Exception in 100%/%1%.cpp(7): %2% of %3% at 50% %s %d %%\n"},
    {"", 12, "%", "Exception in (12): %\n"},
    {"f.cpp", 3, nullptr, "Exception in f.cpp(3): \n"},
    {"f.cpp", 10, kLongMessage.c_str(), kLongLine.c_str()},
};

TEST(ReportException, SendsOneLineInTheReportFormat) {
  for (const report_case& report : kReports) {
    SCOPED_TRACE(report.expected);
    call_log log;
    fake_host services(&log);
    report_exception(&services, report.file, report.line, report.message);
    EXPECT_EQ(std::vector<std::string>{report.expected}, services.lines());
    EXPECT_EQ(std::vector<std::string>{"host.log_line"}, log.entries());
  }
}

// A host's own standard exception may answer what() with null.
class null_message : public std::exception {
 public:
  const char* what() const noexcept override { return nullptr; }
};

TEST(ReportedMessage, IsTheFailuresOwnSaveForExhaustedMemory) {
  EXPECT_STREQ("qo pointer is null", reported_message(std::runtime_error("qo pointer is null")));
  EXPECT_STREQ("bad allocation", reported_message(std::bad_alloc()));
  EXPECT_STREQ("bad allocation", reported_message(std::bad_array_new_length()));
  EXPECT_EQ(nullptr, reported_message(null_message()));
}

TEST(ReportException, EachReportIsItsOwnLine) {
  call_log log;
  fake_host services(&log);
  report_exception(&services, "a.cpp", 1, "first");
  report_exception(&services, "b.cpp", 2, "second");
  EXPECT_EQ(std::vector<std::string>(
                {"Exception in a.cpp(1): first\n", "Exception in b.cpp(2): second\n"}),
            services.lines());
  EXPECT_EQ(2u, log.entries().size());
}

TEST(ReportException, EachLineGoesToTheHostItNames) {
  call_log log;
  fake_host first(&log, "first");
  fake_host second(&log, "second");
  report_exception(&second, "a.cpp", 1, "second's");
  report_exception(&first, "a.cpp", 2, std::runtime_error("first's"));
  report_exception(nullptr, "a.cpp", 3, "dropped");
  report_exception(nullptr, "a.cpp", 4, std::bad_alloc());
  report_without_memory(nullptr, "a.cpp", 5, "dropped");
  EXPECT_EQ(std::vector<std::string>({"second.log_line", "first.log_line"}), log.entries());
  EXPECT_EQ(std::vector<std::string>{"Exception in a.cpp(1): second's\n"}, second.lines());
  EXPECT_EQ(std::vector<std::string>{"Exception in a.cpp(2): first's\n"}, first.lines());
}

struct foreign_failure {};

// A host whose log breaks, the standard way or otherwise.
class broken_log_host : public fake_host {
 public:
  broken_log_host(call_log* log, bool standard) : fake_host(log), standard_(standard) {}

  void log_line(const char* line) override {
    fake_host::log_line(line);
    if (standard_) throw std::runtime_error("log is full");
    throw foreign_failure();
  }

 private:
  const bool standard_;
};

// A failure that escaped would end the program: report_exception is noexcept.
TEST(ReportException, FailingLogLineIsContained) {
  for (const bool standard : {true, false}) {
    SCOPED_TRACE(standard ? "standard failure" : "foreign failure");
    call_log log;
    broken_log_host services(&log, standard);
    report_exception(&services, "a.cpp", 1, "first");
    report_exception(&services, "a.cpp", 2, std::bad_alloc());
    report_exception(&services, "a.cpp", 3, std::runtime_error("third"));
    EXPECT_EQ(3u, services.lines().size());
  }
}

// Keeps its lines without allocating, so that the failing allocation is
// always one of the report's own.
class unallocating_host : public host {
 public:
  void log_line(const char* line) override {
    ++lines_;
    std::snprintf(last_line_, sizeof last_line_, "%s", line);
  }
  uint32_t operation_1() override { return 0; }
  uint32_t operation_2() override { return 0; }
  const char* display_text(const char* text) override { return text; }

  int lines() const { return lines_; }
  std::string last_line() const { return last_line_; }

 private:
  int lines_ = 0;
  char last_line_[2048] = {};
};

// Every allocation that building or sending the line makes is failed in turn;
// the line still goes out whole, once. One too long for the stack is lost
// rather than sent cut.
TEST(ReportException, NoMemoryWhileReportingStillSendsTheLine) {
  const std::string start = "Exception in plugins/vhd/vhd.cpp(42): ";
  // The stack holds a line of up to 1023 bytes, the newline included.
  const std::string longest(1023 - start.size() - 1, 'm');
  const std::string too_long = longest + 'm';
  // The longest line number fills the digits' buffer; a shorter one after
  // it finds the same stack, which must not show through behind its digits.
  const struct {
    uint32_t line;
    const char* message;
    bool fits_the_stack;
  } kReportsWithoutMemory[] = {{42, "qo pointer is null", true},
                               {42, longest.c_str(), true},
                               {42, too_long.c_str(), false},
                               {4294967295u, "qo pointer is null", true},
                               {7, "qo pointer is null", true}};
  for (const auto& report : kReportsWithoutMemory) {
    const std::string expected = "Exception in plugins/vhd/vhd.cpp(" + std::to_string(report.line) +
                                 "): " + report.message + "\n";
    long failed_number = 1;
    for (;; ++failed_number) {
      SCOPED_TRACE(std::to_string(expected.size()) + "-byte line, failing allocation " +
                   std::to_string(failed_number));
      unallocating_host services;
      long made;
      {
        allocation_hook::failing_scope failing(failed_number);
        report_exception(&services, "plugins/vhd/vhd.cpp", report.line, report.message);
        made = allocation_hook::allocations();
      }
      const bool failed = made >= failed_number;
      if (failed && !report.fits_the_stack) {
        EXPECT_EQ(0, services.lines());
      } else {
        EXPECT_EQ(1, services.lines());
        EXPECT_EQ(expected, services.last_line());
      }
      if (!failed) break;
    }
    EXPECT_LT(1, failed_number) << "reporting allocated nothing to fail";
  }
}

// Exhausted memory is reported without a single allocation, so without a
// second exception while the first is held.
TEST(ReportException, ExhaustedMemoryIsReportedWithoutAllocating) {
  unallocating_host services;
  long made;
  {
    allocation_hook::failing_scope failing(1);
    report_exception(&services, "plugins/vhd/vhd.cpp", 42, std::bad_alloc());
    made = allocation_hook::allocations();
  }
  EXPECT_EQ(0, made);
  EXPECT_EQ(1, services.lines());
  EXPECT_EQ("Exception in plugins/vhd/vhd.cpp(42): bad allocation\n", services.last_line());
}

}  // namespace
