#ifndef TESTS_FAKES_FAKE_DEVICE_H_
#define TESTS_FAKES_FAKE_DEVICE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/device.h"
#include "tests/fakes/call_log.h"

// A host device over bytes in memory. It records every call in the log under
// its name, answers false for a read that reaches past its end, and can be
// told to fail chosen reads. destroy only counts: the test owns the object,
// so it can still be inspected afterwards.
class fake_device : public device {
 public:
  fake_device(const std::string& name, std::vector<uint8_t> bytes, call_log* log);
  ~fake_device() {}

  void destroy() override;
  uint32_t operation_1(uint32_t request, void* argument) override;
  uint32_t get_unit_size() override;
  void set_unit_size(uint32_t unit_size) override;
  bool read(uint64_t position, void* buffer, uint32_t count) override;
  uint64_t size() override;

  // The read with this number (counting from 1) answers false.
  void fail_read_number(int number) { failing_read_ = number; }
  // Every read that touches a byte in [from, to) answers false.
  void fail_reads_touching(uint64_t from, uint64_t to);

  const std::string& name() const { return name_; }
  int destroys() const { return destroys_; }
  int reads() const { return reads_; }
  uint32_t unit_size() const { return unit_size_; }

 private:
  const std::string name_;
  std::vector<uint8_t> bytes_;
  call_log* const log_;
  uint32_t unit_size_ = 512;
  int destroys_ = 0;
  int reads_ = 0;
  int failing_read_ = 0;
  uint64_t failing_from_ = 0;
  uint64_t failing_to_ = 0;
};

#endif  // TESTS_FAKES_FAKE_DEVICE_H_
