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

const size_t kFirstWindow = read_ahead_cache::kFirstWindowSize;

// A read at a new place costs a page: a probe or a random reader reads no
// more than that around what it asked for.
TEST_F(ReadAheadCache, ReadsAPageAroundAReadAtANewPlace) {
  read_ahead_cache cache(file_of(6 * kWindow));
  uint8_t out[4];
  ASSERT_TRUE(cache.copy(kWindow + 100, out, sizeof out));
  ASSERT_TRUE(cache.copy(kWindow + 200, out, sizeof out));
  EXPECT_TRUE(std::equal(out, out + sizeof out, bytes_.begin() + kWindow + 200));
  EXPECT_EQ(cache.memory(), kFirstWindow);
  // Up to four places are kept at once.
  for (size_t place = 1; place < 6; ++place) {
    ASSERT_TRUE(cache.copy(place * 3 * kFirstWindow + 5, out, sizeof out));
    EXPECT_TRUE(std::equal(out, out + sizeof out, bytes_.begin() + place * 3 * kFirstWindow + 5));
    EXPECT_EQ(cache.memory(), std::min<size_t>(place + 1, 4) * kFirstWindow);
  }
}

// Reads that run on past a window's end, as a walk through a block table
// does, get windows twice as long each time, up to kWindowSize.
TEST_F(ReadAheadCache, GrowsTheWindowsOfReadsThatRunOn) {
  read_ahead_cache cache(file_of(6 * kWindow));
  uint8_t out[4];
  // Windows of 4, 8, 16 and 32 KiB, each begun where the last one ended.
  uint64_t at = 0;
  size_t held = 0;
  for (size_t length = kFirstWindow; length <= 8 * kFirstWindow; length *= 2) {
    ASSERT_TRUE(cache.copy(at, out, sizeof out));
    EXPECT_TRUE(std::equal(out, out + sizeof out, bytes_.begin() + at));
    held += length;
    EXPECT_EQ(cache.memory(), held);
    at += length;
  }
  // On to the longest window, which it keeps at.
  for (; at < 5 * kWindow; at += sizeof out) ASSERT_TRUE(cache.copy(at, out, sizeof out));
  EXPECT_TRUE(std::equal(out, out + sizeof out, bytes_.begin() + at - sizeof out));
  EXPECT_GE(cache.memory(), 2 * kWindow);
  EXPECT_LE(cache.memory(), 4 * kWindow);
  // A read elsewhere starts with a page again: a window no longer than it
  // needs reuses the memory it has.
  const size_t before = cache.memory();
  ASSERT_TRUE(cache.copy(100, out, sizeof out));
  EXPECT_EQ(cache.memory(), before);
}

}  // namespace
