#ifndef HOST_MOUNT_MOUNT_FILESYSTEM_H_
#define HOST_MOUNT_MOUNT_FILESYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/disks/opened_images.h"
#include "host/mount/mount_messages.h"
#include "host/platform/platform.h"

// FUSE's attributes of a file, which fuse.h defines.
struct stat;

// The virtual disks of one source as read-only files of a FUSE file system:
// disk0, disk1, ..., their partitions disk0p1, disk0p2, ... (numbered as
// info lists them), and text files such as info.json, in one directory. The
// files' owner is the mounting user; their times are the ones given.
class mount_filesystem {
 public:
  struct text_file {
    std::string name;
    std::string contents;
  };
  typedef platform::file_times file_times;

  // disk_times and disk_stored_bytes hold one entry for each disk: the
  // disk's times and the bytes its image stores, which its st_blocks count
  // (so du tells what the image holds); the directory and the text files
  // take other_times. The images and messages must outlive this
  // object.
  mount_filesystem(const opened_images& images, const std::vector<file_times>& disk_times,
                   const std::vector<uint64_t>& disk_stored_bytes, std::vector<text_file> texts,
                   const file_times& other_times, mount_messages& messages);
  mount_filesystem(const mount_filesystem&) = delete;
  mount_filesystem& operator=(const mount_filesystem&) = delete;

  // Mounts at mount_point, goes to the background unless foreground, and
  // serves until the file system is unmounted (fusermount3 -u) or the
  // process gets SIGINT, SIGTERM or SIGHUP; then unmounts. Answers the exit
  // status. Raises std::runtime_error naming the mount point when it cannot
  // be mounted.
  int serve(const std::string& mount_point, bool foreground);

  // The file system's operations, reached through the FUSE context; each
  // answers 0 or a byte count, or a negated errno value.
  int get_attributes(const char* path, struct stat* attributes) const;
  int list(const char* path, void* buffer, int (*fill)(void*, const char*)) const;
  int open(const char* path, int flags, uint64_t* handle) const;
  int read(uint64_t handle, char* buffer, size_t size, int64_t offset);

 private:
  struct entry {
    std::string name;
    uint64_t size;
    uint64_t stored_bytes;
    // A virtual disk's number, or kText for the text at text_index.
    size_t disk;
    size_t text_index;
    file_times times;
    // Where a partition's bytes start on its disk; 0 for a whole disk.
    uint64_t start;
  };
  static const size_t kText = size_t(-1);

  const entry* find(const char* path) const;
  void fill_attributes(uint32_t mode, uint32_t links, uint64_t size, uint64_t stored_bytes,
                       const file_times& times, struct stat* attributes) const;
  int read_disk(size_t disk, char* buffer, uint64_t offset, uint64_t length);

  const opened_images& images_;
  const std::vector<text_file> texts_;
  const file_times other_times_;
  mount_messages& messages_;
  const uint32_t owner_;
  const uint32_t group_;
  std::vector<entry> entries_;

  // The module is used by one thread at a time. FUSE serves requests on
  // several threads, so while it serves, every call into the module (and so
  // into the file devices it reads through) is made with this lock held, and
  // the threads read the disks in turn. Before that, only the constructor's
  // thread calls in.
  std::mutex module_lock_;
};

#endif  // HOST_MOUNT_MOUNT_FILESYSTEM_H_
