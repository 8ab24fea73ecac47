#include <fcntl.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "host/output/mapped_file_writer.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

const long kTmpfsMagic = 0x01021994;

// The file is mapped this much at a time, aligned in the file: mapping is
// cheap, but unmapping stops every thread's populating for a moment, so it
// is done rarely. Its length is set a window ahead of the writing.
const uint64_t kWindowBytes = 1u << 30;

uintptr_t page_size() {
  static const uintptr_t size = uintptr_t(sysconf(_SC_PAGESIZE));
  return size;
}

class shared_mapping_writer final : public mapped_file_writer {
 public:
  shared_mapping_writer(int descriptor, const std::string& name);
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
  [[noreturn]] void fail(int error, const char* what) const;

  const int descriptor_;
  const std::string name_;
  std::mutex mutex_;
  // The file's length as set so far, in whole windows.
  uint64_t file_length_ = 0;
  // The windows in use, and the one mapped last even when unused: writes
  // move forward through the file, so it is soon used again.
  std::list<window> windows_;
};

}  // namespace

std::unique_ptr<mapped_file_writer> mapped_file_writer::for_file(const std::string& path,
                                                                 const std::string& name) {
  if (std::thread::hardware_concurrency() < kWriters) return nullptr;
  // An advice the kernel does not know is refused before the empty range is
  // looked at.
  if (madvise(reinterpret_cast<void*>(page_size()), 0, MADV_POPULATE_WRITE) != 0) return nullptr;
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  struct statfs system;
  if (fstatfs(descriptor, &system) != 0 || system.f_type != kTmpfsMagic) {
    close(descriptor);
    return nullptr;
  }
  return std::unique_ptr<mapped_file_writer>(new shared_mapping_writer(descriptor, name));
}

shared_mapping_writer::shared_mapping_writer(int descriptor, const std::string& name)
    : descriptor_(descriptor), name_(name) {}

shared_mapping_writer::~shared_mapping_writer() {
  for (const window& each : windows_) munmap(each.bytes, kWindowBytes);
  close(descriptor_);
}

void shared_mapping_writer::write_at(const uint8_t* data, size_t length, uint64_t at) {
  const uintptr_t page = page_size();
  while (length > 0) {
    window& used = take_window(at);
    const size_t part = size_t(std::min<uint64_t>(length, used.start + kWindowBytes - at));
    uint8_t* const to = used.bytes + (at - used.start);
    // Whole pages; a page shared with a neighbouring write is populated
    // twice, which changes nothing.
    uint8_t* const first = reinterpret_cast<uint8_t*>(uintptr_t(to) / page * page);
    const size_t span = (uintptr_t(to) + part + page - 1) / page * page - uintptr_t(first);
    int error = 0;
    if (madvise(first, span, MADV_POPULATE_WRITE) != 0) {
      error = errno;
    } else {
      std::memcpy(to, data, part);
      // The pages stay in the file; the process need not count them.
      madvise(first, span, MADV_DONTNEED);
    }
    let_go(used);
    if (error != 0) fail(error, "write");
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
    if (ftruncate(descriptor_, off_t(start + kWindowBytes)) != 0) fail(errno, "write");
    file_length_ = start + kWindowBytes;
  }
  void* mapped =
      mmap(nullptr, kWindowBytes, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor_, off_t(start));
  if (mapped == MAP_FAILED) fail(errno, "write");
  // The window mapped before, if no write uses it, is done with.
  if (!windows_.empty() && windows_.back().users == 0) {
    munmap(windows_.back().bytes, kWindowBytes);
    windows_.pop_back();
  }
  windows_.push_back(window{static_cast<uint8_t*>(mapped), start, 1});
  return windows_.back();
}

void shared_mapping_writer::let_go(window& used) {
  const std::lock_guard<std::mutex> lock(mutex_);
  --used.users;
  if (used.users > 0 || &used == &windows_.back()) return;
  munmap(used.bytes, kWindowBytes);
  for (auto each = windows_.begin(); each != windows_.end(); ++each) {
    if (&*each == &used) {
      windows_.erase(each);
      break;
    }
  }
}

void shared_mapping_writer::fail(int error, const char* what) const {
  // Populating answers EFAULT where touching the pages would have raised
  // SIGBUS: the file system has no room for them.
  const int reason = error == EFAULT ? ENOSPC : error;
  throw std::runtime_error(std::string("cannot ") + what + " " + name_ + ": " +
                           std::strerror(reason));
}
