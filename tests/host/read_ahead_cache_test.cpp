#include "host/read_ahead_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/read_only_file.h"

namespace {

class read_ahead_cache_test : public testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove(path_); }

  std::shared_ptr<const read_only_file> file_of(size_t size) {
    bytes_.resize(size);
    for (size_t i = 0; i < size; ++i) bytes_[i] = uint8_t(i * 7 + i / 251);
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes_.data()), std::streamsize(size));
    return std::make_shared<read_only_file>(path_);
  }

  const std::string path_ =
      (std::filesystem::temp_directory_path() / "vhdhost_test_read_ahead").string();
  std::vector<uint8_t> bytes_;
};

const size_t kWindow = read_ahead_cache::kWindowSize;

// A host hands over many files that are only probed: a cache takes memory
// for a window only when it first reads one, and no more than the file holds.
TEST_F(read_ahead_cache_test, takes_memory_for_a_window_only_when_it_is_first_read) {
  read_ahead_cache small(file_of(2048));
  EXPECT_EQ(small.memory(), 0u);
  uint8_t out[512];
  ASSERT_TRUE(small.copy(1536, out, sizeof out));
  EXPECT_TRUE(std::equal(out, out + sizeof out, bytes_.begin() + 1536));
  EXPECT_EQ(small.memory(), 2048u);
}

TEST_F(read_ahead_cache_test, fills_further_windows_as_reads_move_on) {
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
