// Preloaded into vhdhost to answer lseek as a file system without SEEK_DATA
// and SEEK_HOLE does when it refuses them (a FUSE layer, an old network file
// system): EINVAL. Every other lseek goes to the C library's.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/types.h>
#include <unistd.h>

typedef off_t (*lseek_function)(int, off_t, int);

static off_t forward(const char* name, int descriptor, off_t offset, int whence) {
  if (whence == SEEK_DATA || whence == SEEK_HOLE) {
    errno = EINVAL;
    return -1;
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
