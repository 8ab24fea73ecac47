#ifndef HOST_INPUT_READ_ONLY_FILE_H_
#define HOST_INPUT_READ_ONLY_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/platform/platform.h"

// Where a read of a file failed, and why.
struct file_read_failure {
  // The first byte of the read that failed.
  uint64_t file_byte = 0;
  // The system's failure code; 0 when the read reached past the end of the
  // file.
  int error = 0;
};

// A stretch [from, to) of a file's bytes that the file system keeps as a
// hole: it holds no data there, and a read gives zeros.
struct file_hole {
  uint64_t from;
  uint64_t to;
};

// A file opened for reading at any position. Its size is taken once, when it
// is opened: the host treats every file as a fixed run of bytes for the whole
// run.
class read_only_file {
 public:
  // Raises std::runtime_error naming the path and the system's reason when
  // the file cannot be opened, or is not a file with a size (a pipe or a
  // terminal would block, a directory has no bytes).
  explicit read_only_file(const std::string& path);
  ~read_only_file();
  read_only_file(const read_only_file&) = delete;
  read_only_file& operator=(const read_only_file&) = delete;

  const std::string& path() const { return path_; }
  uint64_t size() const { return size_; }
  // Null where the system gives files no identity (a block device on
  // Windows).
  const platform::file_identity* identity() const { return has_identity_ ? &identity_ : nullptr; }
  // As they were when the file was opened.
  const platform::file_times& times() const { return times_; }

  // True when all length bytes from offset were placed in buffer; false
  // when the system failed or the file ended first, and then, when failure
  // is given, where and why.
  bool read_at(uint64_t offset, uint8_t* buffer, size_t length,
               file_read_failure* failure = nullptr) const;
  // Adds the holes of [from, to) to holes, in order, each cut to [from,
  // to). False, adding nothing, when the system cannot tell (a device, a
  // file system without the call, a failure): then every byte is data.
  bool find_holes(uint64_t from, uint64_t to, std::vector<file_hole>& holes) const;
  // Whether the file still has the size it had when it was opened: holes
  // found in a file that changed may lie anywhere.
  bool has_its_size() const;

  // "file byte F: REASON", the reason being the system's or "past the end
  // of the file (S bytes)".
  std::string failure_text(const file_read_failure& failure) const;

 private:
  const std::string path_;
  uint64_t size_ = 0;
  bool is_regular_ = false;
  bool has_identity_ = false;
  platform::file_identity identity_;
  platform::file_times times_;
  platform::file_handle file_ = platform::kNoFile;
};

#endif  // HOST_INPUT_READ_ONLY_FILE_H_
