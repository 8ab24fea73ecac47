#ifndef HOST_PROGRESS_BAR_H_
#define HOST_PROGRESS_BAR_H_

#include <chrono>
#include <cstdint>

// A one-line bar on standard error for a long copy. It appears only when
// standard error is a terminal and the copy has run for a while, so short
// runs and redirected runs print nothing.
class progress_bar {
 public:
  explicit progress_bar(uint64_t total);
  // Erases the bar if it was drawn.
  ~progress_bar();
  progress_bar(const progress_bar&) = delete;
  progress_bar& operator=(const progress_bar&) = delete;

  void update(uint64_t done);

 private:
  typedef std::chrono::steady_clock clock;

  const uint64_t total_;
  const bool enabled_;
  const clock::time_point start_;
  clock::time_point drawn_at_;
  bool drawn_ = false;
};

#endif  // HOST_PROGRESS_BAR_H_
