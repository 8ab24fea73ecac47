#ifndef HOST_OUTPUT_FILE_H_
#define HOST_OUTPUT_FILE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/partial_file.h"

// Where the bytes of a disk go, in order. A regular file is written under
// its partial name and takes its own name only at commit, so a failed or
// interrupted run never leaves a file that looks complete; runs of zeros in
// it become holes. Standard output, pipes and devices are written straight
// through.
class output_file {
 public:
  // Standard output.
  output_file();
  // Raises std::runtime_error naming the file and the system's reason, as
  // do write and commit.
  explicit output_file(const std::string& path);
  // Removes the partial file unless committed.
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // Starts writing length bytes from data behind everything written before
  // and returns; data must stay as it is until the next write or commit.
  void write(const uint8_t* data, size_t length);
  // Returns once everything is written.
  void commit();

 private:
  void run_writer();
  void write_now(const uint8_t* data, size_t length);
  void wait_until_written(std::unique_lock<std::mutex>& lock);
  void stop_writer();
  void write_run(const uint8_t* data, size_t length, uint64_t at);
  void write_all(const uint8_t* data, size_t length);
  // False when the system reports a failure, which may be a lost write.
  bool close_descriptor();

  const std::string name_;
  // Null unless the output is a regular file.
  std::unique_ptr<partial_file> file_;
  int descriptor_ = 1;
  bool owns_descriptor_ = false;
  // Bytes written so far, holes included, and where the descriptor stands.
  uint64_t length_ = 0;
  uint64_t position_ = 0;

  // Writing goes on in a thread of its own while the next buffer is read.
  std::mutex mutex_;
  std::condition_variable changed_;
  const uint8_t* pending_data_ = nullptr;
  size_t pending_length_ = 0;
  bool pending_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread writer_;
};

#endif  // HOST_OUTPUT_FILE_H_
