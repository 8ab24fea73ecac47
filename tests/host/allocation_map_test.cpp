#include "host/input/allocation_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "format/vhd_constants.h"
#include "host/input/input_files.h"
#include "tests/host/sparse_fixed_image.h"
#include "tests/support/sparse_file.h"
#include "tests/support/temporary_path.h"
#include "tools/byte_pattern/byte_pattern.h"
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
disk_run hole(uint64_t start, uint64_t length, uint64_t offset) {
  return disk_run{start, length, run_state::file_hole, offset};
}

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
    {"dynamic: a block whose data starts at the end of the file is odd",
     [] {
       vhd_image::built_image image = four_blocks();
       // Its bitmap sector is the footer.
       put_entry(image, 2, uint32_t(image.footer_offset / kSector));
       return image;
     },
     [](const vhd_image::built_image& image) {
       return std::vector<disk_run>{allocated(0, kBlock, data_of(image, 0)),
                                    unwritten(kBlock, kBlock), odd(2 * kBlock, kBlock),
                                    unwritten(3 * kBlock, kBlock)};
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

// The runs of image written with holes where it holds whole zero pieces; set
// has_holes false where the file system keeps none.
std::vector<disk_run> runs_of_sparse(const vhd_image::built_image& image, file_holes holes,
                                     bool& has_holes, bool grow_after_opening = false) {
  const std::string path = temporary_path("sparse.vhd");
  write_sparse(path, image.bytes);
  std::vector<disk_run> runs;
  {
    const std::vector<input_file> inputs = open_inputs({path});
    std::vector<file_hole> found;
    has_holes = inputs[0].file->find_holes(0, inputs[0].file->size(), found) && !found.empty();
    if (grow_after_opening) std::ofstream(path, std::ios::binary | std::ios::app).put(0);
    runs = allocation_map(*inputs[0].file, examine_input(inputs[0]), holes).runs();
  }
  std::filesystem::remove(path);
  return runs;
}

const uint64_t kPiece = kSparsePiece;

TEST(AllocationMap, HolesOfAFixedImagesFileAreFileHoleRuns) {
  bool has_holes = false;
  const std::vector<disk_run> runs =
      runs_of_sparse(sparse_fixed_image(), file_holes::found, has_holes);
  if (!has_holes) GTEST_SKIP() << "the temporary folder's file system keeps no holes";
  EXPECT_EQ(text_of(runs), text_of({allocated(0, kPiece, 0), hole(kPiece, 3 * kPiece, kPiece),
                                    allocated(4 * kPiece, 2 * kPiece, 4 * kPiece),
                                    hole(6 * kPiece, 10 * kPiece, 6 * kPiece)}));
  EXPECT_EQ(text_of(runs_of_sparse(sparse_fixed_image(), file_holes::ignored, has_holes)),
            text_of({allocated(0, 16 * kPiece, 0)}));
}

TEST(AllocationMap, HolesOfAFileThatChangedSizeAreNotTaken) {
  bool has_holes = false;
  const std::vector<disk_run> runs =
      runs_of_sparse(sparse_fixed_image(), file_holes::found, has_holes, true);
  if (!has_holes) GTEST_SKIP() << "the temporary folder's file system keeps no holes";
  EXPECT_EQ(text_of(runs), text_of({allocated(0, 16 * kPiece, 0)}));
}

TEST(AllocationMap, HolesInsideAnAllocatedBlockAreFileHoleRuns) {
  // Blocks of 4 pieces; block 0 holds data in its first 1000 bytes only,
  // block 2 throughout.
  const uint32_t block = uint32_t(4 * kPiece);
  std::vector<uint8_t> disk(4 * block, 0);
  fill_pattern(disk.data(), 1000, 0);
  fill_pattern(disk.data() + 2 * block, block, 2 * block);
  vhd_image::dynamic_options options;
  options.block_size = block;
  options.allocated = [](uint64_t number) { return number % 2 == 0; };
  const vhd_image::built_image image = vhd_image::build_dynamic(disk, options);
  bool has_holes = false;
  const std::vector<disk_run> runs = runs_of_sparse(image, file_holes::found, has_holes);
  if (!has_holes) GTEST_SKIP() << "the temporary folder's file system keeps no holes";
  // The hole runs from the first whole zero piece of the file after the
  // data to the piece that holds block 2's bitmap.
  const uint64_t data = data_of(image, 0);
  const uint64_t from = (data + 1000 + kPiece - 1) / kPiece * kPiece;
  const uint64_t to = (data + block) / kPiece * kPiece;
  ASSERT_LT(from, to);
  EXPECT_EQ(text_of(runs),
            text_of({allocated(0, from - data, data), hole(from - data, to - from, from),
                     allocated(to - data, data + block - to, to), unwritten(block, block),
                     allocated(2 * block, block, data_of(image, 2)), unwritten(3 * block, block)}));
  EXPECT_EQ(text_of(runs_of_sparse(image, file_holes::ignored, has_holes)),
            text_of({allocated(0, block, data), unwritten(block, block),
                     allocated(2 * block, block, data_of(image, 2)), unwritten(3 * block, block)}));
}

// The table moved behind the blocks with its first two entries and two
// bytes more, so that the footer is read as entries 2 to 129 and entry 130
// straddles the end of the file, on a disk of 132 blocks: the map is made,
// the blocks from 130 on are odd, and block 1 stays never written.
TEST(AllocationMap, AnEntryThatStraddlesTheEndOfTheFileIsOdd) {
  vhd_image::built_image image = four_blocks();
  const std::vector<uint8_t> footer(image.bytes.end() - 512, image.bytes.end());
  const std::vector<uint8_t> entries(image.bytes.begin() + std::ptrdiff_t(image.table_offset),
                                     image.bytes.begin() + std::ptrdiff_t(image.table_offset + 8));
  image.bytes.resize(image.bytes.size() - 512);
  const uint64_t table = image.bytes.size();
  image.bytes.insert(image.bytes.end(), entries.begin(), entries.end());
  image.bytes.insert(image.bytes.end(), 2, 0xaa);
  image.footer_offset = image.bytes.size();
  image.bytes.insert(image.bytes.end(), footer.begin(), footer.end());
  vhd_image::put_be64(image.bytes, image.header_offset + vhd_image::kHeaderTableOffset, table);
  vhd_image::put_be32(image.bytes, image.header_offset + vhd_image::kHeaderMaxTableEntries, 132);
  vhd_image::put_footer_be64(image, vhd_image::kFooterOriginalSize, 132 * kBlock);
  vhd_image::put_footer_be64(image, vhd_image::kFooterCurrentSize, 132 * kBlock);

  const std::vector<disk_run> runs = runs_of(image);
  ASSERT_GE(runs.size(), 3u);
  EXPECT_EQ(text_of({runs[0], runs[1]}),
            text_of({allocated(0, kBlock, data_of(image, 0)), unwritten(kBlock, kBlock)}));
  EXPECT_EQ(runs.back().state, run_state::odd);
  EXPECT_LE(runs.back().start, 130 * kBlock);
  EXPECT_EQ(runs.back().start + runs.back().length, 132 * kBlock);
}

}  // namespace
