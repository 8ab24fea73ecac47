#ifndef HOST_INPUT_READ_AHEAD_CACHE_H_
#define HOST_INPUT_READ_AHEAD_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/input/read_only_file.h"
#include "host/platform/aligned_buffer.h"

// Serves small reads of a file from a few windows read ahead in one system
// call each. The module reads a dynamic image in many small pieces that
// alternate between the allocation table and the data, so more than one
// window is kept, and the window used last is tried first; the least
// recently used one is refilled. A window starts small, a page, and only a
// read that runs on from a window's end gets one twice as long, up to
// kWindowSize: a probe of the footer and header, a random reader's few
// bytes, or a client that reads once and then idles should cost a page or
// two, and only a reader that keeps going (the table walked block by
// block) gains from reading far ahead. A window takes memory only once it is
// filled, and never more than it holds.
class read_ahead_cache {
 public:
  // The first window at a place, and the longest one a run of reads grows.
  static constexpr size_t kFirstWindowSize = 4096;
  static constexpr size_t kWindowSize = 256 * 1024;

  explicit read_ahead_cache(std::shared_ptr<const read_only_file> file);
  read_ahead_cache(const read_ahead_cache&) = delete;
  read_ahead_cache& operator=(const read_ahead_cache&) = delete;

  // The range must lie inside the file. False when the file cannot be read,
  // with where and why in failure.
  bool copy(uint64_t offset, uint8_t* out, uint64_t length, file_read_failure* failure = nullptr);

  // Bytes of memory the windows hold.
  size_t memory() const;

 private:
  struct window {
    bool holds(uint64_t offset) const {
      return length > 0 && offset >= start && offset - start < length;
    }

    // Null until the window is first filled; capacity bytes long.
    std::unique_ptr<aligned_buffer> bytes;
    size_t capacity = 0;
    uint64_t start = 0;
    size_t length = 0;
    uint64_t last_use = 0;
  };

  static constexpr int kWindowCount = 4;

  // Null when the window cannot be filled: the file cannot be read, or there
  // is no memory for a window.
  const window* window_holding(uint64_t offset, file_read_failure* failure);

  const std::shared_ptr<const read_only_file> file_;
  window windows_[kWindowCount];
  window* recent_;
  uint64_t uses_ = 0;
};

#endif  // HOST_INPUT_READ_AHEAD_CACHE_H_
