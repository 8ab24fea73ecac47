#ifndef HOST_DISKS_HOST_SERVICES_H_
#define HOST_DISKS_HOST_SERVICES_H_

#include <cstdint>
#include <deque>
#include <string>

#include "sdk/host.h"

// The services the module reaches through its host: its report lines go to
// standard error, and texts are shown as they are.
class host_services final : public host {
 public:
  host_services() {}
  ~host_services() {}
  host_services(const host_services&) = delete;
  host_services& operator=(const host_services&) = delete;

  void log_line(const char* line) override;
  uint32_t operation_1() override;
  uint32_t operation_2() override;
  // The answer is a copy that stays valid for the host's whole life.
  const char* display_text(const char* text) override;

  // Whether the module has said that memory ran out (or its line could not
  // be written for want of memory).
  bool memory_ran_out() const { return memory_ran_out_; }

 private:
  // A deque never moves what it already holds, so earlier answers stay valid.
  std::deque<std::string> shown_texts_;
  bool memory_ran_out_ = false;
};

#endif  // HOST_DISKS_HOST_SERVICES_H_
