/* A FUSE file system that does nothing: one read-only file, disk0, whose
 * reads are zeros, mounted with vhdhost mount's options and served by the
 * same libfuse loop. It is the limit of the mount's path: what FUSE and
 * libfuse cost a read when the server does no work.
 *
 *   bench_fuse_null SIZE MOUNTPOINT [clone_fd=0|1] [max_idle_threads=N]
 *
 * Stays in the foreground until unmounted or signalled. */

#define FUSE_USE_VERSION 35
#include <errno.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static off_t disk_size;

static void* null_init(struct fuse_conn_info* connection, struct fuse_config* config) {
  connection->max_read = 1u << 20;
  connection->max_readahead = 1u << 20;
  config->kernel_cache = 1;
  config->entry_timeout = 86400;
  config->attr_timeout = 86400;
  config->negative_timeout = 86400;
  return NULL;
}

static int null_getattr(const char* path, struct stat* attributes, struct fuse_file_info* info) {
  (void)info;
  memset(attributes, 0, sizeof *attributes);
  if (strcmp(path, "/") == 0) {
    attributes->st_mode = S_IFDIR | 0555;
    attributes->st_nlink = 2;
    return 0;
  }
  if (strcmp(path, "/disk0") != 0) return -ENOENT;
  attributes->st_mode = S_IFREG | 0444;
  attributes->st_nlink = 1;
  attributes->st_size = disk_size;
  return 0;
}

static int null_open(const char* path, struct fuse_file_info* info) {
  if (strcmp(path, "/disk0") != 0) return -ENOENT;
  return (info->flags & O_ACCMODE) == O_RDONLY ? 0 : -EROFS;
}

static int null_read(const char* path, char* buffer, size_t size, off_t offset,
                     struct fuse_file_info* info) {
  (void)path;
  (void)info;
  if (offset >= disk_size) return 0;
  if ((off_t)size > disk_size - offset) size = (size_t)(disk_size - offset);
  memset(buffer, 0, size);
  return (int)size;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bench_fuse_null SIZE MOUNTPOINT [clone_fd=0|1] [max_idle_threads=N]\n");
    return 2;
  }
  disk_size = (off_t)strtoull(argv[1], NULL, 10);
  struct fuse_loop_config loop = {0, 10};
  for (int index = 3; index < argc; ++index) {
    if (strncmp(argv[index], "clone_fd=", 9) == 0) loop.clone_fd = atoi(argv[index] + 9);
    if (strncmp(argv[index], "max_idle_threads=", 17) == 0)
      loop.max_idle_threads = (unsigned)atoi(argv[index] + 17);
  }
  struct fuse_operations operations;
  memset(&operations, 0, sizeof operations);
  operations.init = null_init;
  operations.getattr = null_getattr;
  operations.open = null_open;
  operations.read = null_read;
  char* fuse_argv[] = {argv[0], "-o", "ro,default_permissions,fsname=fuse_null,max_read=1048576",
                       NULL};
  struct fuse_args arguments = FUSE_ARGS_INIT(3, fuse_argv);
  struct fuse* fuse = fuse_new(&arguments, &operations, sizeof operations, NULL);
  if (!fuse || fuse_mount(fuse, argv[2]) != 0) {
    fprintf(stderr, "bench_fuse_null: cannot mount on %s\n", argv[2]);
    return 1;
  }
  struct fuse_session* session = fuse_get_session(fuse);
  fuse_set_signal_handlers(session);
  const int ended = fuse_loop_mt(fuse, &loop);
  fuse_remove_signal_handlers(session);
  fuse_unmount(fuse);
  fuse_destroy(fuse);
  return ended < 0 ? 1 : 0;
}
