#include "host/mount/mount_filesystem.h"

#define FUSE_USE_VERSION 35
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "format/vhd_constants.h"
#include "host/disks/disk_range_read.h"
#include "host/partitions/partition_table.h"
#include "host/platform/planted_link.h"

namespace {

struct timespec timespec_of(const platform::file_time& time) {
  struct timespec moment;
  moment.tv_sec = time_t(time.seconds);
  moment.tv_nsec = long(time.nanoseconds);
  return moment;
}

// Nothing in the file system changes while it is mounted, so the kernel may
// keep names, attributes and data as long as it likes.
const double kCacheSeconds = 86400;

mount_filesystem& filesystem() {
  return *static_cast<mount_filesystem*>(fuse_get_context()->private_data);
}

// The kernel may ask for this much in one read, and read ahead as far as its
// own limit for the mount (its read_ahead_kb) lets it: fewer round trips for
// a sequential reader.
const unsigned kLargestRead = 1u << 20;

void* init(struct fuse_conn_info* connection, struct fuse_config* config) {
  connection->max_read = kLargestRead;
  connection->max_readahead = kLargestRead;
  config->kernel_cache = 1;
  config->entry_timeout = kCacheSeconds;
  config->attr_timeout = kCacheSeconds;
  config->negative_timeout = kCacheSeconds;
  return fuse_get_context()->private_data;
}

// No exception may unwind through libfuse, which is C: a disk's st_blocks
// and its SEEK_DATA and SEEK_HOLE may look up the holes of its file, which
// needs memory.
int get_attributes(const char* path, struct stat* attributes, struct fuse_file_info*) {
  try {
    return filesystem().get_attributes(path, attributes);
  } catch (const std::bad_alloc&) {
    return -ENOMEM;
  } catch (...) {
    return -EIO;
  }
}

int read_directory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
                   struct fuse_file_info*, enum fuse_readdir_flags) {
  struct fill_context {
    void* buffer;
    fuse_fill_dir_t fill;
  } context = {buffer, fill};
  return filesystem().list(path, &context, [](void* opaque, const char* name) {
    const fill_context& to = *static_cast<const fill_context*>(opaque);
    return to.fill(to.buffer, name, nullptr, 0, fuse_fill_dir_flags(0));
  });
}

int open_file(const char* path, struct fuse_file_info* info) {
  uint64_t handle = 0;
  const int result = filesystem().open(path, info->flags, &handle);
  info->fh = handle;
  return result;
}

// No exception may unwind through libfuse, which is C: a failure to build a
// message ends the read, not the server.
int read_file(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* info) {
  try {
    return filesystem().read(info->fh, buffer, size, offset);
  } catch (const std::bad_alloc&) {
    return -ENOMEM;
  } catch (...) {
    return -EIO;
  }
}

off_t seek(const char*, off_t offset, int whence, struct fuse_file_info* info) {
  try {
    return off_t(filesystem().seek(info->fh, offset, whence));
  } catch (const std::bad_alloc&) {
    return -ENOMEM;
  } catch (...) {
    return -EIO;
  }
}

// A FUSE file system, unmounted if it was mounted and freed on every way
// out. The mount point's folder is held from before the mount, and only the
// file system mounted is unmounted: libfuse would unmount by the path, which
// by then may lead to another mount.
class fuse_instance {
 public:
  fuse_instance(struct fuse* fuse, mount_messages& messages) : fuse_(fuse), messages_(messages) {}
  ~fuse_instance() {
    if (!fuse_) return;
    if (mounted_) {
      try {
        unmount();
      } catch (...) {
        // Memory ran out telling what the unmount found; the unmount
        // itself takes none where vhdhost runs as root.
      }
      platform::end_fuse_connection(fuse_session_fd(fuse_get_session(fuse_)));
      fuse_unmount(fuse_);
    }
    fuse_destroy(fuse_);
    platform::release_mount_point(point_);
  }
  fuse_instance(const fuse_instance&) = delete;
  fuse_instance& operator=(const fuse_instance&) = delete;

  struct fuse* get() const {
    return fuse_;
  }
  // Mounts at mount_point, an absolute path without links; raises
  // std::runtime_error when it cannot.
  void mount(const std::string& mount_point) {
    shown_ = mount_point;
    if (!platform::hold_mount_point(mount_point, point_))
      throw std::runtime_error("cannot mount on " + mount_point + ": " +
                               platform::error_text(platform::last_error()));
    if (fuse_mount(fuse_, platform::mount_path(point_).c_str()) != 0)
      throw std::runtime_error("cannot mount on " + mount_point);
    // Where the path was changed during the mount, the file system is
    // somewhere else, and no path would be sure to unmount it alone.
    if (!platform::note_mount(point_))
      throw std::runtime_error("cannot mount on " + mount_point +
                               ": its path was changed while mounting; the mount made is left "
                               "where the path led");
    mounted_ = true;
  }

