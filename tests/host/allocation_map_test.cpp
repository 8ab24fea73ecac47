#include "host/input/allocation_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "format/vhd_constants.h"
#include "host/input/input_files.h"
#include "tests/support/temporary_path.h"
#include "tools/image_builder/vhd_image_builder.h"

namespace {

const uint32_t kBlock = 4096;
const uint64_t kSector = 512;

std::vector<disk_run> runs_of(const vhd_image::built_image& image) {
  const std::string path = temporary_path("map.vhd");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.bytes.data()),
             std::streamsize(image.bytes.size()));
  std::vector<disk_run> runs;
  {
    const std::vector<input_file> inputs = open_inputs({path});
    runs = allocation_map(*inputs[0].file, examine_input(inputs[0])).runs();
  }
  std::filesystem::remove(path);
  return runs;
}

// Four blocks of 4096 bytes; blocks 0 and 2 stored.
vhd_image::built_image four_blocks() {
  vhd_image::dynamic_options options;
  options.block_size = kBlock;
  options.allocated = [](uint64_t block) { return block % 2 == 0; };
  return vhd_image::build_dynamic(std::vector<uint8_t>(4 * kBlock, 1), options);
}

uint64_t data_of(const vhd_image::built_image& image, size_t block) {
  return (uint64_t(image.table[block]) + 1) * kSector;
}

void put_entry(vhd_image::built_image& image, size_t block, uint32_t entry) {
  vhd_image::put_be32(image.bytes, image.table_offset + 4 * block, entry);
}

disk_run allocated(uint64_t start, uint64_t length, uint64_t offset) {
  return disk_run{start, length, run_state::allocated, offset};
}
disk_run unwritten(uint64_t start, uint64_t length) {
  return disk_run{start, length, run_state::unwritten, 0};
}
disk_run odd(uint64_t start, uint64_t length) { return disk_run{start, length, run_state::odd, 0}; }

struct map_case {
  const char* name;
  std::function<vhd_image::built_image()> build;
  // The runs expected of the image built.
  std::function<std::vector<disk_run>(const vhd_image::built_image&)> expected;
};

const map_case kCases[] = {
    {"fixed: the whole disk at offset 0",
     [] { return vhd_image::build_fixed(std::vector<uint8_t>(4096, 7)); },
     [](const vhd_image::built_image&) { return std::vector<disk_run>{allocated(0, 4096, 0)}; }},
    {"fixed: a size past the footer is odd",
     [] {
       vhd_image::built_image image = vhd_image::build_fixed(std::vector<uint8_t>(4096, 7));
       vhd_image::put_footer_be64(image, vhd_image::kFooterOriginalSize, 8192);
       return image;
     },
     [](const vhd_image::built_image&) {
       return std::vector<disk_run>{allocated(0, 4096, 0), odd(4096, 4096)};
     }},
    {"dynamic: stored blocks at their data, the rest unwritten", four_blocks,
     [](const vhd_image::built_image& image) {
       return std::vector<disk_run>{
           allocated(0, kBlock, data_of(image, 0)), unwritten(kBlock, kBlock),
           allocated(2 * kBlock, kBlock, data_of(image, 2)), unwritten(3 * kBlock, kBlock)};
     }},
    {"dynamic: neighbours merge where the file continues",
     [] {
       vhd_image::built_image image = four_blocks();
       // Block 1's data right behind block 0's, bitmap sector and all.
       put_entry(image, 1, image.table[0] + kBlock / kSector);
       put_entry(image, 2, vhd_format::kUnallocatedBlock);
       return image;
     },
     [](const vhd_image::built_image& image) {
       return std::vector<disk_run>{allocated(0, 2 * kBlock, data_of(image, 0)),
                                    unwritten(2 * kBlock, 2 * kBlock)};
     }},
    {"dynamic: an entry past the file, on the table, on the footer",
     [] {
       vhd_image::built_image image = four_blocks();
       put_entry(image, 0, 0x7fffff00);
       // Block 1's data begins where the table does.
       put_entry(image, 1, uint32_t(image.table_offset / kSector) - 1);
       put_entry(image, 3, uint32_t(image.footer_offset / kSector) - 2);
       return image;
     },
     [](const vhd_image::built_image& image) {
       return std::vector<disk_run>{odd(0, 2 * kBlock),
                                    allocated(2 * kBlock, kBlock, data_of(image, 2)),
                                    odd(3 * kBlock, kBlock)};
     }},
    {"dynamic: a table shorter than the disk leaves the rest odd",
     [] {
       vhd_image::built_image image = four_blocks();
       vhd_image::put_be32(image.bytes, image.header_offset + vhd_image::kHeaderMaxTableEntries, 2);
       return image;
     },
     [](const vhd_image::built_image& image) {
       return std::vector<disk_run>{allocated(0, kBlock, data_of(image, 0)),
                                    unwritten(kBlock, kBlock), odd(2 * kBlock, 2 * kBlock)};
     }},
    {"dynamic: a block size that is no multiple of 512 makes the disk odd",
     [] {
       vhd_image::built_image image = four_blocks();
       vhd_image::put_be32(image.bytes, image.header_offset + vhd_image::kHeaderBlockSize, 1000);
       return image;
     },
     [](const vhd_image::built_image&) { return std::vector<disk_run>{odd(0, 4 * kBlock)}; }},
    {"dynamic: the last block cut at the disk's end",
     [] {
       vhd_image::dynamic_options options;
       options.block_size = kBlock;
       options.allocated = [](uint64_t) { return true; };
       return vhd_image::build_dynamic(std::vector<uint8_t>(kBlock + 1000, 1), options);
     },
     [](const vhd_image::built_image& image) {
       return std::vector<disk_run>{allocated(0, kBlock, data_of(image, 0)),
                                    allocated(kBlock, 1000, data_of(image, 1))};
     }},
    {"no image: no runs",
     [] {
       vhd_image::built_image image = four_blocks();
       image.bytes.pop_back();
       return image;
     },
     [](const vhd_image::built_image&) { return std::vector<disk_run>{}; }},
};

std::string text_of(const std::vector<disk_run>& runs) {
  static const char* const kStates[] = {"unwritten", "allocated", "odd", "file hole"};
  std::string text;
  for (const disk_run& run : runs)
    text += std::to_string(run.start) + "+" + std::to_string(run.length) + " " +
            kStates[int(run.state)] + " @" + std::to_string(run.file_offset) + "\n";
  return text;
}

TEST(AllocationMap, RunsOfEachImage) {
  for (const map_case& c : kCases) {
    const vhd_image::built_image image = c.build();
    EXPECT_EQ(text_of(runs_of(image)), text_of(c.expected(image))) << c.name;
  }
}

TEST(AllocationMap, RunAtFindsTheRunHoldingAByte) {
  const std::string path = temporary_path("run_at.vhd");
  const vhd_image::built_image image = four_blocks();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.bytes.data()),
             std::streamsize(image.bytes.size()));
  {
    const std::vector<input_file> inputs = open_inputs({path});
    const allocation_map map(*inputs[0].file, examine_input(inputs[0]));
    EXPECT_EQ(map.disk_size(), 4 * kBlock);
    EXPECT_EQ(map.run_at(0)->start, 0u);
    EXPECT_EQ(map.run_at(kBlock - 1)->start, 0u);
    EXPECT_EQ(map.run_at(kBlock)->state, run_state::unwritten);
    EXPECT_EQ(map.run_at(3 * kBlock + 5)->start, 3 * kBlock);
    EXPECT_EQ(map.run_at(4 * kBlock), nullptr);
  }
  std::filesystem::remove(path);
}

}  // namespace
