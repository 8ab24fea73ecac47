#ifndef HOST_PLATFORM_MADE_ONCE_H_
#define HOST_PLATFORM_MADE_ONCE_H_

#include <atomic>
#include <mutex>

// What std::call_once does, for work that may throw: call_once runs it
// inside the C library's pthread_once, and an exception leaving that loads
// the unwinder's library on the way, which where memory has run out fails
// and aborts the program. Here the exception only crosses a lock; the work
// is tried again by the next caller, as with call_once.
class made_once {
 public:
  template <typename Work>
  void operator()(Work&& work) {
    if (made_.load(std::memory_order_acquire)) return;
    const std::lock_guard<std::mutex> held(lock_);
    if (made_.load(std::memory_order_relaxed)) return;
    work();
    made_.store(true, std::memory_order_release);
  }

 private:
  std::atomic<bool> made_{false};
  std::mutex lock_;
};

#endif  // HOST_PLATFORM_MADE_ONCE_H_
