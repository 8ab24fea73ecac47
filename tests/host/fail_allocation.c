// Preloaded into vhdhost to make memory run out at a chosen moment: the
// allocation numbered FAIL_ALLOCATION (counting from 1 at the entry to main,
// in every thread, through malloc, calloc, realloc, the aligned allocators
// and so operator new, which takes its memory from malloc) and every one
// after it answer null, as they do once memory is exhausted; with
// FAIL_ALLOCATION_ONCE set, that one alone does. With COUNT_ALLOCATIONS set
// to a path, nothing fails and the number of allocations made is written
// there at exit, so that a sweep knows how far to go; with MAIN_REACHED set
// to a path, that file is made when main is entered. The programs vhdhost
// starts are not preloaded.
//
// What the loader and the libraries' initializers allocate before main is
// neither counted nor failed: memory that is gone before the program starts
// leaves the C++ runtime no reserve to throw from, which no code of the
// program can mend. The memory itself comes from the C library's own
// allocator, so free needs no replacing.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

static long failing_from;  // 0: nothing fails
static int failing_once;
static long counted;
static int ready;
static int in_main;

// getenv allocates nothing, so it may run inside the first malloc.
static void read_settings(void) {
  if (__atomic_load_n(&ready, __ATOMIC_ACQUIRE)) return;
  const char* from = getenv("FAIL_ALLOCATION");
  failing_from = from ? atol(from) : 0;
  failing_once = getenv("FAIL_ALLOCATION_ONCE") != NULL;
  __atomic_store_n(&ready, 1, __ATOMIC_RELEASE);
}

// Whether this allocation is to fail; counts it either way.
static int refused(void) {
  if (!__atomic_load_n(&in_main, __ATOMIC_RELAXED)) return 0;
  read_settings();
  const long number = __atomic_add_fetch(&counted, 1, __ATOMIC_RELAXED);
  if (failing_from <= 0 || number < failing_from) return 0;
  if (failing_once && number != failing_from) return 0;
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) { return refused() ? NULL : __libc_malloc(size); }

void* calloc(size_t count, size_t size) { return refused() ? NULL : __libc_calloc(count, size); }

// A refused realloc leaves the block as it was, as a failing one does.
void* realloc(void* memory, size_t size) {
  if (memory && size == 0) return __libc_realloc(memory, 0);
  return refused() ? NULL : __libc_realloc(memory, size);
}

void* reallocarray(void* memory, size_t count, size_t size) {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return NULL;
  }
  return realloc(memory, bytes);
}

void* memalign(size_t alignment, size_t size) {
  return refused() ? NULL : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** result, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* memory = memalign(alignment, size);
  if (!memory) return ENOMEM;
  *result = memory;
  return 0;
}

void* valloc(size_t size) { return memalign((size_t)sysconf(_SC_PAGESIZE), size); }

void* pvalloc(size_t size) {
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  return memalign(page, (size + page - 1) & ~(page - 1));
}

// main is reached through the C library's start routine, which takes it as
// an argument: it is wrapped so that counting starts there.
typedef int (*main_function)(int, char**, char**);
typedef int (*start_function)(main_function, int, char**, void (*)(void), void (*)(void),
                              void (*)(void), void*);
static main_function program_main;

static int counted_main(int argc, char** argv, char** environment) {
  const char* reached = getenv("MAIN_REACHED");
  if (reached) close(open(reached, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  // The programs it starts (nbdkit for serve) allocate as they would.
  unsetenv("LD_PRELOAD");
  __atomic_store_n(&in_main, 1, __ATOMIC_RELAXED);
  return program_main(argc, argv, environment);
}

int __libc_start_main(main_function main, int argc, char** argv, void (*init)(void),
                      void (*fini)(void), void (*loader_fini)(void), void* stack_end) {
  const start_function start = (start_function)dlsym(RTLD_NEXT, "__libc_start_main");
  program_main = main;
  return start(counted_main, argc, argv, init, fini, loader_fini, stack_end);
}

__attribute__((destructor)) static void write_count(void) {
  const char* path = getenv("COUNT_ALLOCATIONS");
  if (!path) return;
  const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) return;
  char line[32];
  const int length = snprintf(line, sizeof line, "%ld\n", counted);
  if (length > 0 && write(file, line, (size_t)length) < 0) {
  }
  close(file);
}
