#ifndef HOST_MOUNT_MOUNT_FILESYSTEM_H_
#define HOST_MOUNT_MOUNT_FILESYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/disks/parallel_disks.h"
#include "host/mount/mount_messages.h"
#include "host/offered/offered_disks.h"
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

  // A file for each disk of disks, with the times of the FILE it reads
  // and st_blocks counting what the image stores of it (so du tells what
  // the image holds), and its partitions; its reads skip the disk's known
  // zeros, which all workers share (the FILE's holes among them, looked up
  // under a region of the disk when a read, a seek or st_blocks first asks
  // about it, not when the mount starts). The directory, the text files and a
  // disk of no FILE take other_times. The disks are read through readers,
  // openings of the source, the first of which is disks'. disks, messages
  // and readers must outlive this object.
  mount_filesystem(const offered_disks& disks, std::vector<text_file> texts,
                   const file_times& other_times, mount_messages& messages,
                   parallel_disks& readers);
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
  // SEEK_DATA and SEEK_HOLE, by the known zeros: where the next data or
  // hole begins at or after offset, or a negated errno value.
  int64_t seek(uint64_t handle, int64_t offset, int whence) const;

 private:
  struct entry {
    std::string name;
    uint64_t size;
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

  const offered_disks& disks_;
  const std::vector<text_file> texts_;
  const file_times other_times_;
  mount_messages& messages_;
  const uint32_t owner_;
  const uint32_t group_;
  std::vector<entry> entries_;

  // FUSE serves requests on several threads; each read borrows an opening
  // of the source that no other thread reads while it does.
  parallel_disks& readers_;
};

#endif  // HOST_MOUNT_MOUNT_FILESYSTEM_H_
