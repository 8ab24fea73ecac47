#ifndef HOST_OUTPUT_HOLE_FINDER_H_
#define HOST_OUTPUT_HOLE_FINDER_H_

#include <cstddef>
#include <cstdint>
#include <functional>

// Zeros are looked for in pieces of this size, aligned in the output: big
// enough to be worth a hole, small enough to find the zero stretches inside
// a chunk.
const uint64_t kHoleSize = 64 * 1024;

// Splits length bytes from data, bound for byte at of the output, into the
// runs that hold data, leaving out every aligned piece of zeros: write_run
// is called with each run's start in data and its length, in order, and
// never for an empty one. Answers whether there was any run.
bool for_each_data_run(const uint8_t* data, size_t length, uint64_t at,
                       const std::function<void(size_t from, size_t length)>& write_run);

#endif  // HOST_OUTPUT_HOLE_FINDER_H_