 private:
  void unmount() {
    switch (platform::unmount_held(point_)) {
      case platform::unmount_result::unmounted:
      case platform::unmount_result::gone:
        return;
      case platform::unmount_result::replaced:
        messages_.report("left " + shown_ +
                         " mounted: another file system is there now, not the one vhdhost "
                         "mounted");
        return;
      case platform::unmount_result::failed:
        messages_.report("cannot unmount " + shown_ + ": " +
                         platform::error_text(platform::last_error()));
        return;
    }
  }

  struct fuse* const fuse_;
  mount_messages& messages_;
  platform::held_mount_point point_;
  std::string shown_;
  bool mounted_ = false;
};

// The mount point as an absolute path without links. libfuse keeps the path
// it mounted on and unmounts by it, after going to the background has moved
// the process to "/": a relative path would then name another folder, and
// unmount whatever is mounted there.
std::string absolute_mount_point(const std::string& mount_point) {
  std::string planted;
  uint32_t owner = 0;
  const std::string resolved = platform::resolved_path(mount_point, planted, owner);
  if (resolved.empty())
    throw std::runtime_error("cannot mount on " + mount_point + ": " +
                             (planted.empty() ? platform::error_text(platform::last_error())
                                              : planted_link_refusal(planted, owner)));
  return resolved;
}

struct fuse_operations operations() {
  struct fuse_operations table;
  std::memset(&table, 0, sizeof table);
  table.init = init;
  table.getattr = get_attributes;
  table.readdir = read_directory;
  table.open = open_file;
  table.read = read_file;
  table.lseek = seek;
  return table;
}

}  // namespace

mount_filesystem::mount_filesystem(const offered_disks& disks, std::vector<text_file> texts,
                                   const file_times& other_times, mount_messages& messages,
                                   parallel_disks& readers)
    : disks_(disks),
      texts_(std::move(texts)),
      other_times_(other_times),
      messages_(messages),
      owner_(platform::user_id()),
      group_(platform::group_id()),
      readers_(readers) {
  for (size_t disk = 0; disk < disks_.disk_count(); ++disk) {
    const disk_record& record = disks_.disk(disk);
    const std::string name = "disk" + std::to_string(disk);
    const file_times& times = record.input() ? record.input()->file->times() : other_times_;
    // The known zeros are shared by all workers; the table is read and
    // the holes of the FILE looked up when a worker first asks about a
    // region of the disk, not now.
    entries_.push_back({name, record.size(), disk, 0, times, 0});
    for (const partition& each : record.partitions().partitions)
      entries_.push_back(
          {name + "p" + std::to_string(each.number), each.length, disk, 0, times, each.start});
  }
  for (size_t text = 0; text < texts_.size(); ++text)
    entries_.push_back(
        {texts_[text].name, texts_[text].contents.size(), kText, text, other_times_, 0});
}

int mount_filesystem::serve(const std::string& given_mount_point, bool foreground) {
  const std::string mount_point = absolute_mount_point(given_mount_point);
  // The kernel refuses every change itself on a read-only mount: writes,
  // truncation, new files, modes and times all answer EROFS.
  const std::string options =
      "ro,default_permissions,fsname=vhdhost,subtype=vhd,max_read=" + std::to_string(kLargestRead);
  const char* arguments[] = {"vhdhost", "-o", options.c_str()};
  struct fuse_args fuse_arguments = FUSE_ARGS_INIT(3, const_cast<char**>(arguments));
  const struct fuse_operations table = operations();
  fuse_instance fuse(fuse_new(&fuse_arguments, &table, sizeof table, this), messages_);
  fuse_opt_free_args(&fuse_arguments);
  if (!fuse.get()) throw std::runtime_error("cannot start the FUSE file system");
  fuse.mount(mount_point);
  // Until here, failures reach the terminal; from here the messages go
  // where the mount leaves them.
  if (!foreground) {
    if (fuse_daemonize(0) != 0) throw std::runtime_error("cannot go to the background");
    messages_.send_to_syslog();
  }
  struct fuse_session* session = fuse_get_session(fuse.get());
  if (fuse_set_signal_handlers(session) != 0) {
    messages_.report("cannot handle signals; unmounting " + mount_point);
    return 1;
  }
  // Each worker thread reads the kernel's requests from a /dev/fuse
  // descriptor of its own (clone_fd), so that idle workers do not all wake
  // for each request on one shared descriptor; up to ten stay idle, since
  // ending and starting workers between requests cost far more (bench/mount
  // measured both).
  struct fuse_loop_config loop = {1, 10};
  // The loop answers the number of the signal that ended it, 0 when the
  // file system was unmounted, and a negated errno value when it failed.
  // A signal is the ordinary way to end a mount.
  const int ended = fuse_loop_mt(fuse.get(), &loop);
  fuse_remove_signal_handlers(session);
  if (ended >= 0) return 0;
  messages_.report("serving " + mount_point + " failed: " + std::strerror(-ended));
  return 1;
}

