#ifndef FUZZ_HARNESS_H_
#define FUZZ_HARNESS_H_

#include <cstddef>
#include <cstdint>

// Runs one fuzz input through the plug-in as a host would (open, the group
// item's slots, its disks, reads, release in an order the input picks) and
// ends the program at the first answer that differs from what the bytes
// call for or that breaks the host contract.
void run_fuzz_input(const uint8_t* data, size_t size);

#endif  // FUZZ_HARNESS_H_
