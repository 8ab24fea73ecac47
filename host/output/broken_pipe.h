#ifndef HOST_OUTPUT_BROKEN_PIPE_H_
#define HOST_OUTPUT_BROKEN_PIPE_H_

#include <stdexcept>

// Raised when the reader of standard output (or of a pipe named as the
// output) has gone: the program then ends quietly, as cat does.
class broken_pipe : public std::runtime_error {
 public:
  broken_pipe() : std::runtime_error("broken pipe") {}
};

#endif  // HOST_OUTPUT_BROKEN_PIPE_H_
