// Preloaded into vhdhost to stand between it and the file system's SEEK_DATA
// and SEEK_HOLE, as the environment asks:
//
//   VHD_REFUSE_SEEK_HOLE  set: answer them as a file system without them does
//                         when it refuses them (a FUSE layer, an old network
//                         file system), EINVAL
//   VHD_SEEK_LOG=PATH     append each one's offset, a line of decimal digits,
//                         to PATH, to note where vhdhost asks
//
// Every other lseek, and each one neither refuses, goes to the C library's.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

typedef off_t (*lseek_function)(int, off_t, int);

static void note(off_t offset) {
  const char* path = getenv("VHD_SEEK_LOG");
  if (!path) return;
  const int log = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (log < 0) return;
  char line[32];
  const int length = snprintf(line, sizeof line, "%lld\n", (long long)offset);
  if (length > 0 && write(log, line, (size_t)length) < 0) {
    // The test finds the line missing.
  }
  close(log);
}

static off_t forward(const char* name, int descriptor, off_t offset, int whence) {
  if (whence == SEEK_DATA || whence == SEEK_HOLE) {
    if (getenv("VHD_REFUSE_SEEK_HOLE")) {
      errno = EINVAL;
      return -1;
    }
    note(offset);
  }
  const lseek_function next = (lseek_function)dlsym(RTLD_NEXT, name);
  return next(descriptor, offset, whence);
}

off_t lseek(int descriptor, off_t offset, int whence) {
  return forward("lseek", descriptor, offset, whence);
}

off_t lseek64(int descriptor, off_t offset, int whence) {
  return forward("lseek64", descriptor, offset, whence);
}
