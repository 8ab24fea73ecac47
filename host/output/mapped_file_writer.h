#ifndef HOST_OUTPUT_MAPPED_FILE_WRITER_H_
#define HOST_OUTPUT_MAPPED_FILE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/platform/platform.h"

// Writes a regular file through a shared mapping, from several threads at
// once. Into a file system in memory (tmpfs) one write() stream spends its
// time allocating pages, one at a time, and parallel write() calls queue on
// the file's lock; threads copying into a mapping allocate pages side by
// side. On a file system on disk write() is faster, so there is no writer for
// such a file. Each range is populated (MADV_POPULATE_WRITE) before it is
// copied, so that a full file system answers an error here instead of
// raising SIGBUS in the copy, and let go of once copied, so that the pages
// stay the file's and not the process's; what is never written is never
// touched and stays a hole.
class mapped_file_writer {
 public:
  // How many threads write_at is worth calling from at once.
  static const size_t kWriters = 8;

  // A writer into file, which is open for reading and writing (as a mapping
  // needs) and stays open, the caller's, while the writer lives; or null
  // where write() is as fast: a file system on disk, a machine with fewer
  // processors than writers, a kernel that cannot populate a mapping, or a
  // system other than Linux. name is the file's name in messages.
  static std::unique_ptr<mapped_file_writer> for_file(platform::file_handle file,
                                                      const std::string& name);

  virtual ~mapped_file_writer() = default;

  // Copies length bytes from data to byte at of the file, and returns once
  // they are there; any number of threads may call it at once for ranges
  // that do not overlap. The file grows as needed: its final length is the
  // caller's to set. Raises std::runtime_error naming the file and the
  // reason, "No space left on device" where the file system is full.
  virtual void write_at(const uint8_t* data, size_t length, uint64_t at) = 0;
};

#endif  // HOST_OUTPUT_MAPPED_FILE_WRITER_H_
