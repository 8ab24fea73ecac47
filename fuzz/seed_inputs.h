#ifndef FUZZ_SEED_INPUTS_H_
#define FUZZ_SEED_INPUTS_H_

#include <cstdint>
#include <string>
#include <vector>

// Small well-formed cases for the fuzzer to start from: fixed and dynamic
// images of several block sizes, alone and among other devices, with reads
// in several units. Each also runs through the harness in the test suites.
struct seed_input {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<seed_input> seed_inputs();

#endif  // FUZZ_SEED_INPUTS_H_
