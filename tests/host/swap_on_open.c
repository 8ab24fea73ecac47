// Preloaded into vhdhost to swap a path for a link at the one moment a swap
// can hurt: the first opening for writing of a file whose name (its path's
// last part) matches SWAP_ON_OPEN, a pattern as the shell's, or with
// SWAP_ON_ANY_OPEN set the first opening of any kind (a folder's, say). Just
// before that opening, SWAP_OVER (the output itself, or a folder of its path)
// is moved aside to SWAP_OVER.moved where it is a folder, and the link
// SWAP_WITH is renamed over it, once.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int swapped;

static void swap_if_output(const char* path, int flags) {
  const char* pattern = getenv("SWAP_ON_OPEN");
  const char* over = getenv("SWAP_OVER");
  const char* link = getenv("SWAP_WITH");
  if (swapped || !pattern || !over || !link) return;
  if ((flags & O_ACCMODE) == O_RDONLY && !getenv("SWAP_ON_ANY_OPEN")) return;
  const char* name = strrchr(path, '/');
  if (fnmatch(pattern, name ? name + 1 : path, 0) != 0) return;
  swapped = 1;
  struct stat facts;
  if (lstat(over, &facts) == 0 && S_ISDIR(facts.st_mode)) {
    char aside[4096];
    snprintf(aside, sizeof aside, "%s.moved", over);
    rename(over, aside);
  }
  rename(link, over);
}

typedef int (*open_function)(const char*, int, ...);
typedef int (*openat_function)(int, const char*, int, ...);

static mode_t mode_argument(int flags, va_list more) {
  return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(more, mode_t) : 0;
}

#define FORWARD_OPEN(name)                                              \
  int name(const char* path, int flags, ...) {                          \
    va_list more;                                                       \
    va_start(more, flags);                                              \
    const mode_t mode = mode_argument(flags, more);                     \
    va_end(more);                                                       \
    swap_if_output(path, flags);                                        \
    return ((open_function)dlsym(RTLD_NEXT, #name))(path, flags, mode); \
  }
#define FORWARD_OPENAT(name)                                                      \
  int name(int folder, const char* path, int flags, ...) {                        \
    va_list more;                                                                 \
    va_start(more, flags);                                                        \
    const mode_t mode = mode_argument(flags, more);                               \
    va_end(more);                                                                 \
    swap_if_output(path, flags);                                                  \
    return ((openat_function)dlsym(RTLD_NEXT, #name))(folder, path, flags, mode); \
  }

FORWARD_OPEN(open)
FORWARD_OPEN(open64)
FORWARD_OPENAT(openat)
FORWARD_OPENAT(openat64)
