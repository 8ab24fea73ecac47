#ifndef FUZZ_HOST_OBJECTS_H_
#define FUZZ_HOST_OBJECTS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "sdk/device.h"
#include "sdk/host.h"
#include "sdk/item_enum.h"
#include "sdk/source.h"

// Host objects over the devices of one fuzz case. They hold the plug-in to
// the host contract: a call on an object after its destroy, or a second
// destroy, ends the program like a crash, so the fuzzer keeps the input.
// destroy only marks the object; the harness owns it and inspects it after.

// Ends the program with what when holds is false.
void check(bool holds, const char* what);

class memory_device final : public device {
 public:
  explicit memory_device(const fuzz_input::device_bytes& bytes) : bytes_(bytes) {}
  ~memory_device() {}

  void destroy() override;
  uint32_t operation_1(uint32_t request, void* argument) override;
  uint32_t get_unit_size() override;
  void set_unit_size(uint32_t unit_size) override;
  bool read(uint64_t position, void* buffer, uint32_t count) override;
  uint64_t size() override;

  // What operation_1 answers, so a caller can tell it was passed through.
  static uint32_t operation_1_answer(uint32_t request, void* argument);

  int destroys() const { return destroys_; }

 private:
  void alive() const { check(destroys_ == 0, "device called after its destroy"); }

  const fuzz_input::device_bytes& bytes_;
  uint32_t unit_size_ = 512;
  int destroys_ = 0;
};

class memory_device_enum final : public item_enum {
 public:
  explicit memory_device_enum(std::vector<memory_device*> devices) : devices_(devices) {}
  ~memory_device_enum() {}

  void destroy() override;
  void* next() override;

  int destroys() const { return destroys_; }

 private:
  std::vector<memory_device*> devices_;
  size_t next_ = 0;
  int destroys_ = 0;
};

// Owns a device per fuzz device and the enumerator it hands out.
class memory_source final : public source {
 public:
  explicit memory_source(const fuzz_input::fuzz_case& input);
  ~memory_source() {}

  void destroy() override;
  item_enum* enumerate() override;

  memory_device& device_at(size_t index) { return *devices_[index]; }
  size_t device_count() const { return devices_.size(); }
  // Null until enumerate was called.
  memory_device_enum* enumerator() { return enumerator_.get(); }
  int destroys() const { return destroys_; }

 private:
  std::vector<std::unique_ptr<memory_device>> devices_;
  std::unique_ptr<memory_device_enum> enumerator_;
  int destroys_ = 0;
};

// Keeps the log lines; display_text answers "shown:" and the asked text.
class memory_host final : public host {
 public:
  ~memory_host() {}

  void log_line(const char* line) override;
  uint32_t operation_1() override;
  uint32_t operation_2() override;
  const char* display_text(const char* text) override;

  const std::vector<std::string>& lines() const { return lines_; }
  // The last answer of display_text, which the asking item must not keep.
  const char* last_answer() const { return shown_.c_str(); }

 private:
  std::vector<std::string> lines_;
  std::string shown_;
};

#endif  // FUZZ_HOST_OBJECTS_H_
