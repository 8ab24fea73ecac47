#ifndef TESTS_FAKES_CALL_LOG_H_
#define TESTS_FAKES_CALL_LOG_H_

#include <string>
#include <vector>

// One ordered record of the calls that reach every fake of a test, so a test
// can assert the order of reads, destroys and log lines across objects.
// Entries look like "disk.read(1024,512)", "devices.next", "source.destroy".
class call_log {
 public:
  void add(const std::string& entry) { entries_.push_back(entry); }
  const std::vector<std::string>& entries() const { return entries_; }
  // Entries that start with prefix, in order.
  std::vector<std::string> starting_with(const std::string& prefix) const;
  // Position of the first entry equal to entry, or -1.
  int index_of(const std::string& entry) const;
  void clear() { entries_.clear(); }

 private:
  std::vector<std::string> entries_;
};

#endif  // TESTS_FAKES_CALL_LOG_H_
