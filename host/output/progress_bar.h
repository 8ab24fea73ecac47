#ifndef HOST_OUTPUT_PROGRESS_BAR_H_
#define HOST_OUTPUT_PROGRESS_BAR_H_

#include <chrono>
#include <cstdint>
#include <string>

// A one-line bar on standard error for a long copy: bytes done of the total,
// the rate and the time left, fitted to the terminal's width. It appears
// only when standard error is a terminal and the copy has run for a while,
// so short runs and redirected runs print nothing; it is redrawn at most ten
// times a second, and erased when the copy ends, fails or is interrupted.
class progress_bar {
 public:
  // A bar that is not enabled never draws.
  progress_bar(uint64_t total, bool enabled);
  // Erases the bar if it was drawn.
  ~progress_bar();
  progress_bar(const progress_bar&) = delete;
  progress_bar& operator=(const progress_bar&) = delete;

  // lost: bytes of done that could not be read, shown when there are any.
  void update(uint64_t done, uint64_t lost = 0);

 private:
  typedef std::chrono::steady_clock clock;

  std::string line(uint64_t done, uint64_t lost, double seconds, size_t width) const;
  void erase();

  const uint64_t total_;
  const bool enabled_;
  const clock::time_point start_;
  clock::time_point drawn_at_;
  // The width the bar was drawn in, 0 while it is not on the screen.
  size_t drawn_width_ = 0;
};

// "1.5 GiB", "512 KiB", "100 B": three significant figures at most.
std::string readable_bytes(uint64_t bytes);

#endif  // HOST_OUTPUT_PROGRESS_BAR_H_
