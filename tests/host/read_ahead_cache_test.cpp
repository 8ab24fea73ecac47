#include "host/input/read_ahead_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/input/read_only_file.h"
#include "tests/support/temporary_path.h"
#include "tools/byte_pattern/byte_pattern.h"

namespace {

class ReadAheadCache : public testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove(path_); }

  std::shared_ptr<const read_only_file> file_of(size_t size) {
    bytes_ = patterned_disk(size);
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes_.data()), std::streamsize(size));
    return std::make_shared<read_only_file>(path_);
  }

  const std::string path_ = temporary_path("read_ahead");
  std::vector<uint8_t> bytes_;
};

const size_t kWindow = read_ahead_cache::kWindowSize;

// A host hands over many files that are only probed: a cache takes memory
// for a window only when it first reads one, and no more than the file holds.
TEST_F(ReadAheadCache, TakesMemoryForAWindowOnlyWhenItIsFirstRead) {
  read_ahead_cache small(file_of(2048));
  EXPECT_EQ(small.memory(), 0u);
  uint8_t out[512];
  ASSERT_TRUE(small.copy(1536, out, sizeof out));
  EXPECT_TRUE(std::equal(out, out + sizeof out, bytes_.begin() + 1536));
  EXPECT_EQ(small.memory(), 2048u);
}

TEST_F(ReadAheadCache, FillsFurtherWindowsAsReadsMoveOn) {
  read_ahead_cache cache(file_of(6 * kWindow));
  uint8_t out[4];
  ASSERT_TRUE(cache.copy(0, out, sizeof out));
  ASSERT_TRUE(cache.copy(100, out, sizeof out));
  EXPECT_EQ(cache.memory(), kWindow);
  // Each further window holds a stretch of its own, up to four.
  for (size_t window = 1; window < 6; ++window) {
    ASSERT_TRUE(cache.copy(window * kWindow + 5, out, sizeof out));
    EXPECT_TRUE(std::equal(out, out + sizeof out, bytes_.begin() + window * kWindow + 5));
    EXPECT_EQ(cache.memory(), std::min<size_t>(window + 1, 4) * kWindow);
  }
}

}  // namespace
