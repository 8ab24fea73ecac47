#include "host/output/digest_pipeline.h"

#include <algorithm>

#include "host/platform/started_threads.h"

digest_pipeline::digest_pipeline(const std::vector<digest_algorithm>& algorithms)
    : next_(algorithms.size(), 0) {
  for (const digest_algorithm algorithm : algorithms) digests_.emplace_back(new digest(algorithm));
  start_threads(
      threads_, digests_.size(), [this](size_t index) { run_digest(index); }, [this] { stop(); });
}

digest_pipeline::~digest_pipeline() { stop(); }

void digest_pipeline::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

void digest_pipeline::add(const uint8_t* data, size_t length) {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [this] { return queued_.size() <= waiting_limit_; });
  queued_.push_back(piece{data, length});
  work_.notify_all();
}

uint64_t digest_pipeline::added() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return dropped_ + queued_.size();
}

void digest_pipeline::wait_hashed(uint64_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [this, count] { return dropped_ >= count; });
}

std::vector<std::string> digest_pipeline::finish() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return queued_.empty(); });
  }
  std::vector<std::string> hex;
  for (const std::unique_ptr<digest>& each : digests_) hex.push_back(each->hex());
  return hex;
}

void digest_pipeline::abandon() noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  abandoned_ = true;
  work_.notify_all();
  room_.wait(lock, [this] { return queued_.empty(); });
}

void digest_pipeline::run_digest(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock,
               [this, index] { return next_[index] < dropped_ + queued_.size() || stopping_; });
    if (stopping_) return;
    const piece next = queued_[size_t(next_[index] - dropped_)];
    const bool skip = abandoned_;
    lock.unlock();
    if (!skip) digests_[index]->add(next.data, next.length);
    lock.lock();
    ++next_[index];
    // The oldest buffer goes once the slowest thread is past it.
    const uint64_t slowest = *std::min_element(next_.begin(), next_.end());
    while (dropped_ < slowest) {
      queued_.pop_front();
      ++dropped_;
    }
    room_.notify_all();
  }
}
