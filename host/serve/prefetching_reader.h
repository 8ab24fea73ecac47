#ifndef HOST_SERVE_PREFETCHING_READER_H_
#define HOST_SERVE_PREFETCHING_READER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/input/known_zeros.h"

// One client's reads of one disk, with the ranges it will most likely ask
// for next read ahead by a thread of the reader's own. nbdkit hands the
// plugin one request of a connection at a time, and sends the answer before
// it takes the next; a copying client (nbdcopy, qemu-img convert) asks for
// the disk's data in order, one request size after the other, skipping what
// block status says are zeros. So while nbdkit sends one answer, the next
// ranges are read here, and the next request costs a copy out of memory.
//
// Guesses follow a request that came in order: one that was guessed, or
// that starts where the one before it ended (after any known zeros there).
// The ranges guessed are those that follow it, as long as it was (or as
// the one before it, if it ended where known zeros begin), cut where known
// zeros begin, and starting after known zeros; at most kGuesses of
// them and kAheadBytes in all, none for a request longer than that. A
// client that reads at random thus costs no reads it did not ask for. A
// request that lies wholly in known zeros is answered with zeros at once and
// changes nothing; any other request that was not guessed drops the guesses
// and is read at once. A guess that fails tells nothing until the
// client asks for that range: the failure (or what was thrown) is then its
// answer, as if it had been read just then.
//
// The reads are made one at a time, either by the thread or by the caller
// while the thread is idle, so the function is never called on two threads
// at once. read is called by one thread at a time (nbdkit's serialised
// requests).
class prefetching_reader {
 public:
  // Reads length bytes at offset of the disk into buffer; false, and why in
  // failure, where the disk cannot be read; may throw.
  using read_function =
      std::function<bool(uint64_t offset, uint32_t length, void* buffer, std::string* failure)>;

  // At most this many bytes are read ahead, and as many kept in buffers
  // for the next guesses.
  static constexpr uint32_t kAheadBytes = 2u << 20;
  static constexpr size_t kGuesses = 8;

  // zeros and read outlive this object; disk_size bounds the guesses.
  prefetching_reader(uint64_t disk_size, const zeros_source& zeros, read_function read);
  ~prefetching_reader();
  prefetching_reader(const prefetching_reader&) = delete;
  prefetching_reader& operator=(const prefetching_reader&) = delete;

  // Ends the thread, once it has finished a read it is in; later requests
  // are each read when they come. Called with no read in progress.
  void stop();

  // As read_function; the range lies within the disk.
  bool read(uint64_t offset, uint32_t length, void* buffer, std::string* failure);

  // How many requests were answered from a range read ahead (for tests).
  uint64_t answered_ahead() const;

 private:
  struct guess {
    uint64_t offset = 0;
    uint32_t length = 0;
    enum class state { queued, reading, done } state = state::queued;
    std::vector<uint8_t> bytes;
    bool ok = false;
    std::string failure;
    std::exception_ptr thrown;
  };

  bool wholly_known_zeros(uint64_t offset, uint32_t length) const;
  // The first byte at or after position that is not known zeros.
  uint64_t next_data(uint64_t position) const;
  // Waits until ready() holds, which the thread makes so.
  template <typename Predicate>
  void wait_for_thread(std::unique_lock<std::mutex>& lock, Predicate ready);
  void drop_guesses(std::unique_lock<std::mutex>& lock);
  // Keeps a guess's buffer for the next, within kAheadBytes in all.
  void keep_spare(std::vector<uint8_t> bytes);
  void guess_after(uint64_t end, uint32_t length);
  void run();

  const uint64_t disk_size_;
  const zeros_source& zeros_;
  const read_function read_;

  mutable std::mutex lock_;
  // The thread waits here for a guess or for the end; the caller for a
  // guess to be done, or for the thread to leave the function.
  std::condition_variable work_;
  std::condition_variable done_;
  // Guesses in the order they were made, which is the order they are read.
  std::deque<std::unique_ptr<guess>> guesses_;
  // Buffers of guesses answered, kept for the next guesses.
  std::vector<std::vector<uint8_t>> spare_buffers_;
  bool thread_reading_ = false;
  // Who waits on work_ and on done_: each is notified only when someone
  // waits, so that a thread that keeps ahead costs no system call.
  bool thread_waiting_ = false;
  bool caller_waiting_ = false;
  bool ending_ = false;
  // Where the next request in order would start, and how long the client's
  // requests are where nothing cuts them.
  uint64_t next_in_order_ = UINT64_MAX;
  uint32_t guess_length_ = 0;
  uint64_t answered_ahead_ = 0;

  // Started with the first guess: a client that never reads in order costs
  // no thread.
  std::thread thread_;
};

#endif  // HOST_SERVE_PREFETCHING_READER_H_
