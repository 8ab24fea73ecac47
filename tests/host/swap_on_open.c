// Preloaded into vhdhost to put a link in place of its output at the one
// moment a swap can hurt: just before the existing output is opened for
// writing, after its status was taken. SWAP_ON_OPEN names the output as
// vhdhost opens it, SWAP_WITH the link renamed over it, once.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int swapped;

static void swap_if_output(const char* path, int flags) {
  const char* output = getenv("SWAP_ON_OPEN");
  const char* link = getenv("SWAP_WITH");
  if (swapped || !output || !link || (flags & O_ACCMODE) != O_WRONLY || strcmp(path, output))
    return;
  swapped = 1;
  rename(link, output);
}

typedef int (*open_function)(const char*, int, ...);

static int forward(const char* name, const char* path, int flags, mode_t mode) {
  swap_if_output(path, flags);
  const open_function next = (open_function)dlsym(RTLD_NEXT, name);
  return next(path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list more;
  va_start(more, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(more, mode_t) : 0;
  va_end(more);
  return forward("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list more;
  va_start(more, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(more, mode_t) : 0;
  va_end(more);
  return forward("open64", path, flags, mode);
}
