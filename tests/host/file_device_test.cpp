#include "host/file_device.h"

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

// Crosses several read-ahead windows and ends inside a sector.
const size_t kFileSize = 3 * 256 * 1024 + 123;

struct read_case {
  const char* name;
  uint32_t unit;
  uint64_t position;
  uint32_t count;
  bool answers;
};

class file_device_test : public testing::TestWithParam<read_case> {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() / "vhdhost_test_device").string();
    bytes_.resize(kFileSize);
    for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = uint8_t(i * 13 + i / 509);
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes_.data()), std::streamsize(bytes_.size()));
    device_ = new file_device(std::make_shared<read_only_file>(path_));
  }
  void TearDown() override {
    device_->destroy();
    std::filesystem::remove(path_);
  }

  std::string path_;
  std::vector<uint8_t> bytes_;
  device* device_ = nullptr;
};

// A read answers true exactly when the whole range lies in the file, and
// then delivers its bytes; a refused read leaves the buffer untouched.
TEST_P(file_device_test, reads_exactly_the_ranges_inside_the_file) {
  const read_case& c = GetParam();
  device_->set_unit_size(c.unit);
  // A refused read must not touch the buffer, so it need not hold it all.
  const size_t length = size_t(std::min<uint64_t>(uint64_t(c.count) * c.unit, 2 * kFileSize));
  std::vector<uint8_t> buffer(length + 1, 0xA5);
  ASSERT_EQ(device_->read(c.position, buffer.data(), c.count), c.answers);
  if (c.answers) {
    const size_t from = size_t(c.position * c.unit);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end() - 1, bytes_.begin() + from));
  } else {
    EXPECT_EQ(buffer, std::vector<uint8_t>(length + 1, 0xA5));
  }
  EXPECT_EQ(buffer.back(), 0xA5);
  EXPECT_EQ(device_->size(), kFileSize);
  EXPECT_EQ(device_->get_unit_size(), c.unit);
}

INSTANTIATE_TEST_SUITE_P(
    reads, file_device_test,
    testing::Values(read_case{"table_entry", 1, 1536, 4, true},
                    read_case{"sector_across_windows", 1, 256 * 1024 - 100, 512, true},
                    read_case{"whole_file_in_bytes", 1, 0, kFileSize, true},
                    read_case{"large_read_straight_from_the_file", 512, 1, 1024, true},
                    read_case{"last_byte", 1, kFileSize - 1, 1, true},
                    read_case{"one_byte_past_the_end", 1, kFileSize - 1, 2, false},
                    read_case{"sector_over_the_end", 512, kFileSize / 512, 1, false},
                    read_case{"position_past_the_end", 4096, kFileSize / 4096 + 1, 0, false},
                    read_case{"nothing_at_the_end", 1, kFileSize, 0, true},
                    read_case{"product_that_would_wrap", 4096, UINT64_MAX / 4096, 1, false},
                    read_case{"count_that_would_wrap", 65536, 1, UINT32_MAX, false}),
    [](const testing::TestParamInfo<read_case>& info) { return std::string(info.param.name); });

// The device names its file through vhdhost's own request in operation 1,
// and answers any other request with 0, leaving the argument alone.
TEST(file_device_request, names_its_file_and_nothing_else) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "vhdhost_test_named_device").string();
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
