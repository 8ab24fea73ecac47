// A copy through the module itself skips the blocks the image's table says
// were never written, and the holes of a fixed image's file: the module's
// disk is not asked for them, and the output still holds the module's
// bytes, for each of the units cat takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/disks/host_services.h"
#include "host/disks/opened_images.h"
#include "host/disks/plugin_module.h"
#include "host/input/input_files.h"
#include "host/input/known_zeros.h"
#include "host/input/read_only_file.h"
#include "host/output/disk_copier.h"
#include "host/output/output_file.h"
#include "host/output/write_behind_queue.h"
#include "tests/support/sparse_file.h"
#include "tests/support/temporary_path.h"
#include "tools/byte_pattern/byte_pattern.h"
#include "tools/image_builder/vhd_image_builder.h"

namespace {

// Passes every call on to the module's disk and keeps the byte ranges read.
class counting_disk final : public device {
 public:
  explicit counting_disk(device& disk) : disk_(disk) {}

  void destroy() override {}
  uint32_t operation_1(uint32_t request, void* argument) override {
    return disk_.operation_1(request, argument);
  }
  uint32_t get_unit_size() override { return disk_.get_unit_size(); }
  void set_unit_size(uint32_t unit) override { disk_.set_unit_size(unit); }
  bool read(uint64_t position, void* buffer, uint32_t count) override {
    const uint64_t unit = disk_.get_unit_size();
    reads.push_back({position * unit, (position + count) * unit});
    return disk_.read(position, buffer, count);
  }
  uint64_t size() override { return disk_.size(); }

  std::vector<disk_stretch> reads;

 private:
  device& disk_;
};

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies the module's disk in each of the units cat takes, past the known
// zeros: the output is the disk's bytes, and the module's disk is asked for
// data_bytes in all, none of them within the zeros.
void expect_copies_read_only_data(device& module_disk, const std::vector<uint8_t>& disk,
                                  const known_zeros& zeros, uint64_t data_bytes) {
  for (const uint32_t unit : {512u, 4096u, 1u}) {
    SCOPED_TRACE("unit " + std::to_string(unit));
    counting_disk counted(module_disk);
    const std::string out_path = temporary_path("unwritten.raw");
    {
      output_file file(out_path);
      write_behind_queue out(file);
      disk_copier copier(counted, 0, unit, 256, out, false);
      copier.copy(0, disk.size(), zeros);
      out.commit();
    }
    EXPECT_TRUE(file_bytes(out_path) == disk);
    std::filesystem::remove(out_path);
    uint64_t read_bytes = 0;
    for (const disk_stretch& read : counted.reads) {
      EXPECT_GE(zeros.next_whole_units(read.from, unit).from, read.to) << "read at " << read.from;
      read_bytes += read.to - read.from;
    }
    EXPECT_EQ(read_bytes, data_bytes);
  }
}

TEST(UnwrittenReads, CopySkipsUnwrittenBlocksAndKeepsTheModulesBytes) {
  const uint32_t block = 65536;
  std::vector<uint8_t> disk(9 * block + 1024, 0);
  for (const size_t written : {1, 4, 5})
    fill_pattern(disk.data() + written * block, block, written);
  vhd_image::dynamic_options options;
  options.block_size = block;
  const std::string image_path = temporary_path("unwritten.vhd");
  const std::vector<uint8_t> image = vhd_image::build_dynamic(disk, options).bytes;
  std::ofstream(image_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  const file_list files = {std::make_shared<read_only_file>(image_path)};

  const plugin_module module(VHD_MODULE_PATH);
  host_services services;
  const opened_images images(module, services, files);
  const input_file input = input_of(files[0]);
  const known_zeros zeros = unwritten_blocks_of(&input);
  ASSERT_EQ(zeros.stretches().size(), 3u);

  expect_copies_read_only_data(images.disk(0), disk, zeros, 3u * block);
  std::filesystem::remove(image_path);
}

TEST(UnwrittenReads, CopySkipsTheHolesOfAFixedImagesFile) {
  // Data in pieces 0, 3 and 4 and the first 1000 bytes of 9; zeros
  // elsewhere, which the file leaves as holes.
  std::vector<uint8_t> disk(12 * kSparsePiece, 0);
  fill_pattern(disk.data(), kSparsePiece, 0);
  fill_pattern(disk.data() + 3 * kSparsePiece, 2 * kSparsePiece, 3);
  fill_pattern(disk.data() + 9 * kSparsePiece, 1000, 9);
  const std::string image_path = temporary_path("holes.vhd");
  write_sparse(image_path, vhd_image::build_fixed(disk).bytes);
  const file_list files = {std::make_shared<read_only_file>(image_path)};

  const plugin_module module(VHD_MODULE_PATH);
  host_services services;
  const opened_images images(module, services, files);
  const input_file input = input_of(files[0]);
  std::vector<file_hole> holes;
  if (!files[0]->find_holes(0, files[0]->size(), holes) || holes.empty()) {
    std::filesystem::remove(image_path);
    GTEST_SKIP() << "the temporary folder's file system keeps no holes";
  }
  const known_zeros zeros = unwritten_blocks_of(&input);
  EXPECT_EQ(zeros.stretches().size(), 3u);

  expect_copies_read_only_data(images.disk(0), disk, zeros, 4u * kSparsePiece);
  std::filesystem::remove(image_path);
}

}  // namespace
