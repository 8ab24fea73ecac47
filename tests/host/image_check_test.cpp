#include "host/input/image_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/input/input_files.h"
#include "tests/support/temporary_path.h"
#include "tools/image_builder/vhd_image_builder.h"

namespace {

const uint32_t kBlock = 4096;
const uint64_t kSector = 512;
const size_t kHeaderBytes = 1024;
const size_t kHeaderChecksum = offsetof(vhd_format::dynamic_header, checksum);

std::vector<image_problem> problems_of(const vhd_image::built_image& image) {
  const std::string path = temporary_path("check.vhd");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.bytes.data()),
             std::streamsize(image.bytes.size()));
  std::vector<image_problem> problems;
  {
    const std::vector<input_file> inputs = open_inputs({path});
    problems = check_image(*inputs[0].file, examine_input(inputs[0]));
  }
  std::filesystem::remove(path);
  return problems;
}

// Four blocks of 4096 bytes; blocks 0 and 2 stored.
vhd_image::built_image four_blocks() {
  vhd_image::dynamic_options options;
  options.block_size = kBlock;
  options.allocated = [](uint64_t block) { return block % 2 == 0; };
  return vhd_image::build_dynamic(std::vector<uint8_t>(4 * kBlock, 1), options);
}

vhd_image::built_image fixed() { return vhd_image::build_fixed(std::vector<uint8_t>(4096, 7)); }

void put_entry(vhd_image::built_image& image, size_t block, uint32_t entry) {
  vhd_image::put_be32(image.bytes, image.table_offset + 4 * block, entry);
}

// A header field changed with its checksum made right again, so that only
// the field is wrong.
void put_header_be32(vhd_image::built_image& image, size_t field, uint32_t value) {
  vhd_image::put_be32(image.bytes, image.header_offset + field, value);
  vhd_image::put_be32(image.bytes, image.header_offset + kHeaderChecksum, 0);
  vhd_image::put_be32(
      image.bytes, image.header_offset + kHeaderChecksum,
      vhd_format::checksum(&image.bytes[image.header_offset], kHeaderBytes, kHeaderChecksum));
}
void put_header_be64(vhd_image::built_image& image, size_t field, uint64_t value) {
  vhd_image::put_be64(image.bytes, image.header_offset + field, value);
  put_header_be32(image, kHeaderChecksum, 0);
  put_header_be32(
      image, kHeaderChecksum,
      vhd_format::checksum(&image.bytes[image.header_offset], kHeaderBytes, kHeaderChecksum));
}

struct check_case {
  const char* name;
  std::function<vhd_image::built_image()> build;
  // Each problem as kind, and @block where it names one.
  const char* expected;
};

const check_case kCases[] = {
    {"a sound dynamic image", four_blocks, ""},
    {"a sound fixed image", fixed, ""},
    {"a footer checksum that does not add up",
     [] {
       vhd_image::built_image image = fixed();
       image.bytes[image.footer_offset + vhd_image::kFooterChecksum] ^= 1;
       return image;
     },
     "footer_checksum"},
    {"a Current Size that is not the Original Size",
     [] {
       vhd_image::built_image image = fixed();
       vhd_image::put_footer_be64(image, vhd_image::kFooterCurrentSize, 8192);
       vhd_image::update_footer_checksum(image.bytes, image.footer_offset);
       return image;
     },
     "size_mismatch"},
    {"a fixed disk larger than the file",
     [] {
       vhd_image::built_image image = fixed();
       vhd_image::put_footer_be64(image, vhd_image::kFooterOriginalSize, 8192);
       vhd_image::put_footer_be64(image, vhd_image::kFooterCurrentSize, 8192);
       vhd_image::update_footer_checksum(image.bytes, image.footer_offset);
       return image;
     },
     "disk_past_file"},
    {"a header without its cookie",
     [] {
       vhd_image::built_image image = four_blocks();
       put_header_be32(image, 0, 0x78787878);
       return image;
     },
     "header_cookie"},
    {"a header checksum that does not add up",
     [] {
       vhd_image::built_image image = four_blocks();
       image.bytes[image.header_offset + kHeaderChecksum] ^= 1;
       return image;
     },
     "header_checksum"},
    {"a table past the end of the file",
     [] {
       vhd_image::built_image image = four_blocks();
       put_header_be64(image, vhd_image::kHeaderTableOffset, 1ull << 32);
       return image;
     },
     "table_outside entries_past_file"},
    {"a block size that is no multiple of 512",
     [] {
       vhd_image::built_image image = four_blocks();
       put_header_be32(image, vhd_image::kHeaderBlockSize, 1000);
       return image;
     },
     "block_size"},
    {"a table shorter than the disk",
     [] {
       vhd_image::built_image image = four_blocks();
       put_header_be32(image, vhd_image::kHeaderMaxTableEntries, 2);
       return image;
     },
     "table_short"},
    {"entries past the file, on the footer, the header and the table",
     [] {
       vhd_image::built_image image = four_blocks();
       put_entry(image, 0, 0x7fffff00);
       // Block 1's data ends inside the footer.
       put_entry(image, 1, uint32_t(image.footer_offset / kSector) - 8);
       put_entry(image, 2, uint32_t(image.header_offset / kSector));
       put_entry(image, 3, uint32_t(image.table_offset / kSector) - 1);
       return image;
     },
     "data_past_file@0 data_on_footer@1 data_on_header@2 data_on_table@3"},
    {"two entries for one place, and blocks that overlap",
     [] {
       vhd_image::built_image image = four_blocks();
       put_entry(image, 1, image.table[0] + 1);
       put_entry(image, 3, image.table[2]);
       return image;
     },
     "blocks_overlap@1 shared_data@3"},
};

std::string kinds_of(const std::vector<image_problem>& problems) {
  std::string text;
  for (const image_problem& problem : problems) {
    if (!text.empty()) text += " ";
    text += problem.kind;
    if (problem.block) text += "@" + std::to_string(*problem.block);
  }
  return text;
}

TEST(ImageCheck, ProblemsOfEachImage) {
  for (const check_case& c : kCases)
    EXPECT_EQ(kinds_of(problems_of(c.build())), c.expected) << c.name;
}

// The line names the block and the entry as the table holds it.
TEST(ImageCheck, ALineNamesTheBlockAndItsEntry) {
  vhd_image::built_image image = four_blocks();
  put_entry(image, 1, 0x7fffff00);
  const std::vector<image_problem> problems = problems_of(image);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].line(),
            "block 1: its data lies past the end of the file (entry 0x7fffff00)");
}

}  // namespace
