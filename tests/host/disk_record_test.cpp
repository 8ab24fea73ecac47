// The run's records of the disks the module offers: each disk's number,
// size and FILE as the module says them, and its map, known zeros and
// partition table made once, however many threads ask, and shared.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/disks/host_services.h"
#include "host/input/input_files.h"
#include "host/offered/offered_disks.h"
#include "tests/support/temporary_path.h"
#include "tools/byte_pattern/byte_pattern.h"
#include "tools/image_builder/vhd_image_builder.h"

namespace {

class DiskRecords : public testing::Test {
 protected:
  void SetUp() override {
    // Blocks 1 and 3 of four written, an MBR with one partition in block 0
    // of the second image only.
    const uint32_t block = 65536;
    std::vector<uint8_t> disk(4 * block, 0);
    fill_pattern(disk.data() + block, block, 1);
    fill_pattern(disk.data() + 3 * block, block, 3);
    write(paths_[0], vhd_image::build_dynamic(disk, {block, nullptr}).bytes);
    disk[446 + 4] = 0x83;  // Linux
    disk[446 + 8] = 1;     // from sector 1
    disk[446 + 12] = 100;  // for 100 sectors
    disk[510] = 0x55;
    disk[511] = 0xAA;
    write(paths_[1], vhd_image::build_fixed(disk).bytes);
    write(paths_[2], std::vector<uint8_t>(4096, 7));  // no image
    inputs_ = open_inputs({paths_[0], paths_[2], paths_[1]});
  }
  void TearDown() override {
    for (const std::string& path : paths_) std::filesystem::remove(path);
  }

  static void write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  const std::vector<std::string> paths_ = {temporary_path("record_dynamic.vhd"),
                                           temporary_path("record_fixed.vhd"),
                                           temporary_path("record_none.raw")};
  std::vector<input_file> inputs_;
  host_services services_;
};

TEST_F(DiskRecords, NameEachDisksNumberSizeAndFile) {
  const offered_disks disks(VHD_MODULE_PATH, services_, inputs_,
                            opened_files(inputs_, unopened_files::skipped));
  ASSERT_EQ(disks.disk_count(), 2u);
  EXPECT_EQ(disks.disk(0).number(), 0u);
  EXPECT_EQ(disks.disk(0).size(), 4u * 65536);
  EXPECT_EQ(disks.disk(0).input(), &inputs_[0]);
  EXPECT_EQ(disks.disk(1).input(), &inputs_[2]);
  EXPECT_TRUE(disks.disk(1).input()->examined.is_image());
  // A copy of the FILE's input names the same disk; a FILE with no image
  // names none.
  const input_file copy = inputs_[2];
  EXPECT_EQ(disks.disk_of(copy), &disks.disk(1));
  EXPECT_EQ(disks.disk_of(inputs_[1]), nullptr);
}

TEST_F(DiskRecords, MakeMapZerosAndTableOnceForEveryThread) {
  const offered_disks disks(VHD_MODULE_PATH, services_, inputs_,
                            opened_files(inputs_, unopened_files::skipped));
  const disk_record& dynamic = disks.disk(0);
  std::vector<std::shared_ptr<const allocation_map>> maps(8);
  std::vector<const zeros_source*> zeros(8);
  std::vector<std::thread> askers;
  for (size_t at = 0; at < maps.size(); ++at)
    askers.emplace_back([&, at] {
      maps[at] = dynamic.map();
      zeros[at] = &dynamic.zeros();
    });
  for (std::thread& asker : askers) asker.join();
  ASSERT_NE(maps[0], nullptr);
  for (size_t at = 1; at < maps.size(); ++at) {
    EXPECT_EQ(maps[at], maps[0]);
    EXPECT_EQ(zeros[at], zeros[0]);
  }
  // Blocks 0 and 2 were never written.
  const disk_stretch first = zeros[0]->next_whole_units(0, 1, UINT64_MAX);
  const disk_stretch second = zeros[0]->next_whole_units(first.to, 1, UINT64_MAX);
  EXPECT_EQ(first.from, 0u);
  EXPECT_EQ(first.to, 65536u);
  EXPECT_EQ(second.from, 2u * 65536);
  EXPECT_EQ(second.to, 3u * 65536);
  EXPECT_EQ(zeros[0]->next_whole_units(second.to, 1, UINT64_MAX).from, UINT64_MAX);
  EXPECT_EQ(maps[0]->stored_bytes(), 2u * 65536);

  const partition_table& table = disks.disk(1).partitions();
  EXPECT_EQ(&disks.disk(1).partitions(), &table);
  ASSERT_EQ(table.partitions.size(), 1u);
  EXPECT_EQ(table.partitions[0].start, 512u);
  EXPECT_TRUE(dynamic.partitions().partitions.empty());
}

}  // namespace
