#ifndef HOST_CLI_OUT_OF_MEMORY_H_
#define HOST_CLI_OUT_OF_MEMORY_H_

#include <string>
#include <vector>

// What vhdhost says when memory runs out: "vhdhost: FILE: out of memory",
// FILE being the files the command works on, as other errors name them. The
// line is made while there is memory, when the work starts, so that saying
// it needs none.

// Names files (their names joined by ", ") in the line for as long as it
// lives; the line of an outer scope comes back at its end. An exception
// that ends it leaves its line behind for the handler that tells the
// failure, which runs once the scope is gone. Made and ended on the main
// thread.
class files_at_work {
 public:
  explicit files_at_work(const std::vector<std::string>& files);
  ~files_at_work();
  files_at_work(const files_at_work&) = delete;
  files_at_work& operator=(const files_at_work&) = delete;

 private:
  std::string line_;
  const std::string* const outer_;
  const int exceptions_;
};

// Writes the line to standard error, allocating nothing: "vhdhost: out of
// memory" where no files are at work.
void report_out_of_memory() noexcept;

#endif  // HOST_CLI_OUT_OF_MEMORY_H_
