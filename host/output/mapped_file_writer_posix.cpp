#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "host/output/mapped_file_writer.h"

namespace {

// The file is mapped this much at a time, aligned in the file: mapping is
// cheap, but unmapping stops every thread's populating for a moment, so it
// is done rarely. Its length is set a window ahead of the writing.
const uint64_t kWindowBytes = 1u << 30;

class shared_mapping_writer final : public mapped_file_writer {
 public:
  shared_mapping_writer(platform::file_handle file, const std::string& name);
  ~shared_mapping_writer() override;
  shared_mapping_writer(const shared_mapping_writer&) = delete;
  shared_mapping_writer& operator=(const shared_mapping_writer&) = delete;

  void write_at(const uint8_t* data, size_t length, uint64_t at) override;

 private:
  // One stretch of the file mapped, with the writes using it.
  struct window {
    uint8_t* bytes;
    uint64_t start;
    size_t users;
  };

  window& take_window(uint64_t at);
  void let_go(window& used);
  [[noreturn]] void fail(int error) const;

  const platform::file_handle file_;
  const std::string name_;
  std::mutex mutex_;
  // The file's length as set so far, in whole windows.
  uint64_t file_length_ = 0;
  // The windows in use, and the one mapped last even when unused: writes
  // move forward through the file, so it is soon used again.
  std::list<window> windows_;
};

}  // namespace

std::unique_ptr<mapped_file_writer> mapped_file_writer::for_file(platform::file_handle file,
                                                                 const std::string& name) {
  if (std::thread::hardware_concurrency() < kWriters || !platform::can_populate_mappings() ||
      !platform::in_memory_file_system(file))
    return nullptr;
  return std::unique_ptr<mapped_file_writer>(new shared_mapping_writer(file, name));
}

shared_mapping_writer::shared_mapping_writer(platform::file_handle file, const std::string& name)
    : file_(file), name_(name) {}

shared_mapping_writer::~shared_mapping_writer() {
  for (const window& each : windows_) platform::unmap(each.bytes, kWindowBytes);
}

void shared_mapping_writer::write_at(const uint8_t* data, size_t length, uint64_t at) {
  const uintptr_t page = platform::page_size();
  while (length > 0) {
    window& used = take_window(at);
    const size_t part = size_t(std::min<uint64_t>(length, used.start + kWindowBytes - at));
    uint8_t* const to = used.bytes + (at - used.start);
    // Whole pages; a page shared with a neighbouring write is populated
    // twice, which changes nothing.
    uint8_t* const first = reinterpret_cast<uint8_t*>(uintptr_t(to) / page * page);
    const size_t span = (uintptr_t(to) + part + page - 1) / page * page - uintptr_t(first);
    const bool populated = platform::populate_for_writing(first, span);
    int error = 0;
    if (populated) {
      std::memcpy(to, data, part);
      platform::release_pages(first, span);
    } else {
      error = platform::last_error();
    }
    let_go(used);
    if (!populated) fail(error);
    data += part;
    length -= part;
    at += part;
  }
}

shared_mapping_writer::window& shared_mapping_writer::take_window(uint64_t at) {
  const uint64_t start = at / kWindowBytes * kWindowBytes;
  const std::lock_guard<std::mutex> lock(mutex_);
  for (window& each : windows_) {
    if (each.start == start) {
      ++each.users;
      return each;
    }
  }
  if (file_length_ < start + kWindowBytes) {
    if (!platform::set_length(file_, start + kWindowBytes)) fail(platform::last_error());
    file_length_ = start + kWindowBytes;
  }
  uint8_t* const mapped = platform::map_shared(file_, start, kWindowBytes);
  if (!mapped) fail(platform::last_error());
  // The window mapped before, if no write uses it, is done with.
  if (!windows_.empty() && windows_.back().users == 0) {
    platform::unmap(windows_.back().bytes, kWindowBytes);
    windows_.pop_back();
  }
  windows_.push_back(window{mapped, start, 1});
  return windows_.back();
}

void shared_mapping_writer::let_go(window& used) {
  const std::lock_guard<std::mutex> lock(mutex_);
  --used.users;
  if (used.users > 0 || &used == &windows_.back()) return;
  platform::unmap(used.bytes, kWindowBytes);
  for (auto each = windows_.begin(); each != windows_.end(); ++each) {
    if (&*each == &used) {
      windows_.erase(each);
      break;
    }
  }
}

void shared_mapping_writer::fail(int error) const {
  throw std::runtime_error("cannot write " + name_ + ": " + platform::error_text(error));
}
