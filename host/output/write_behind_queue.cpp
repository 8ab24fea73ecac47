#include "host/output/write_behind_queue.h"

#include "host/platform/started_threads.h"

write_behind_queue::write_behind_queue(output_file& out)
    : out_(out), work_(out_.writes_behind() ? out_.parallel_writes() : 0) {
  start_threads(
      writers_, work_.size(), [this](size_t index) { run_writer(index); },
      [this] { stop_writer(); });
}

write_behind_queue::~write_behind_queue() { stop_writer(); }

void write_behind_queue::write(const uint8_t* data, size_t length) {
  if (writes_inline()) {
    out_.write_at(data, length, queued_bytes_);
    queued_bytes_ += length;
    return;
  }
  queue(data, length);
}

void write_behind_queue::write_zeros(uint64_t length) {
  if (writes_inline()) {
    out_.write_zeros_at(length, queued_bytes_);
    queued_bytes_ += length;
    return;
  }
  queue(nullptr, length);
}

void write_behind_queue::queue(const uint8_t* data, uint64_t length) {
  std::unique_lock<std::mutex> lock(mutex_);
  wait_until(lock, waiting_limit_);
  queued_.push_back(queued_write{data, length, queued_bytes_, false, false});
  queued_bytes_ += length;
  ++unstarted_;
  // The writer whose turn this backlog is; the others are busy, or wait
  // for a longer one.
  work_[unstarted_ - 1 < work_.size() ? unstarted_ - 1 : work_.size() - 1].notify_one();
}

void write_behind_queue::commit() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    wait_until(lock, 0);
  }
  stop_writer();
  out_.finish();
}

void write_behind_queue::abandon() noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  abandoned_ = true;
  room_.wait(lock, [this] { return queued_.empty(); });
}

// Writer number index takes a write only while more than index writes wait,
// and a writer other than the first only while the last write done had data
// to copy: one writer keeps up with buffers of zeros, which cost a look each
// and become holes, and keeps them in its own processor's cache; more join in
// where copying holds the writing up.
void write_behind_queue::run_writer(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_[index].wait(lock, [this, index] {
      return (unstarted_ > index && (index == 0 || copying_)) || stopping_;
    });
    if (stopping_) return;
    // The oldest write nobody has started; elements of a deque stay where
    // they are while others come and go at its ends.
    queued_write* next = &queued_.front();
    for (queued_write& each : queued_) {
      if (!each.started) {
        next = &each;
        break;
      }
    }
    next->started = true;
    --unstarted_;
    // After a failure nothing more is written; the caller hears of it.
    const bool skip = failure_ || abandoned_;
    lock.unlock();
    std::exception_ptr failure;
    bool copied = false;
    try {
      if (!skip && next->data) copied = out_.write_at(next->data, size_t(next->length), next->at);
      if (!skip && !next->data) out_.write_zeros_at(next->length, next->at);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !failure_) failure_ = failure;
    next->done = true;
    if (copied && !copying_) {
      copying_ = true;
      for (size_t other = 1; other < work_.size() && other < unstarted_; ++other)
        work_[other].notify_one();
    }
    copying_ = copied;
    const size_t before = queued_.size();
    while (!queued_.empty() && queued_.front().done) queued_.pop_front();
    if (queued_.size() != before || failure_) room_.notify_all();
  }
}

// Waits until at most most_queued writes wait or are in progress, or one has
// failed.
void write_behind_queue::wait_until(std::unique_lock<std::mutex>& lock, size_t most_queued) {
  room_.wait(lock, [this, most_queued] { return queued_.size() <= most_queued || failure_; });
  if (failure_) std::rethrow_exception(failure_);
}

void write_behind_queue::stop_writer() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  for (std::condition_variable& each : work_) each.notify_all();
  for (std::thread& writer : writers_)
    if (writer.joinable()) writer.join();
}
