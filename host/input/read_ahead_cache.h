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
// recently used one is refilled. A window takes memory only once it is first
// filled, and never more than the file holds: a host hands over many files
// that are only probed, and most of them are small.
class read_ahead_cache {
 public:
  // Reads at least this long gain nothing from a window.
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

    // Null until the window is first filled.
    std::unique_ptr<aligned_buffer> bytes;
    uint64_t start = 0;
    size_t length = 0;
    uint64_t last_use = 0;
  };

  static constexpr int kWindowCount = 4;

  // Null when the window cannot be filled: the file cannot be read, or there
  // is no memory for a window.
  const window* window_holding(uint64_t offset, file_read_failure* failure);

  const std::shared_ptr<const read_only_file> file_;
  // What each window's memory holds: a window, or the whole of a smaller file.
  const size_t window_capacity_;
  window windows_[kWindowCount];
  window* recent_;
  uint64_t uses_ = 0;
};

#endif  // HOST_INPUT_READ_AHEAD_CACHE_H_
