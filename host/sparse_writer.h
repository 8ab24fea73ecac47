#ifndef HOST_SPARSE_WRITER_H_
#define HOST_SPARSE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Where the bytes of a disk go, in order. A regular file is written under a
// partial name and takes its own name only when finished, so a failed or
// interrupted run never leaves a file that looks complete; runs of zeros in
// it become holes. Standard output, pipes and devices are written straight
// through.
class sparse_writer {
 public:
  // Standard output.
  sparse_writer();
  // Raises std::runtime_error naming the file and the system's reason, as
  // do write and finish.
  explicit sparse_writer(const std::string& path);
  // Removes the partial file unless finished.
  ~sparse_writer();
  sparse_writer(const sparse_writer&) = delete;
  sparse_writer& operator=(const sparse_writer&) = delete;

  // Writes length bytes behind everything written before.
  void write(const uint8_t* data, size_t length);
  // Gives a regular file its length, which a trailing hole may not have made
  // yet, and its own name.
  void finish();

 private:
  void write_run(const uint8_t* data, size_t length, uint64_t at);
  void write_all(const uint8_t* data, size_t length);
  // False when the system reports a failure, which may be a lost write.
  bool close_descriptor();
  void remove_partial() noexcept;

  const std::string name_;
  // Empty unless the output is a regular file written under this name.
  std::string partial_path_;
  bool finished_ = false;
  int descriptor_ = 1;
  bool owns_descriptor_ = false;
  // Bytes written so far, holes included, and where the descriptor stands.
  uint64_t length_ = 0;
  uint64_t position_ = 0;
};

#endif  // HOST_SPARSE_WRITER_H_
