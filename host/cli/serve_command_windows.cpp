/*
 * Refuses serve with a message on standard error and answers 2.
 */
#include <cstdio>

#include "host/cli/serve_command.h"

int run_serve(const command_line&) {
  std::fputs("vhdhost: serve is not available on Windows; it needs nbdkit (Linux)\n", stderr);
  return 2;
}
