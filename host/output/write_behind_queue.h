#ifndef HOST_OUTPUT_WRITE_BEHIND_QUEUE_H_
#define HOST_OUTPUT_WRITE_BEHIND_QUEUE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "host/output/output_file.h"

// Hands buffers to a writer in a thread of its own, so that the next buffers
// are read while earlier ones are written. A queue several buffers deep lets
// reading run ahead through stretches that cost no writing (holes) and catch
// up where the writing is slow. Where the output takes parallel writes, as
// many threads write queued buffers side by side.
class write_behind_queue {
 public:
  explicit write_behind_queue(output_file& out);
  // Stops the writing threads; whatever is still queued is not written.
  ~write_behind_queue();
  write_behind_queue(const write_behind_queue&) = delete;
  write_behind_queue& operator=(const write_behind_queue&) = delete;

  // How many writes may wait behind the one being written; 0 until set. The
  // caller owns the buffers, so it says how many it can leave queued.
  void limit_queue(size_t waiting_writes) { waiting_limit_ = waiting_writes; }
  // How many writes go on at once.
  size_t parallel_writes() const { return writers_.size(); }

  // Queues length bytes from data behind everything written before and
  // returns, waiting only while the queue is full; data must stay as it is
  // until the queue limit + 1 further writes have been queued, or commit.
  // Raises the failure of an earlier write.
  void write(const uint8_t* data, size_t length);
  // Returns once everything is written and the writer has finished.
  void commit();
  // Returns once the writer holds none of the caller's data: queued writes
  // are dropped and one in progress is finished. For a caller that gives up
  // before its buffers go.
  void abandon() noexcept;

 private:
  struct queued_write {
    const uint8_t* data;
    size_t length;
    // Where the bytes go in the output.
    uint64_t at;
    bool started;
    bool done;
  };

  void run_writer(size_t index);
  void wait_until(std::unique_lock<std::mutex>& lock, size_t most_queued);
  void stop_writer();

  output_file& out_;
  std::mutex mutex_;
  // Each writer waits for work on its own condition; the caller waits for
  // room, or for the end.
  std::vector<std::condition_variable> work_;
  std::condition_variable room_;
  // A write stays queued until it and every write before it are done, so
  // that the caller's buffers come back in the order they went.
  std::deque<queued_write> queued_;
  size_t unstarted_ = 0;
  // Whether the last write done copied data, rather than only holes.
  bool copying_ = false;
  uint64_t queued_bytes_ = 0;
  size_t waiting_limit_ = 0;
  bool abandoned_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> writers_;
};

#endif  // HOST_OUTPUT_WRITE_BEHIND_QUEUE_H_
