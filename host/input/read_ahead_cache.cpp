#include "host/input/read_ahead_cache.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

read_ahead_cache::read_ahead_cache(std::shared_ptr<const read_only_file> file)
    : file_(std::move(file)), recent_(&windows_[0]) {}

bool read_ahead_cache::copy(uint64_t offset, uint8_t* out, uint64_t length,
                            file_read_failure* failure) {
  while (length > 0) {
    const window* source = window_holding(offset, failure);
    // Without memory for a window the bytes still come, straight from the
    // file; a file that cannot be read answers false either way.
    if (!source) return file_->read_at(offset, out, size_t(length), failure);
    const uint64_t within = offset - source->start;
    const size_t piece = size_t(std::min<uint64_t>(length, source->length - within));
    std::memcpy(out, source->bytes->data() + within, piece);
    out += piece;
    offset += piece;
    length -= piece;
  }
  return true;
}

const read_ahead_cache::window* read_ahead_cache::window_holding(uint64_t offset,
                                                                 file_read_failure* failure) {
  if (recent_->holds(offset)) return recent_;
  window* chosen = nullptr;
  for (window& candidate : windows_) {
    if (candidate.holds(offset)) {
      chosen = &candidate;
      break;
    }
  }
  if (!chosen) {
    // A read that runs on from the end of a window continues it with one
    // twice as long; any other starts again with a page around it.
    uint64_t start = offset / kFirstWindowSize * kFirstWindowSize;
    size_t length = kFirstWindowSize;
    for (const window& previous : windows_) {
      if (previous.length > 0 && previous.start + previous.length == offset) {
        start = offset;
        length = std::min(2 * previous.length, kWindowSize);
        break;
      }
    }
    length = size_t(std::min<uint64_t>(length, file_->size() - start));
    chosen =
        std::min_element(windows_, windows_ + kWindowCount,
                         [](const window& a, const window& b) { return a.last_use < b.last_use; });
    if (chosen->capacity < length) {
      try {
        chosen->bytes.reset(new aligned_buffer(length));
        chosen->capacity = length;
      } catch (const std::bad_alloc&) {
        chosen->bytes.reset();
        chosen->capacity = 0;
        chosen->length = 0;
        return nullptr;
      }
    }
    chosen->start = start;
    chosen->length = length;
    if (!file_->read_at(chosen->start, chosen->bytes->data(), chosen->length, failure)) {
      chosen->length = 0;
      return nullptr;
    }
  }
  chosen->last_use = ++uses_;
  recent_ = chosen;
  return chosen;
}

size_t read_ahead_cache::memory() const {
  size_t total = 0;
  for (const window& each : windows_) total += each.capacity;
  return total;
}
