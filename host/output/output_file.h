#ifndef HOST_OUTPUT_OUTPUT_FILE_H_
#define HOST_OUTPUT_OUTPUT_FILE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/output/mapped_file_writer.h"
#include "host/output/output_target.h"
#include "host/platform/platform.h"

// Where the bytes of a disk go, in order, through the one handle the output
// was opened or created under: written as the output target chose (a new
// file that replaces the old one when finished, in place, or straight
// through), with holes for runs of zeros in a file, through a mapping where
// that is faster.
class output_file {
 public:
  // Standard output. Raises std::runtime_error when the system cannot tell
  // what it is.
  output_file();
  // Opens or creates at once, as open_output_target does. Raises
  // std::runtime_error naming the path as given and the system's reason, as
  // do write and finish; write raises broken_pipe when a pipe's reader has
  // gone.
  explicit output_file(const std::string& path);
  // Removes the partial file unless finished.
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // The file that will hold the bytes, when it exists already and has an
  // identity: a caller can make sure it is none of its inputs. Null
  // otherwise.
  const platform::file_identity* replaced_file() const {
    return target_.replaces_known_file ? &target_.replaced : nullptr;
  }
  // Why an existing file is written in place rather than replaced, as
  // output_target says; empty otherwise. An interrupted copy leaves such a
  // file incomplete, which the caller warns of before writing.
  const std::string& in_place_reason() const { return target_.in_place_reason; }
  // Whether other ends in the same file, by whatever name: an existing file
  // both would write, or the same name in the same folder for both new
  // files.
  bool ends_in_file_of(const output_file& other) const;
  // Whether finishing would replace the file other has written (finished),
  // by a name that leads to it only now that it exists: the check to make
  // once other is finished and before this is.
  bool would_replace_finished(const output_file& other) const;
  // The handle everything is written through.
  platform::file_handle handle() const { return target_.file; }

  // Writes length bytes behind everything written before.
  void write(const uint8_t* data, size_t length);

  // How many threads may call write_at at once: more than one only where a
  // new file is written through a mapping, which is faster with several.
  size_t parallel_writes() const { return mapped_ ? mapped_file_writer::kWriters : 1; }
  // Whether a writer thread of its own pays: for a file, whose writes may
  // wait on the disk while the next bytes are read. A device or pipe takes
  // each write as it comes (/dev/null at once, a pipe into its buffer), so
  // handing the bytes to another thread costs more than it saves.
  bool writes_behind() const { return regular_; }
  // Writes length bytes at byte at of the output, which holds whatever was
  // written in front of it: in turn where one write at a time is taken, else
  // in any order from parallel_writes() threads, each byte once.
  // Answers whether any bytes were written, rather than all left as holes.
  bool write_at(const uint8_t* data, size_t length, uint64_t at);
  // Writes length zeros at byte at, as write_at would, without bytes to
  // look at: a file gets a hole, a device or pipe the zeros of one buffer
  // that stays zero.
  void write_zeros_at(uint64_t length, uint64_t at);
  // Gives a file its length, which a trailing hole may not have made yet,
  // and its own name.
  void finish();

 private:
  void empty_in_place();
  void extend_to(uint64_t end);
  void write_run(const uint8_t* data, size_t length, uint64_t at);
  void write_all(const uint8_t* data, size_t length);
  std::runtime_error failure(const std::string& what) const;

  // The output as the user named it, for messages.
  const std::string name_;
  output_target target_;
  bool owns_file_ = false;
  // The handle is a regular file's.
  bool regular_ = false;
  // In place, the old bytes go at the first write, not before: a run that
  // stops on its arguments leaves the file as it was.
  bool emptied_ = false;
  // The replace mode's file where it is written through a mapping.
  std::unique_ptr<mapped_file_writer> mapped_;
  // Bytes written so far, holes included (the end of the furthest write), and
  // where the file stands.
  std::atomic<uint64_t> length_{0};
  uint64_t position_ = 0;
  // What write_zeros_at writes to a device or pipe, made at its first call.
  std::unique_ptr<uint8_t[]> zeros_;
};

#endif  // HOST_OUTPUT_OUTPUT_FILE_H_
