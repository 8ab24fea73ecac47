#include "host/file_views.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Large enough that remapping is rare next to the copying, small enough that
// all views together stay a few MiB; a multiple of every system's view
// alignment.
const uint64_t kViewSize = 4 * 1024 * 1024;

}  // namespace

file_views::file_views(std::shared_ptr<const read_only_file> file)
    : file_(std::move(file)), recent_(&views_[0]) {}

file_views::~file_views() {
  for (const view& mapped : views_)
    if (mapped.bytes) file_->unmap(mapped.bytes, mapped.length);
}

bool file_views::copy(uint64_t offset, uint8_t* out, uint64_t length) {
  while (length > 0) {
    const view* source = view_holding(offset);
    if (!source) return false;
    const uint64_t within = offset - source->start;
    const size_t piece = size_t(std::min<uint64_t>(length, source->length - within));
    std::memcpy(out, source->bytes + within, piece);
    out += piece;
    offset += piece;
    length -= piece;
  }
  return true;
}

const file_views::view* file_views::view_holding(uint64_t offset) {
  if (recent_->holds(offset)) return recent_;
  view* chosen = nullptr;
  for (view& candidate : views_) {
    if (candidate.holds(offset)) {
      chosen = &candidate;
      break;
    }
  }
  if (!chosen) {
    chosen = std::min_element(views_, views_ + kViewCount,
                              [](const view& a, const view& b) { return a.last_use < b.last_use; });
    if (chosen->bytes) file_->unmap(chosen->bytes, chosen->length);
    chosen->bytes = nullptr;
    chosen->start = offset / kViewSize * kViewSize;
    chosen->length = size_t(std::min(kViewSize, file_->size() - chosen->start));
    chosen->bytes = file_->map(chosen->start, chosen->length);
    if (!chosen->bytes) return nullptr;
  }
  chosen->last_use = ++uses_;
  recent_ = chosen;
  return chosen;
}
