#include "host/cli/image_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/input/input_files.h"
#include "tests/support/temporary_path.h"
#include "tools/image_builder/vhd_image_builder.h"

namespace {

const size_t kFooterTimeStamp = offsetof(vhd_format::footer, time_stamp);
const size_t kFooterSavedState = offsetof(vhd_format::footer, saved_state);

// Writes image to a file of its own and answers info_json's one object.
host_json info_of(const vhd_image::built_image& image) {
  const std::string path = temporary_path("info.vhd");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.bytes.data()),
             std::streamsize(image.bytes.size()));
  host_json info = info_json(open_inputs({path}), nullptr);
  // Windows removes no file that is still open: the inputs are gone by now.
  std::filesystem::remove(path);
  return info.at(0);
}

vhd_image::built_image fixed_image_stamped(uint32_t stamp) {
  vhd_image::built_image image = vhd_image::build_fixed(std::vector<uint8_t>(4096, 7));
  vhd_image::put_footer_be32(image, kFooterTimeStamp, stamp);
  vhd_image::update_footer_checksum(image.bytes, image.footer_offset);
  return image;
}

struct stamp_case {
  uint32_t stamp;
  const char* created;
};

// The creation time counts seconds from 2000 in UTC, across leap days and
// the century that is no leap year, up to the last second a stamp holds.
TEST(ImageInfo, CreatedIsTheTimeStampInIso8601Utc) {
  const stamp_case cases[] = {{0, "2000-01-01T00:00:00Z"},
                              {730810880, "2023-02-27T11:01:20Z"},
                              {762523200, "2024-02-29T12:00:00Z"},
                              {3160857600u, "2100-03-01T00:00:00Z"},
                              {4294967295u, "2136-02-07T06:28:15Z"}};
  for (const stamp_case& c : cases)
    EXPECT_EQ(info_of(fixed_image_stamped(c.stamp))["created"], c.created) << c.stamp;
}

TEST(ImageInfo, ChecksumOkFollowsTheFooterBytes) {
  vhd_image::built_image image = fixed_image_stamped(1);
  EXPECT_EQ(info_of(image)["checksum_ok"], true);
  // A saved state changes the sum; the checksum is left as it was.
  image.bytes[image.footer_offset + kFooterSavedState] = 1;
  const host_json info = info_of(image);
  EXPECT_EQ(info["checksum_ok"], false);
  EXPECT_EQ(info["saved_state"], true);
  EXPECT_EQ(info["type"], "fixed");
  EXPECT_EQ(info["reason"], nullptr);
}

// The unique id in the order of its bytes, lower-case, 8-4-4-4-12.
TEST(ImageInfo, UuidIsTheUniqueIdInStoredOrder) {
  EXPECT_EQ(info_of(fixed_image_stamped(1))["uuid"], "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
}

// Blocks the table names, whatever the disk holds in them, and the table's
// length as the total.
TEST(ImageInfo, DynamicImageCountsItsAllocatedBlocks) {
  vhd_image::dynamic_options options;
  options.block_size = 4096;
  options.allocated = [](uint64_t block) { return block % 3 == 0; };
  const host_json info =
      info_of(vhd_image::build_dynamic(std::vector<uint8_t>(10 * 4096 + 1, 0), options));
  EXPECT_EQ(info["type"], "dynamic");
  EXPECT_EQ(info["block_size"], 4096);
  EXPECT_EQ(info["total_blocks"], 11);
  EXPECT_EQ(info["allocated_blocks"], 4);
  EXPECT_EQ(info["allocated_bytes"], 4 * 4096);
  EXPECT_EQ(info["virtual_size"], 10 * 4096 + 1);
}

// A name that is not UTF-8 keeps its bytes in hex beside the JSON's text,
// and stays one line of the text; a UTF-8 name has no such key.
TEST(ImageInfo, NameThatIsNotUtf8KeepsItsBytes) {
  const std::vector<input_file> inputs = open_inputs({"missing-\xFF\n.vhd", "missing-日本.vhd"});
  const host_json info = info_json(inputs, nullptr);
  EXPECT_EQ(info.at(0).value("file_bytes_hex", ""), "6d697373696e672dff0a2e766864");
  EXPECT_FALSE(info.at(1).contains("file_bytes_hex"));
  // Each name stays within its one line, for the writer to escape.
  const std::vector<std::string> lines = info_lines(inputs, nullptr);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "file:    missing-\xFF\n.vhd"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "file:    missing-日本.vhd"), lines.end());
}

}  // namespace
