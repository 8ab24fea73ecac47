#include "host/disks/disk_range_read.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/input/file_device.h"
#include "host/input/read_only_file.h"
#include "host/platform/platform.h"
#include "tests/fakes/call_log.h"
#include "tests/fakes/fake_device.h"
#include "tests/support/temporary_path.h"
#include "tools/byte_pattern/byte_pattern.h"

namespace {

struct range_case {
  const char* name;
  uint64_t disk_size;
  uint64_t offset;
  uint64_t length;
  // The disk's calls, in order: whole sectors where the range allows, single
  // bytes at its ends, nothing outside it.
  std::vector<std::string> calls;
};

const range_case kRanges[] = {
    {"whole_sectors", 4096, 1024, 2048, {"disk.set_unit_size(512)", "disk.read(2,4)"}},
    {"both_ends_inside_sectors",
     4096,
     510,
     1027,
     {"disk.set_unit_size(1)", "disk.read(510,2)", "disk.set_unit_size(512)", "disk.read(1,2)",
      "disk.set_unit_size(1)", "disk.read(1536,1)"}},
    {"inside_one_sector", 4096, 700, 100, {"disk.set_unit_size(1)", "disk.read(700,100)"}},
    {"up_to_an_odd_end",
     2000,
     0,
     2000,
     {"disk.set_unit_size(512)", "disk.read(0,3)", "disk.set_unit_size(1)", "disk.read(1536,464)"}},
    {"last_byte", 2000, 1999, 1, {"disk.set_unit_size(1)", "disk.read(1999,1)"}},
    {"nothing", 2000, 2000, 0, {}},
};

void expect_range_read(const range_case& c) {
  call_log log;
  const std::vector<uint8_t> bytes = patterned_disk(c.disk_size);
  fake_device disk("disk", bytes, &log);
  std::vector<uint8_t> buffer(c.length + 1, 0xEE);
  failed_read failure;
  ASSERT_TRUE(read_disk_range(disk, {512, 1}, c.offset, c.length, buffer.data(), &failure));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + c.offset, bytes.begin() + c.offset + c.length),
            std::vector<uint8_t>(buffer.begin(), buffer.end() - 1));
  EXPECT_EQ(0xEE, buffer.back()) << "a byte written past the range";
  EXPECT_EQ(c.calls, log.entries());
}

TEST(DiskRangeRead, ReadsSectorsWhereTheRangeAllowsAndBytesAtItsEnds) {
  for (const range_case& c : kRanges) {
    SCOPED_TRACE(c.name);
    expect_range_read(c);
  }
}

TEST(DiskRangeRead, NamesTheFailingReadAndReadsNoFurther) {
  call_log log;
  fake_device disk("disk", patterned_disk(4096), &log);
  disk.fail_reads_touching(1024, 1025);
  std::vector<uint8_t> buffer(4096);
  failed_read failure;
  EXPECT_FALSE(read_disk_range(disk, {512, 1}, 100, 3000, buffer.data(), &failure));
  EXPECT_EQ(512u, failure.byte);
  EXPECT_EQ(2560u, failure.bytes);
  // Nothing is read after the failure.
  EXPECT_EQ("disk.read(1,5)", log.entries().back());
}

// A virtual disk whose reads fail, answering vhdhost's requests as the
// module passes them on to a file device: it names the file it reads, if
// given, and tells its latest failure, if given.
class told_disk final : public device {
 public:
  told_disk(const read_only_file* file, std::optional<file_read_failure> failure)
      : file_(file), failure_(failure) {}

  void destroy() override {}
  uint32_t operation_1(uint32_t request, void* argument) override {
    if (request == kWhichFileRequest && file_) {
      *static_cast<const read_only_file**>(argument) = file_;
      return kFileRequestAnswered;
    }
    if (request == kLastFailureRequest && failure_) {
      *static_cast<file_read_failure*>(argument) = *failure_;
      return kFileRequestAnswered;
    }
    return 0;
  }
  uint32_t get_unit_size() override { return 512; }
  void set_unit_size(uint32_t) override {}
  bool read(uint64_t, void*, uint32_t) override { return false; }
  uint64_t size() override { return 1 << 20; }

 private:
  const read_only_file* const file_;
  const std::optional<file_read_failure> failure_;
};

// A media error, in whatever code the system gives it.
#ifdef _WIN32
const int kMediaError = 23;  // ERROR_CRC
#else
const int kMediaError = EIO;
#endif

struct message_case {
  const char* name;
  bool names_file;
  std::optional<file_read_failure> failure;
  // With "IMG" for the file's path and "REASON" for the system's text of
  // kMediaError.
  std::string message;
};

const message_case kMessages[] = {
    {"media_error", true, file_read_failure{5243392, kMediaError},
     "IMG: reading disk 2 failed at byte 11534336: file byte 5243392: REASON"},
    {"past_the_end", true, file_read_failure{1 << 30, 0},
     "IMG: reading disk 2 failed at byte 11534336: file byte 1073741824: past the end of the "
     "file (5 bytes)"},
    {"no_failure_told", true, std::nullopt,
     "IMG: reading disk 2 failed at byte 11534336 (1048576 bytes asked for)"},
    {"no_file_named", false, file_read_failure{5243392, kMediaError},
     "reading disk 2 failed at byte 11534336 (1048576 bytes asked for)"},
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The message names the image file and says where in it and why a read
// failed, as far as the disk tells.
TEST(DiskRangeRead, MessageSaysWhichFileFailedWhereAndWhy) {
  const std::string path = temporary_path("told_disk");
  std::ofstream(path, std::ios::binary) << "bytes";
  {
    const read_only_file file(path);
    for (const message_case& c : kMessages) {
      SCOPED_TRACE(c.name);
      told_disk disk(c.names_file ? &file : nullptr, c.failure);
      const std::string expected =
          replaced(replaced(c.message, "IMG", path), "REASON", platform::error_text(kMediaError));
      EXPECT_EQ(failed_read_message(disk, 2, failed_read{11534336, 1048576}), expected);
    }
  }
  // Windows removes no file that is still open.
  std::filesystem::remove(path);
}

}  // namespace
