#include "host/output/disk_copier.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "host/disks/disk_range_read.h"
#include "host/disks/range_plan.h"
#include "host/output/digest_pipeline.h"
#include "host/output/digests.h"
#include "host/output/output_file.h"
#include "host/output/write_behind_queue.h"
#include "sdk/device.h"
#include "tests/support/read_range.h"
#include "tests/support/temporary_path.h"
#include "tools/byte_pattern/byte_pattern.h"

namespace {

struct read_call {
  uint32_t unit;
  uint64_t position;
  uint32_t count;
};

// A disk over bytes in memory that keeps every read it is asked for and
// answers false for any read that reaches past its end.
class recorded_disk final : public device {
 public:
  explicit recorded_disk(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  void destroy() override {}
  uint32_t operation_1(uint32_t, void*) override { return 0; }
  uint32_t get_unit_size() override { return unit_; }
  void set_unit_size(uint32_t unit) override { unit_ = unit; }
  bool read(uint64_t position, void* buffer, uint32_t count) override {
    calls.push_back(read_call{unit_, position, count});
    read_range range;
    if (!read_range_within(bytes_.size(), position, count, unit_, &range) ||
        range.from == failing_byte || touches_bad_sector(range))
      return false;
    std::copy(bytes_.begin() + range.from, bytes_.begin() + range.from + range.length,
              static_cast<uint8_t*>(buffer));
    return true;
  }
  uint64_t size() override { return bytes_.size(); }

  std::vector<read_call> calls;
  uint64_t failing_byte = UINT64_MAX;
  // 512-byte sectors whose every read fails.
  std::set<uint64_t> bad_sectors;

 private:
  bool touches_bad_sector(const read_range& range) const {
    if (range.length == 0) return false;
    const auto bad = bad_sectors.lower_bound(range.from / 512);
    return bad != bad_sectors.end() && *bad <= (range.from + range.length - 1) / 512;
  }

  const std::vector<uint8_t> bytes_;
  uint32_t unit_ = 512;
};

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct copy_case {
  const char* name;
  size_t disk_size;
  uint32_t unit;
  uint32_t chunk;
  uint64_t offset;
  uint64_t length;
};

const copy_case kCopies[] = {
    {"whole_disk_in_sectors", 10240, 512, 2048, 0, 10240},
    {"tail_shorter_than_a_unit", 10000, 4096, 2048, 0, 10000},
    {"disk_shorter_than_a_unit", 4095, 4096, 2048, 0, 4095},
    {"both_ends_inside_units", 20000, 4096, 3, 100, 19800},
    {"single_bytes", 5000, 1, 7, 1, 4998},
    {"one_unit_per_call", 8192, 4096, 1, 0, 8192},
    {"unit_no_multiple_of_a_sector", 100000, 1000, 5, 3, 99990},
    {"inside_one_sector", 2048, 512, 4, 600, 300},
    {"nothing", 2048, 512, 4, 1024, 0},
    {"chunks_larger_than_a_write", 3u << 20, 512, 1536, 512, 3u << 19},
};

// The output holds exactly the range; every read lies inside it, asks for at
// most a chunk, and uses a unit other than the one asked for only where the
// range does not fill that unit.
void expect_copy(const copy_case& c) {
  const std::vector<uint8_t> bytes = patterned_disk(c.disk_size);
  recorded_disk disk(bytes);
  const std::string path = temporary_path(c.name);
  {
    output_file file(path);
    write_behind_queue out(file);
    disk_copier copier(disk, 0, c.unit, c.chunk, out);
    copier.copy(c.offset, c.offset + c.length);
    out.commit();
  }
  const std::vector<uint8_t> expected(bytes.begin() + c.offset,
                                      bytes.begin() + c.offset + c.length);
  EXPECT_EQ(file_bytes(path), expected);
  std::filesystem::remove(path);

  uint64_t covered = 0;
  for (const read_call& call : disk.calls) {
    const uint64_t from = call.position * call.unit;
    EXPECT_GE(from, c.offset);
    EXPECT_LE(from + uint64_t(call.count) * call.unit, c.offset + c.length);
    EXPECT_LE(call.count, c.chunk);
    if (call.unit != c.unit) {
      const bool in_head = from < (c.offset + c.unit - 1) / c.unit * c.unit;
      const bool in_tail = from >= (c.offset + c.length) / c.unit * c.unit;
      EXPECT_TRUE(in_head || in_tail) << "unit " << call.unit << " at byte " << from;
    }
    covered += uint64_t(call.count) * call.unit;
  }
  EXPECT_EQ(covered, c.length);
}

TEST(DiskCopier, CopiesTheRangeReadingOnlyInsideIt) {
  for (const copy_case& c : kCopies) {
    SCOPED_TRACE(c.name);
    expect_copy(c);
  }
}

TEST(DiskCopier, FailedReadNamesTheDiskAndByteAndLeavesNoOutput) {
  recorded_disk disk(patterned_disk(8192));
  disk.failing_byte = 4096;
  const std::string path = temporary_path("failed_read");
  {
    output_file file(path);
    write_behind_queue out(file);
    disk_copier copier(disk, 3, 512, 4, out);
    try {
      copier.copy(0, 8192);
      ADD_FAILURE() << "the copy went through";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("disk 3 failed at byte 4096"), std::string::npos)
          << error.what();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
}

// With zero_unreadable the copy goes on: exactly the bad sectors within the
// range are zeros and listed, neighbours joined; the rest is the disk's.
TEST(DiskCopier, ZeroUnreadableLosesOnlyTheBadSectors) {
  const std::vector<uint8_t> bytes = patterned_disk(16384);
  recorded_disk disk(bytes);
  disk.bad_sectors = {0, 3, 4, 10, 31};
  const uint64_t from = 100;
  const uint64_t to = 16000;
  const std::string path = temporary_path("salvage");
  std::vector<failed_read> lost;
  {
    output_file file(path);
    write_behind_queue out(file);
    disk_copier copier(disk, 0, 4096, 2, out, false, true);
    copier.copy(from, to);
    out.commit();
    lost = copier.unreadable();
  }
  std::vector<uint8_t> expected(bytes.begin() + from, bytes.begin() + to);
  for (const uint64_t sector : disk.bad_sectors)
    for (uint64_t byte = std::max(from, sector * 512); byte < std::min(to, sector * 512 + 512);
         ++byte)
      expected[byte - from] = 0;
  EXPECT_EQ(file_bytes(path), expected);
  std::filesystem::remove(path);
  std::string listed;
  for (const failed_read& range : lost)
    listed += std::to_string(range.byte) + "+" + std::to_string(range.bytes) + " ";
  EXPECT_EQ(listed, "100+412 1536+1024 5120+512 15872+128 ");
}

TEST(OutputFile, ZeroRunsAndATrailingHoleReadBackAsZeros) {
  std::vector<uint8_t> bytes(3 << 20, 0);
  bytes[5] = 1;
  bytes[(1 << 20) + 70000] = 2;
  const std::string path = temporary_path("zero_runs");
  {
    output_file file(path);
    write_behind_queue out(file);
    out.write(bytes.data(), 1 << 20);
    out.write(bytes.data() + (1 << 20), bytes.size() - (1 << 20));
    out.commit();
  }
  EXPECT_EQ(file_bytes(path), bytes);
  std::filesystem::remove(path);
}

// Known zeros are not read: every read the disk is asked for lies clear of
// the whole units the zeros hold, and the output, a file with holes or a
// pipe given zeros, still holds the disk's bytes.
TEST(DiskCopier, KnownZerosAreNotAskedFor) {
  std::vector<uint8_t> bytes = patterned_disk(3u << 20);
  const std::vector<disk_stretch> stretches = {
      {1000, 70000}, {1u << 20, 2u << 20}, {(3u << 20) - 4096, 3u << 20}};
  for (const disk_stretch& zeros : stretches)
    std::fill(bytes.begin() + std::ptrdiff_t(zeros.from), bytes.begin() + std::ptrdiff_t(zeros.to),
              0);
  const known_zeros zeros(stretches);
  const uint32_t units[] = {512, 4096, 1000, 1};
#ifdef _WIN32
  const bool kToFile[] = {true};
#else
  const bool kToFile[] = {true, false};
#endif
  for (const uint32_t unit : units) {
    for (const bool to_file : kToFile) {
      SCOPED_TRACE("unit " + std::to_string(unit) + (to_file ? ", file" : ", pipe"));
      recorded_disk disk(bytes);
      const std::string path = temporary_path("known_zeros");
#ifndef _WIN32
      if (!to_file) {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      }
#endif
      std::vector<uint8_t> received;
      std::thread reader([&] {
        if (!to_file) received = file_bytes(path);
      });
      {
        output_file file(path);
        write_behind_queue out(file);
        disk_copier copier(disk, 0, unit, 64, out);
        copier.copy(3, bytes.size() - 5, zeros);
        out.commit();
      }
      reader.join();
      if (to_file) received = file_bytes(path);
      std::filesystem::remove(path);
      EXPECT_TRUE(received == std::vector<uint8_t>(bytes.begin() + 3, bytes.end() - 5));
      uint64_t read_bytes = 0;
      for (const read_call& call : disk.calls) {
        const uint64_t from = call.position * call.unit;
        const uint64_t to = from + uint64_t(call.count) * call.unit;
        EXPECT_GE(zeros.next_whole_units(from, call.unit).from, to) << "read at " << from;
        read_bytes += to - from;
      }
      EXPECT_LT(read_bytes, bytes.size() - (1u << 20));
    }
  }
}

// The digests cover the known zeros, which are not read, and a buffer that
// an inline output is done with is not read into again while it is hashed:
// the digest is that of the disk's bytes, for a file and for /dev/null,
// which takes each write at once.
TEST(DiskCopier, DigestsHoldTheKnownZerosAndEveryBuffer) {
  std::vector<uint8_t> bytes = patterned_disk(12u << 20);
  std::fill(bytes.begin() + (1u << 20), bytes.begin() + (3u << 20), 0);
  const known_zeros zeros({{1u << 20, 3u << 20}});
  digest_pipeline expected({digest_algorithm::sha512});
  expected.add(bytes.data(), bytes.size());
  const std::vector<std::string> wanted = expected.finish();
  std::vector<std::string> outputs = {temporary_path("hashed")};
#ifndef _WIN32
  outputs.push_back("/dev/null");
#endif
  for (const std::string& path : outputs) {
    SCOPED_TRACE(path);
    recorded_disk disk(bytes);
    digest_pipeline digests({digest_algorithm::sha512});
    std::vector<std::string> hashed;
    {
      output_file file(path);
      write_behind_queue out(file);
      disk_copier copier(disk, 0, 512, 2048, out, false);
      copier.hash_with(digests);
      copier.copy(0, bytes.size(), zeros);
      out.commit();
      // Before the copier goes, which would drop what is still queued.
      hashed = digests.finish();
    }
    EXPECT_EQ(hashed, wanted);
  }
  std::filesystem::remove(outputs.front());
}

#ifndef _WIN32
// A pipe is written inline, in the copier's thread, through the one buffer
// the copier then keeps; the bytes still come whole and in order. A file
// keeps its writer thread.
TEST(DiskCopier, PipeIsWrittenInlineAndGetsEveryByteInOrder) {
  const std::vector<uint8_t> bytes = patterned_disk(5u << 20);
  recorded_disk disk(bytes);
  const std::string pipe_path = temporary_path("copier_pipe");
  ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
  std::vector<uint8_t> received;
  std::thread reader([&] {
    std::ifstream in(pipe_path, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  {
    output_file pipe(pipe_path);
    write_behind_queue out(pipe);
    EXPECT_TRUE(out.writes_inline());
    disk_copier copier(disk, 0, 512, 2048, out);
    copier.copy(100, bytes.size() - 100);
    out.commit();
  }
  reader.join();
  std::filesystem::remove(pipe_path);
  EXPECT_TRUE(received == std::vector<uint8_t>(bytes.begin() + 100, bytes.end() - 100));

  const std::string file_path = temporary_path("copier_file");
  output_file file(file_path);
  EXPECT_FALSE(write_behind_queue(file).writes_inline());
}
#endif

}  // namespace

namespace {

// The reads as one per run of the same unit: a chunk splits what the plan
// reads at once into several calls.
std::vector<read_call> joined(const std::vector<read_call>& calls) {
  std::vector<read_call> runs;
  for (const read_call& call : calls) {
    if (!runs.empty() && runs.back().unit == call.unit &&
        runs.back().position + runs.back().count == call.position)
      runs.back().count += call.count;
    else
      runs.push_back(call);
  }
  return runs;
}

// cat and the mount read a range by one plan: for every unit, the copier
// asks the disk for the reads read_disk_range asks for, in chunks.
TEST(DiskCopier, ReadsAsTheMountsRangeReadDoesForEveryUnit) {
  const std::vector<uint8_t> bytes = patterned_disk(70000);
  for (const uint32_t unit : {1u, 3u, 512u, 1000u, 4096u}) {
    SCOPED_TRACE(unit);
    const uint64_t from = 101, to = 69001;
    recorded_disk copied(bytes);
    {
      output_file file(temporary_path("same_plan"));
      write_behind_queue out(file);
      disk_copier copier(copied, 0, unit, 7, out, false);
      copier.copy(from, to);
    }
    recorded_disk ranged(bytes);
    std::vector<uint8_t> buffer(to - from);
    failed_read failure;
    ASSERT_TRUE(
        read_disk_range(ranged, read_units_for(unit), from, to - from, buffer.data(), &failure));
    const std::vector<read_call> runs = joined(copied.calls);
    ASSERT_EQ(runs.size(), ranged.calls.size());
    for (size_t index = 0; index < runs.size(); ++index) {
      EXPECT_EQ(runs[index].unit, ranged.calls[index].unit);
      EXPECT_EQ(runs[index].position, ranged.calls[index].position);
      EXPECT_EQ(runs[index].count, ranged.calls[index].count);
    }
  }
}

}  // namespace
