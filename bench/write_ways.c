/* Writes the same bytes into a new file in several ways, side by side, and
 * prints the median wall time of each: what writing a disk's data costs and
 * what way of writing it costs least.
 *
 *   write_ways FILE MIB THREADS RUNS
 *
 *   write      one write() stream, 1 MiB per call
 *   map        THREADS threads copying into a shared mapping of the file
 *   populate   the same, each thread first populating its range with
 *              MADV_POPULATE_WRITE (which answers an error where the file
 *              system is full, instead of a SIGBUS at the copy)
 *
 * Each run creates FILE, sets its length (a mapping needs it), writes and
 * closes it, all timed; removing it afterwards is not. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "tools/byte_pattern/byte_pattern.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

enum { kChunk = 1 << 20 };

static unsigned char* source;
static size_t total;

struct range {
  unsigned char* map;
  size_t from, to;
  int populate;
  int failed;
};

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void* copy_range(void* argument) {
  struct range* r = argument;
  if (r->populate && madvise(r->map + r->from, r->to - r->from, MADV_POPULATE_WRITE) != 0) {
    r->failed = errno;
    return NULL;
  }
  for (size_t at = r->from; at < r->to; at += kChunk) memcpy(r->map + at, source, kChunk);
  return NULL;
}

static int write_stream(int fd) {
  for (size_t at = 0; at < total; at += kChunk)
    if (write(fd, source, kChunk) != kChunk) return -1;
  return 0;
}

static int write_mapped(int fd, int threads, int populate) {
  if (ftruncate(fd, (off_t)total) != 0) return -1;
  unsigned char* map = mmap(NULL, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return -1;
  pthread_t ids[64];
  struct range ranges[64];
  const size_t chunks = total / kChunk;
  for (int i = 0; i < threads; ++i) {
    ranges[i] = (struct range){map, chunks * i / threads * kChunk,
                               chunks * (i + 1) / threads * kChunk, populate, 0};
    pthread_create(&ids[i], NULL, copy_range, &ranges[i]);
  }
  int failed = 0;
  for (int i = 0; i < threads; ++i) {
    pthread_join(ids[i], NULL);
    if (ranges[i].failed) failed = ranges[i].failed;
  }
  munmap(map, total);
  if (failed) {
    errno = failed;
    return -1;
  }
  return 0;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: write_ways FILE MIB THREADS RUNS\n");
    return 2;
  }
  const char* path = argv[1];
  total = (size_t)atol(argv[2]) << 20;
  const int threads = atoi(argv[3]);
  const int runs = atoi(argv[4]);
  if (total == 0 || threads < 1 || threads > 64 || runs < 1 || runs > 99) {
    fprintf(stderr, "write_ways: MIB > 0, 1 <= THREADS <= 64, 1 <= RUNS <= 99\n");
    return 2;
  }
  if (posix_memalign((void**)&source, 4096, kChunk) != 0) return 1;
  fill_pattern(source, kChunk, 0);

  const char* names[] = {"write", "map", "populate"};
  double times[3][99];
  for (int run = 0; run < runs; ++run) {
    for (int way = 0; way < 3; ++way) {
      const double start = now();
      const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) {
        perror(path);
        return 1;
      }
      const int result = way == 0 ? write_stream(fd) : write_mapped(fd, threads, way == 2);
      if (result != 0 || close(fd) != 0) {
        fprintf(stderr, "write_ways: %s to %s: %s\n", names[way], path, strerror(errno));
        unlink(path);
        return 1;
      }
      times[way][run] = now() - start;
      unlink(path);
    }
  }
  for (int way = 0; way < 3; ++way) {
    qsort(times[way], (size_t)runs, sizeof times[way][0], compare);
    printf("%s %.6f\n", names[way], times[way][(runs - 1) / 2]);
  }
  return 0;
}
