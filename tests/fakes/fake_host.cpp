#include "tests/fakes/fake_host.h"

void fake_host::log_line(const char* line) {
  lines_.push_back(line);
  log_->add(name_ + ".log_line");
}

uint32_t fake_host::operation_1() {
  log_->add(name_ + ".operation_1");
  return 0;
}

uint32_t fake_host::operation_2() {
  log_->add(name_ + ".operation_2");
  return 0;
}

const char* fake_host::display_text(const char* text) {
  asked_.push_back(text);
  log_->add(name_ + ".display_text(" + std::string(text) + ")");
  if (null_text_) return nullptr;
  answer_ = "shown:" + std::string(text);
  return answer_.c_str();
}
