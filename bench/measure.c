/* Runs a command and prints, on one line, its wall time and CPU time in
 * seconds and its peak resident memory in KiB: "WALL USER SYSTEM MAXRSS".
 * getrusage resolves far finer than time(1)'s hundredths of a second, which
 * a read of a disk from memory needs. */

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double seconds(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

int main(int argc, char** argv) {
  const char* output = NULL;
  int first = 1;
  struct timespec start, end;
  struct rusage usage;
  int status;
  pid_t child;

  if (argc > 3 && strcmp(argv[1], "-o") == 0) {
    output = argv[2];
    first = 3;
  }
  if (first >= argc) {
    fprintf(stderr, "usage: bench_measure [-o STDOUT_FILE] COMMAND [ARG...]\n");
    return 2;
  }

  clock_gettime(CLOCK_MONOTONIC, &start);
  child = fork();
  if (child < 0) {
    perror("bench_measure: fork");
    return 1;
  }
  if (child == 0) {
    if (output) {
      int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
        perror(output);
        _exit(127);
      }
      close(fd);
    }
    execvp(argv[first], argv + first);
    perror(argv[first]);
    _exit(127);
  }
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("bench_measure: wait4");
    return 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);

  printf("%.6f %.6f %.6f %ld\n",
         (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9,
         seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_maxrss);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
