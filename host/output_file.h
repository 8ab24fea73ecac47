#ifndef HOST_OUTPUT_FILE_H_
#define HOST_OUTPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Where the bytes of a disk go. A regular file is written under the name
// PATH.partial and takes its own name only at commit, so a failed or
// interrupted run never leaves a file that looks complete; runs of zeros in
// it become holes. Standard output, pipes and devices are written straight
// through.
class output_file {
 public:
  // Standard output.
  output_file();
  explicit output_file(const std::string& path);
  // An uncommitted partial file is removed.
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // Raise std::runtime_error naming the output and the system's reason.
  void write(const uint8_t* data, size_t length);
  void commit();

 private:
  void write_run(const uint8_t* data, size_t length, uint64_t at);
  void write_all(const uint8_t* data, size_t length);
  // False when the system reports a failure, which may be a lost write.
  bool close_descriptor();

  const std::string name_;
  // Empty when written straight through.
  const std::string partial_path_;
  int descriptor_ = -1;
  bool owns_descriptor_ = false;
  bool committed_ = false;
  // Bytes received so far, and where the descriptor's position stands.
  uint64_t length_ = 0;
  uint64_t position_ = 0;
};

#endif  // HOST_OUTPUT_FILE_H_
