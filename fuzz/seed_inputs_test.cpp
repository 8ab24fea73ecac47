#include "fuzz/seed_inputs.h"

#include <gtest/gtest.h>

#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/harness.h"

namespace {

// The harness ends the program at the first wrong answer, so a passing run
// is one that got through.
TEST(FuzzInputs, SeedsRunThrough) {
  for (const seed_input& seed : seed_inputs()) {
    SCOPED_TRACE(seed.name);
    run_fuzz_input(seed.bytes.data(), seed.bytes.size());
  }
}

// Each seed stands for the case it was written from, so the fuzzer starts
// from the images and reads meant.
TEST(FuzzInputs, SeedsParseBackToTheirCase) {
  for (const seed_input& seed : seed_inputs()) {
    SCOPED_TRACE(seed.name);
    const fuzz_input::fuzz_case parsed = fuzz_input::parse(seed.bytes.data(), seed.bytes.size());
    EXPECT_EQ(seed.bytes, fuzz_input::encode(parsed));
  }
}

}  // namespace
