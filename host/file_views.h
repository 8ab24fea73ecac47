#ifndef HOST_FILE_VIEWS_H_
#define HOST_FILE_VIEWS_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/read_only_file.h"

// Copies bytes out of a few large views of a file that stay mapped between
// reads. The module reads a dynamic image in many small pieces that alternate
// between the allocation table and the data, so more than one view is kept,
// and the view used last is tried first. The mapped total stays small and
// bounded whatever the file's size, which keeps resident memory low and fits
// a 32-bit address space.
class file_views {
 public:
  explicit file_views(std::shared_ptr<const read_only_file> file);
  ~file_views();
  file_views(const file_views&) = delete;
  file_views& operator=(const file_views&) = delete;

  uint64_t size() const { return file_->size(); }

  // The range must lie inside the file. False when a view cannot be mapped.
  bool copy(uint64_t offset, uint8_t* out, uint64_t length);

 private:
  struct view {
    uint64_t start = 0;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    uint64_t last_use = 0;

    bool holds(uint64_t offset) const {
      return bytes && offset >= start && offset - start < length;
    }
  };

  static const int kViewCount = 4;

  // Null when the view cannot be mapped.
  const view* view_holding(uint64_t offset);

  const std::shared_ptr<const read_only_file> file_;
  view views_[kViewCount];
  view* recent_;
  uint64_t uses_ = 0;
};

#endif  // HOST_FILE_VIEWS_H_
