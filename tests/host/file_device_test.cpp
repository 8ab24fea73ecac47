#include "host/input/file_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/input/read_only_file.h"
#include "sdk/destroyable_ptr.h"
#include "tests/support/temporary_path.h"
#include "tools/byte_pattern/byte_pattern.h"

namespace {

// Crosses several read-ahead windows and ends inside a sector.
const size_t kFileSize = 3 * 256 * 1024 + 123;

struct read_case {
  const char* name;
  uint32_t unit;
  uint64_t position;
  uint32_t count;
  bool answers;
  // For a refused read, the file byte the device tells as where it failed:
  // the first one asked for.
  uint64_t told_byte = 0;
};

const read_case kReads[] = {
    {"table_entry", 1, 1536, 4, true},
    {"sector_across_windows", 1, 256 * 1024 - 100, 512, true},
    {"whole_file_in_bytes", 1, 0, kFileSize, true},
    {"large_read_straight_from_the_file", 512, 1, 1024, true},
    {"last_byte", 1, kFileSize - 1, 1, true},
    {"one_byte_past_the_end", 1, kFileSize - 1, 2, false, kFileSize - 1},
    {"sector_over_the_end", 512, kFileSize / 512, 1, false, kFileSize / 512 * 512},
    {"position_past_the_end", 4096, kFileSize / 4096 + 1, 0, false, (kFileSize / 4096 + 1) * 4096},
    {"nothing_at_the_end", 1, kFileSize, 0, true},
    {"product_that_would_wrap", 4096, UINT64_MAX / 4096, 1, false, UINT64_MAX / 4096 * 4096},
    // Its first byte lies beyond 2^64, told as the last one there is.
    {"first_byte_beyond_2_64", 4096, UINT64_MAX / 4096 + 1, 1, false, UINT64_MAX},
    {"count_that_would_wrap", 65536, 1, UINT32_MAX, false, 65536},
};

class FileDevice : public testing::Test {
 protected:
  void SetUp() override {
    path_ = temporary_path("device");
    bytes_ = patterned_disk(kFileSize);
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes_.data()), std::streamsize(bytes_.size()));
  }
  void TearDown() override { std::filesystem::remove(path_); }

  void expect_read(const read_case& c);

  std::string path_;
  std::vector<uint8_t> bytes_;
};

// A read answers true exactly when the whole range lies in the file, and
// then delivers its bytes; a refused read leaves the buffer untouched. Each
// read is the first of a device of its own, so no window of an earlier read
// serves it.
void FileDevice::expect_read(const read_case& c) {
  const destroyable_ptr<device> opened(new file_device(std::make_shared<read_only_file>(path_)),
                                       false);
  opened->set_unit_size(c.unit);
  // A refused read must not touch the buffer, so it need not hold it all.
  const size_t length = size_t(std::min<uint64_t>(uint64_t(c.count) * c.unit, 2 * kFileSize));
  std::vector<uint8_t> buffer(length + 1, 0xA5);
  ASSERT_EQ(opened->read(c.position, buffer.data(), c.count), c.answers);
  if (c.answers) {
    const size_t from = size_t(c.position * c.unit);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end() - 1, bytes_.begin() + from));
  } else {
    EXPECT_EQ(buffer, std::vector<uint8_t>(length + 1, 0xA5));
  }
  EXPECT_EQ(buffer.back(), 0xA5);
  // A refused read is told as one past the end of the file, at its first
  // byte; an answered one leaves nothing to tell.
  const std::optional<file_read_failure> told = last_read_failure(*opened);
  ASSERT_EQ(told.has_value(), !c.answers);
  if (told) {
    EXPECT_EQ(told->file_byte, c.told_byte);
    EXPECT_EQ(told->error, 0);
  }
  EXPECT_EQ(opened->size(), kFileSize);
  EXPECT_EQ(opened->get_unit_size(), c.unit);
}

TEST_F(FileDevice, ReadsExactlyTheRangesInsideTheFile) {
  for (const read_case& c : kReads) {
    SCOPED_TRACE(c.name);
    expect_read(c);
  }
}

// A read that fails is told until the next read, which answers for itself.
TEST_F(FileDevice, TellsOnlyTheLatestReadsFailure) {
  const auto file = std::make_shared<read_only_file>(path_);
  const destroyable_ptr<device> opened(new file_device(file), false);
  uint8_t byte = 0;
  opened->set_unit_size(1);
  ASSERT_FALSE(opened->read(kFileSize, &byte, 1));
  ASSERT_TRUE(last_read_failure(*opened).has_value());
  EXPECT_EQ(file->failure_text(*last_read_failure(*opened)),
            "file byte " + std::to_string(kFileSize) + ": past the end of the file (" +
                std::to_string(kFileSize) + " bytes)");
  ASSERT_TRUE(opened->read(0, &byte, 1));
  EXPECT_FALSE(last_read_failure(*opened).has_value());
}

// The device names its file through vhdhost's own request in operation 1,
// and answers any other request with 0, leaving the argument alone.
TEST(FileDeviceRequest, NamesItsFileAndNothingElse) {
  const std::string path = temporary_path("named_device");
  std::ofstream(path, std::ios::binary) << "bytes";
  {
    const auto file = std::make_shared<read_only_file>(path);
    device* named = new file_device(file);

    const read_only_file* answered = nullptr;
    EXPECT_EQ(named->operation_1(kWhichFileRequest, &answered), kFileRequestAnswered);
    EXPECT_EQ(answered, file.get());
    EXPECT_EQ(which_file(*named), file.get());

    const read_only_file* untouched = nullptr;
    EXPECT_EQ(named->operation_1(kWhichFileRequest + 1, &untouched), 0u);
    EXPECT_EQ(named->operation_1(0, &untouched), 0u);
    EXPECT_EQ(untouched, nullptr);
    named->destroy();
  }
  // Windows removes no file that is still open.
  std::filesystem::remove(path);
}

}  // namespace
