#ifndef HOST_OUTPUT_DIGEST_PIPELINE_H_
#define HOST_OUTPUT_DIGEST_PIPELINE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/output/digests.h"

// Computes several digests of one stream of buffers, each in a thread of its
// own, so that hashing goes on beside the reading and the writing and costs
// a copy no more than the slowest digest alone. Every thread takes the
// buffers in the order they came.
class digest_pipeline {
 public:
  // At least one algorithm.
  explicit digest_pipeline(const std::vector<digest_algorithm>& algorithms);
  // Stops the threads; buffers still queued are not hashed.
  ~digest_pipeline();
  digest_pipeline(const digest_pipeline&) = delete;
  digest_pipeline& operator=(const digest_pipeline&) = delete;

  // How many buffers may wait behind the newest one; 0 until set. The caller
  // owns the buffers, so it says how many it can leave queued.
  void limit_queue(size_t waiting_buffers) { waiting_limit_ = waiting_buffers; }

  // Queues length bytes at data behind every buffer before, waiting only
  // while the queue is full; data must stay as it is until the queue limit
  // + 1 further buffers have been added, or finish.
  void add(const uint8_t* data, size_t length);
  // The pieces added so far: a number to hand wait_hashed later.
  uint64_t added();
  // Returns once the first count pieces added are hashed by every thread,
  // so that their data may be changed: for a caller that hands one buffer
  // to several pipelines in pieces of any number.
  void wait_hashed(uint64_t count);
  // Waits until every buffer is hashed; the digests in hex, in the order of
  // the algorithms given.
  std::vector<std::string> finish();
  // Returns once no thread holds the caller's data: queued buffers are
  // dropped and those being hashed are finished. The digests are then of no
  // use.
  void abandon() noexcept;

 private:
  struct piece {
    const uint8_t* data;
    size_t length;
  };

  void run_digest(size_t index);
  // Stops the threads started and waits for them.
  void stop();

  std::vector<std::unique_ptr<digest>> digests_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  // Buffers stay queued until every thread is done with them; the first is
  // number dropped_ of the stream.
  std::deque<piece> queued_;
  uint64_t dropped_ = 0;
  // The number of the next buffer each thread hashes.
  std::vector<uint64_t> next_;
  size_t waiting_limit_ = 0;
  bool abandoned_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

#endif  // HOST_OUTPUT_DIGEST_PIPELINE_H_
