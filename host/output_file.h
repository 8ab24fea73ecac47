#ifndef HOST_OUTPUT_FILE_H_
#define HOST_OUTPUT_FILE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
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

  // How many writes may wait behind the one being written; 0 until set. The
  // caller owns the buffers, so it says how many it can leave queued.
  void limit_queue(size_t waiting_writes) { waiting_limit_ = waiting_writes; }

  // Queues length bytes from data behind everything written before and
  // returns, waiting only while the queue is full; data must stay as it is
  // until the queue limit + 1 further writes have been queued, or commit.
  void write(const uint8_t* data, size_t length);
  // Returns once everything is written.
  void commit();
  // Returns once the writer holds none of the caller's data: queued writes
  // are dropped and one in progress is finished. For a caller that gives up
  // before its buffers go.
  void abandon() noexcept;

 private:
  void run_writer();
  void write_now(const uint8_t* data, size_t length);
  void wait_until(std::unique_lock<std::mutex>& lock, size_t most_queued);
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

  // Writing goes on in a thread of its own while the next buffers are read.
  // A queue several buffers deep lets reading run ahead through stretches
  // that cost no writing (holes) and catch up where the writing is slow.
  struct queued_write {
    const uint8_t* data;
    size_t length;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  // The write in progress stays at the front until it is done.
  std::deque<queued_write> queued_;
  size_t waiting_limit_ = 0;
  bool abandoned_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread writer_;
};

#endif  // HOST_OUTPUT_FILE_H_
