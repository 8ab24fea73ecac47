#include "host/input/read_only_file.h"

#include <stdexcept>

namespace {

std::runtime_error open_failure(const std::string& path, const std::string& reason) {
  return std::runtime_error("cannot open " + path + ": " + reason);
}

const char* unreadable_kind(platform::file_kind kind) {
  switch (kind) {
    case platform::file_kind::directory:
      return "is a directory";
    case platform::file_kind::regular:
    case platform::file_kind::block_device:
      return nullptr;
    default:
      return "not a regular file or block device";
  }
}

}  // namespace

read_only_file::read_only_file(const std::string& path) : path_(path) {
  file_ = platform::open_for_reading(path);
  if (file_ == platform::kNoFile)
    throw open_failure(path, platform::error_text(platform::last_error()));
  try {
    platform::file_status status;
    if (!platform::status_of(file_, status))
      throw open_failure(path, platform::error_text(platform::last_error()));
    if (const char* reason = unreadable_kind(status.kind)) throw open_failure(path, reason);
    size_ = status.size;
    is_regular_ = status.kind == platform::file_kind::regular;
    if (status.kind == platform::file_kind::block_device) {
      const int64_t end = platform::device_size(file_);
      if (end < 0) throw open_failure(path, platform::error_text(platform::last_error()));
      size_ = uint64_t(end);
    }
    has_identity_ = status.has_identity;
    identity_ = status.identity;
    times_ = status.times;
  } catch (...) {
    platform::close_file(file_);
    throw;
  }
}

read_only_file::~read_only_file() { platform::close_file(file_); }

bool read_only_file::find_holes(uint64_t from, uint64_t to, std::vector<file_hole>& holes) const {
  if (!is_regular_) return false;
  const size_t before = holes.size();
  // A stretch of one kind that ends before to is followed by the other.
  bool data_likely = true;
  for (uint64_t at = from; at < to;) {
    bool is_data = true;
    uint64_t end = 0;
    if (!platform::file_extent_at(file_, at, to, data_likely, is_data, end) || end <= at) {
      holes.resize(before);
      return false;
    }
    if (!is_data) holes.push_back({at, end});
    data_likely = !is_data;
    at = end;
  }
  return true;
}

bool read_only_file::has_its_size() const {
  platform::file_status status;
  return is_regular_ && platform::status_of(file_, status) && status.size == size_;
}

bool read_only_file::read_at(uint64_t offset, uint8_t* buffer, size_t length,
                             file_read_failure* failure) const {
  while (length > 0) {
    const int64_t done = platform::read_at(file_, offset, buffer, length);
    if (done <= 0) {
      // No byte at all where the file should hold some: it ended early.
      if (failure) *failure = {offset, done < 0 ? platform::last_error() : 0};
      return false;
    }
    buffer += done;
    offset += uint64_t(done);
    length -= size_t(done);
  }
  return true;
}

std::string read_only_file::failure_text(const file_read_failure& failure) const {
  return "file byte " + std::to_string(failure.file_byte) + ": " +
         (failure.error != 0 ? platform::error_text(failure.error)
                             : "past the end of the file (" + std::to_string(size_) + " bytes)");
}
