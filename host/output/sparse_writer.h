#ifndef HOST_OUTPUT_SPARSE_WRITER_H_
#define HOST_OUTPUT_SPARSE_WRITER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/output/mapped_file_writer.h"
#include "host/platform/platform.h"

// Raised when the reader of standard output (or of a pipe named as the
// output) has gone: the program then ends quietly, as cat does.
class broken_pipe : public std::runtime_error {
 public:
  broken_pipe() : std::runtime_error("broken pipe") {}
};

// Where the bytes of a disk go, in order, and nothing of the user's lost on
// the way. A regular file is written under a partial name beside it and
// replaces the file of its name only when finished, so a failed or
// interrupted run never leaves a file that looks complete, nor harms the one
// it was to replace; the new file keeps the old one's permissions, and a
// symbolic link has its target written. Where no file can be made beside it
// (no right to write the folder), or other names lead to the same file (hard
// links), an existing file is written in place. Runs of zeros become holes.
// Standard output, pipes and devices are written straight through.
class sparse_writer {
 public:
  // Standard output.
  sparse_writer();
  // Opens or creates at once, so that an output that cannot be written is
  // refused before anything is read. Raises std::runtime_error naming the
  // path as given and the system's reason, as do write and finish; write
  // raises broken_pipe when a pipe's reader has gone.
  explicit sparse_writer(const std::string& path);
  // Removes the partial file unless finished.
  ~sparse_writer();
  sparse_writer(const sparse_writer&) = delete;
  sparse_writer& operator=(const sparse_writer&) = delete;

  // The file that will hold the bytes, when it exists already and has an
  // identity: a caller can make sure it is none of its inputs. Null
  // otherwise.
  const platform::file_identity* replaced_file() const {
    return replaces_known_file_ ? &replaced_ : nullptr;
  }

  // Writes length bytes behind everything written before.
  void write(const uint8_t* data, size_t length);

  // How many threads may call write_at at once: more than one only where a
  // new file is written through a mapping, which is faster with several.
  size_t parallel_writes() const { return mapped_ ? mapped_file_writer::kWriters : 1; }
  // Writes length bytes at byte at of the output, which holds whatever was
  // written in front of it: in turn where one write at a time is taken, else
  // in any order from parallel_writes() threads, each byte once.
  // Answers whether any bytes were written, rather than all left as holes.
  bool write_at(const uint8_t* data, size_t length, uint64_t at);
  // Gives a file its length, which a trailing hole may not have made yet,
  // and its own name.
  void finish();

 private:
  enum class mode { straight, replace, in_place };

  void open_named(const std::string& target);
  bool write_data(const uint8_t* data, size_t length, uint64_t at);
  void write_run(const uint8_t* data, size_t length, uint64_t at);
  void write_all(const uint8_t* data, size_t length);
  std::runtime_error failure(const std::string& what) const;
  void remove_partial() noexcept;

  // The output as the user named it, for messages.
  const std::string name_;
  mode mode_ = mode::straight;
  platform::file_handle file_ = platform::kNoFile;
  bool owns_file_ = false;
  // The replace mode's file, written until it takes the target's name.
  std::string partial_path_;
  std::string target_path_;
  bool replaces_known_file_ = false;
  platform::file_identity replaced_;
  // In place, the old bytes go at the first write, not before: a run that
  // stops on its arguments leaves the file as it was.
  bool emptied_ = false;
  bool finished_ = false;
  // The replace mode's file where it is written through a mapping.
  std::unique_ptr<mapped_file_writer> mapped_;
  // Bytes written so far, holes included (the end of the furthest write), and
  // where the file stands.
  std::atomic<uint64_t> length_{0};
  uint64_t position_ = 0;
};

#endif  // HOST_OUTPUT_SPARSE_WRITER_H_