const mount_filesystem::entry* mount_filesystem::find(const char* path) const {
  if (path[0] != '/') return nullptr;
  for (const entry& candidate : entries_)
    if (candidate.name == path + 1) return &candidate;
  return nullptr;
}

void mount_filesystem::fill_attributes(uint32_t mode, uint32_t links, uint64_t size,
                                       uint64_t stored_bytes, const file_times& times,
                                       struct stat* attributes) const {
  std::memset(attributes, 0, sizeof *attributes);
  attributes->st_mode = mode;
  attributes->st_nlink = links;
  attributes->st_uid = owner_;
  attributes->st_gid = group_;
  attributes->st_size = off_t(size);
  attributes->st_blksize = 4096;
  attributes->st_blocks = blkcnt_t((stored_bytes + 511) / 512);
  attributes->st_atim = timespec_of(times.access);
  attributes->st_mtim = timespec_of(times.modification);
  attributes->st_ctim = timespec_of(times.change);
}

int mount_filesystem::get_attributes(const char* path, struct stat* attributes) const {
  if (std::strcmp(path, "/") == 0) {
    fill_attributes(S_IFDIR | 0555, 2, 0, 0, other_times_, attributes);
    return 0;
  }
  const entry* found = find(path);
  if (!found) return -ENOENT;
  // What the image stores of the file: a disk's bytes, or a partition's,
  // less its known zeros, so that du tells what the image holds. A text
  // stores all of itself.
  const uint64_t stored_bytes =
      found->disk == kText
          ? found->size
          : found->size - disks_.disk(found->disk)
                              .zeros()
                              .bytes_within(found->start, found->start + found->size);
  fill_attributes(S_IFREG | 0444, 1, found->size, stored_bytes, found->times, attributes);
  return 0;
}

int mount_filesystem::list(const char* path, void* buffer, int (*fill)(void*, const char*)) const {
  if (std::strcmp(path, "/") != 0) return find(path) ? -ENOTDIR : -ENOENT;
  if (fill(buffer, ".") != 0 || fill(buffer, "..") != 0) return -ENOMEM;
  for (const entry& listed : entries_)
    if (fill(buffer, listed.name.c_str()) != 0) return -ENOMEM;
  return 0;
}

int mount_filesystem::open(const char* path, int flags, uint64_t* handle) const {
  const entry* found = find(path);
  if (!found) return std::strcmp(path, "/") == 0 ? -EISDIR : -ENOENT;
  if ((flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  *handle = uint64_t(found - entries_.data());
  return 0;
}

int mount_filesystem::read(uint64_t handle, char* buffer, size_t size, int64_t offset) {
  if (handle >= entries_.size() || offset < 0) return -EINVAL;
  const entry& file = entries_[handle];
  if (uint64_t(offset) >= file.size) return 0;
  // The kernel asks for at most a few MiB, so the answer fits an int.
  const uint64_t length = std::min<uint64_t>(size, file.size - uint64_t(offset));
  if (file.disk == kText) {
    std::memcpy(buffer, texts_[file.text_index].contents.data() + offset, length);
    return int(length);
  }
  return read_disk(file.disk, buffer, file.start + uint64_t(offset), length);
}

int64_t mount_filesystem::seek(uint64_t handle, int64_t offset, int whence) const {
  if (handle >= entries_.size() || offset < 0) return -EINVAL;
  if (whence != SEEK_DATA && whence != SEEK_HOLE) return -EINVAL;
  const entry& file = entries_[handle];
  const uint64_t at = uint64_t(offset);
  if (at >= file.size) return -ENXIO;
  // The next known zeros, in the file's bytes (a partition starts further
  // on its disk) and cut at its end, where it ends in a hole; a text has
  // no holes.
  disk_stretch zeros = {file.size, file.size};
  if (file.disk != kText) {
    const disk_stretch found =
        disks_.disk(file.disk).zeros().next_whole_units(file.start + at, 1, file.start + file.size);
    if (found.from != UINT64_MAX)
      zeros = {std::min(found.from - file.start, file.size),
               std::min(found.to - file.start, file.size)};
  }
  if (whence == SEEK_HOLE) return int64_t(zeros.from);
  if (zeros.from > at) return offset;
  return zeros.to < file.size ? int64_t(zeros.to) : -ENXIO;
}

int mount_filesystem::read_disk(size_t disk_index, char* buffer, uint64_t offset, uint64_t length) {
  // In sectors, as cat reads with --unit 512; known zeros are no read.
  const std::vector<uint32_t> units = read_units_for(uint32_t(vhd_format::kSectorSize));
  const parallel_disks::loan readers = readers_.borrow();
  device& disk = readers.disk(disk_index);
  failed_read failure;
  if (read_disk_range(disk, units, disks_.disk(disk_index).zeros(), offset, length, buffer,
                      &failure))
    return int(length);
  messages_.report(failed_read_message(disk, disk_index, failure));
  return -EIO;
}
