#ifndef TESTS_ROBUSTNESS_FAULTY_HOST_H_
#define TESTS_ROBUSTNESS_FAULTY_HOST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/device.h"
#include "sdk/host.h"
#include "sdk/item_enum.h"
#include "sdk/source.h"

// Host objects whose calls are numbered across all of them, so that a test
// can make exactly one chosen call fail. They allocate nothing inside a call
// apart from the failure they raise, so an allocation failure made on
// purpose always lands in the plug-in.

// How the chosen call fails.
enum class failure_kind {
  no_answer,        // read false, size 0, next and enumerate null, display_text null
  std_failure,      // raises std::runtime_error with kInjectedMessage
  foreign_failure,  // raises a foreign_failure
};

const char* const kInjectedMessage = "injected failure";

// Raised by a host call: a failure of no standard family.
struct foreign_failure {};

// Which object made a call.
struct call_site {
  enum object_kind { none, source, enumerator, device, host } object = none;
  size_t index = 0;  // the device's, or the enumerator's next call counted from 1
};

class fault_plan {
 public:
  // Call number (counting from 1 from now on) fails the given way; 0: none.
  void fail_call(long number, failure_kind kind);
  // Counts a call from site; true when it is to give no answer. Raises when
  // it is to raise.
  bool no_answer(call_site site);

  long calls() const { return calls_; }
  bool fired() const { return fired_; }
  // Where the chosen call came from, once it has failed.
  const call_site& failed_site() const { return failed_site_; }

 private:
  long calls_ = 0;
  long failing_ = 0;
  failure_kind kind_ = failure_kind::no_answer;
  bool fired_ = false;
  call_site failed_site_;
};

class faulty_device final : public device {
 public:
  faulty_device(size_t index, std::vector<uint8_t> bytes, fault_plan* plan);
  ~faulty_device() {}

  void destroy() override;
  uint32_t operation_1(uint32_t request, void* argument) override;
  uint32_t get_unit_size() override;
  void set_unit_size(uint32_t unit_size) override;
  bool read(uint64_t position, void* buffer, uint32_t count) override;
  uint64_t size() override;

  // What operation_1 answers when it does answer.
  static uint32_t operation_1_answer(uint32_t request);

  int destroys() const { return destroys_; }
  bool handed_over() const { return handed_over_; }
  void hand_over() { handed_over_ = true; }

 private:
  bool no_answer();

  const size_t index_;
  const std::vector<uint8_t> bytes_;
  fault_plan* const plan_;
  uint32_t unit_size_ = 512;
  int destroys_ = 0;
  bool handed_over_ = false;
};

class faulty_device_enum final : public item_enum {
 public:
  faulty_device_enum(std::vector<faulty_device*> devices, fault_plan* plan);
  ~faulty_device_enum() {}

  void destroy() override;
  void* next() override;

  int destroys() const { return destroys_; }

 private:
  std::vector<faulty_device*> devices_;
  fault_plan* const plan_;
  size_t yielded_ = 0;
  size_t calls_ = 0;
  int destroys_ = 0;
};

// Owns its devices and its one enumerator.
class faulty_source final : public source {
 public:
  faulty_source(const std::vector<std::vector<uint8_t>>& devices, fault_plan* plan);
  ~faulty_source() {}

  void destroy() override;
  item_enum* enumerate() override;

  faulty_device& device_at(size_t index) { return *devices_[index]; }
  size_t device_count() const { return devices_.size(); }
  faulty_device_enum& enumerator() { return *enumerator_; }
  bool enumerator_handed_over() const { return enumerator_handed_over_; }
  int destroys() const { return destroys_; }

 private:
  fault_plan* const plan_;
  std::vector<std::unique_ptr<faulty_device>> devices_;
  std::unique_ptr<faulty_device_enum> enumerator_;
  bool enumerator_handed_over_ = false;
  int destroys_ = 0;
};

// display_text answers "shown:" and the asked text; log lines are kept.
class faulty_host final : public host {
 public:
  explicit faulty_host(fault_plan* plan) : plan_(plan) {}
  ~faulty_host() {}

  void log_line(const char* line) override;
  uint32_t operation_1() override;
  uint32_t operation_2() override;
  const char* display_text(const char* text) override;

  std::vector<std::string>& lines() { return lines_; }

 private:
  fault_plan* const plan_;
  std::vector<std::string> lines_;
  char shown_[64] = {};
};

#endif  // TESTS_ROBUSTNESS_FAULTY_HOST_H_
