#ifndef TESTS_FAKES_FAKE_HOST_H_
#define TESTS_FAKES_FAKE_HOST_H_

#include <string>
#include <vector>

#include "sdk/host.h"
#include "tests/fakes/call_log.h"

// Host services that keep every log line and answer display_text with a
// text of their own ("shown:" and the asked text), or null when told to.
class fake_host : public host {
 public:
  explicit fake_host(call_log* log, const std::string& name = "host") : name_(name), log_(log) {}
  ~fake_host() {}

  void log_line(const char* line) override;
  uint32_t operation_1() override;
  uint32_t operation_2() override;
  const char* display_text(const char* text) override;

  void answer_null_text() { null_text_ = true; }
  const std::vector<std::string>& lines() const { return lines_; }
  const std::vector<std::string>& asked_texts() const { return asked_; }

 private:
  const std::string name_;
  call_log* const log_;
  std::vector<std::string> lines_;
  std::vector<std::string> asked_;
  std::string answer_;
  bool null_text_ = false;
};

#endif  // TESTS_FAKES_FAKE_HOST_H_
