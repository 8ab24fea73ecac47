#include "host/serve/prefetching_reader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

prefetching_reader::prefetching_reader(uint64_t disk_size, const zeros_source& zeros,
                                       read_function read)
    : disk_size_(disk_size), zeros_(zeros), read_(std::move(read)) {}

prefetching_reader::~prefetching_reader() { stop(); }

void prefetching_reader::stop() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  work_.notify_one();
  if (thread_.joinable()) thread_.join();
  // Guesses the thread did not read are no answer now.
  const std::lock_guard<std::mutex> hold(lock_);
  guesses_.clear();
}

uint64_t prefetching_reader::answered_ahead() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return answered_ahead_;
}

bool prefetching_reader::wholly_known_zeros(uint64_t offset, uint32_t length) const {
  const disk_stretch zeros = zeros_.next_whole_units(offset, 1, offset + 1);
  return zeros.from == offset && zeros.to - offset >= length;
}

uint64_t prefetching_reader::next_data(uint64_t position) const {
  const disk_stretch zeros = zeros_.next_whole_units(position, 1, position + 1);
  return zeros.from == position ? zeros.to : position;
}

template <typename Predicate>
void prefetching_reader::wait_for_thread(std::unique_lock<std::mutex>& lock, Predicate ready) {
  if (ready()) return;
  // The thread may be waiting to be woken for more guesses.
  if (thread_waiting_) work_.notify_one();
  caller_waiting_ = true;
  done_.wait(lock, ready);
  caller_waiting_ = false;
}

bool prefetching_reader::read(uint64_t offset, uint32_t length, void* buffer,
                              std::string* failure) {
  if (length == 0) return true;
  if (wholly_known_zeros(offset, length)) {
    std::memset(buffer, 0, length);
    return true;
  }
  std::unique_lock<std::mutex> lock(lock_);
  const bool in_order = offset == next_in_order_;
  next_in_order_ = UINT64_MAX;
  auto found = std::find_if(guesses_.begin(), guesses_.end(), [&](const std::unique_ptr<guess>& g) {
    return g->offset == offset && g->length == length;
  });
  if (found == guesses_.end()) {
    drop_guesses(lock);
    // The thread is idle and has nothing to read: the caller reads.
    lock.unlock();
    const bool ok = read_(offset, length, buffer, failure);
    lock.lock();
    next_in_order_ = next_data(offset + length);
    if (in_order) guess_after(offset + length, length);
    return ok;
  }
  // The thread reads the guesses in order, so those before this one are
  // done: ranges the client went past.
  wait_for_thread(lock, [&] { return (*found)->state == guess::state::done; });
  std::unique_ptr<guess> answer = std::move(*found);
  guesses_.erase(guesses_.begin(), found + 1);
  ++answered_ahead_;
  next_in_order_ = next_data(offset + length);
  guess_after(offset + length, length);
  lock.unlock();

  if (answer->thrown) std::rethrow_exception(answer->thrown);
  if (answer->ok) {
    std::memcpy(buffer, answer->bytes.data(), length);
  } else {
    *failure = answer->failure;
  }
  lock.lock();
  keep_spare(std::move(answer->bytes));
  return answer->ok;
}

void prefetching_reader::keep_spare(std::vector<uint8_t> bytes) {
  size_t kept = bytes.capacity();
  for (const std::vector<uint8_t>& spare : spare_buffers_) kept += spare.capacity();
  if (kept <= kAheadBytes) spare_buffers_.push_back(std::move(bytes));
}

void prefetching_reader::drop_guesses(std::unique_lock<std::mutex>& lock) {
  wait_for_thread(lock, [&] { return !thread_reading_; });
  for (std::unique_ptr<guess>& dropped : guesses_) keep_spare(std::move(dropped->bytes));
  guesses_.clear();
}

// Called with the lock held.
void prefetching_reader::guess_after(uint64_t end, uint32_t length) {
  // A request that ends where known zeros or the disk begin was cut there
  // and tells nothing of the client's request size.
  if (end != disk_size_ && zeros_.next_whole_units(end, 1, end + 1).from != end)
    guess_length_ = length;
  if (guess_length_ == 0) guess_length_ = length;
  length = guess_length_;
  if (length > kAheadBytes || ending_) return;
  const size_t wanted = std::min<size_t>(kGuesses, kAheadBytes / length);
  uint64_t position = guesses_.empty() ? end : guesses_.back()->offset + guesses_.back()->length;
  const size_t before = guesses_.size();
  try {
    while (guesses_.size() < wanted) {
      position = next_data(position);
      if (position >= disk_size_) break;
      const disk_stretch zeros = zeros_.next_whole_units(position, 1, position + length);
      const uint64_t guess_end = std::min({position + length, disk_size_, zeros.from});
      std::unique_ptr<guess> made(new guess);
      made->offset = position;
      made->length = uint32_t(guess_end - position);
      if (!spare_buffers_.empty()) {
        made->bytes = std::move(spare_buffers_.back());
        spare_buffers_.pop_back();
      }
      guesses_.push_back(std::move(made));
      position = guess_end;
    }
  } catch (const std::bad_alloc&) {
    // Memory ran out looking up a region's zeros or making a guess: fewer
    // guesses, and the request that made them is answered all the same.
    // Those made are read as ever, by a thread started for them below.
  }
  if (guesses_.size() == before) return;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&prefetching_reader::run, this);
    } catch (const std::exception&) {
      // Without a thread (none could start, or memory for its state ran
      // out) every request is read when it comes: no guess may wait for
      // a thread that is not there.
      guesses_.clear();
      return;
    }
  }
  if (!thread_waiting_) return;
  // A thread that waits is woken for two guesses at once, or when the
  // next request would wait for it: fewer wake-ups, and no more than one
  // guess left unread when the client pauses (as nbdcopy does for block
  // status).
  size_t queued = 0;
  for (const std::unique_ptr<guess>& each : guesses_)
    if (each->state == guess::state::queued) ++queued;
  if (queued >= 2 || queued == guesses_.size()) work_.notify_one();
}

void prefetching_reader::run() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    guess* next = nullptr;
    const auto found_work = [&] {
      for (const std::unique_ptr<guess>& each : guesses_)
        if (each->state == guess::state::queued) {
          next = each.get();
          break;
        }
      return ending_ || next;
    };
    if (!found_work()) {
      thread_waiting_ = true;
      work_.wait(lock, found_work);
      thread_waiting_ = false;
    }
    if (ending_) return;
    next->state = guess::state::reading;
    thread_reading_ = true;
    lock.unlock();
    try {
      next->bytes.resize(next->length);
      next->ok = read_(next->offset, next->length, next->bytes.data(), &next->failure);
    } catch (...) {
      next->thrown = std::current_exception();
    }
    lock.lock();
    next->state = guess::state::done;
    thread_reading_ = false;
    if (caller_waiting_) done_.notify_one();
  }
}
