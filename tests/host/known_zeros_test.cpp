#include "host/input/known_zeros.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "format/vhd_constants.h"
#include "host/input/input_files.h"
#include "host/input/zeros_by_region.h"
#include "tests/host/sparse_fixed_image.h"
#include "tests/support/sparse_file.h"
#include "tests/support/temporary_path.h"
#include "tools/byte_pattern/byte_pattern.h"
#include "tools/image_builder/vhd_image_builder.h"

namespace {

bool operator==(const disk_stretch& a, const disk_stretch& b) {
  return a.from == b.from && a.to == b.to;
}

const disk_stretch kNone = {UINT64_MAX, UINT64_MAX};

struct whole_units_case {
  const char* name;
  uint64_t position;
  uint32_t unit;
  disk_stretch expected;
};

// Known zeros at [1000, 5000) and [8192, 16384).
const whole_units_case kWholeUnits[] = {
    {"bytes_from_the_first", 0, 1, {1000, 5000}},
    {"sectors_rounded_inwards", 0, 512, {1024, 4608}},
    {"position_inside_a_stretch", 2048, 512, {2048, 4608}},
    {"no_whole_unit_in_the_first", 0, 4096, {8192, 16384}},
    {"position_past_the_first", 4608, 512, {8192, 16384}},
    {"unit_larger_than_any_stretch", 0, 16384, kNone},
    {"position_past_all", 16384, 1, kNone},
};

TEST(KnownZeros, NextWholeUnitsLieInsideAStretch) {
  const known_zeros zeros({{1000, 5000}, {8192, 16384}});
  for (const whole_units_case& c : kWholeUnits) {
    SCOPED_TRACE(c.name);
    const disk_stretch found = zeros.next_whole_units(c.position, c.unit);
    EXPECT_TRUE(found == c.expected) << found.from << "-" << found.to;
  }
}

// A partition's share of the zeros: the stretches cut at either end.
TEST(KnownZeros, BytesWithinCountOnlyWhatLiesInTheRange) {
  const known_zeros zeros({{1000, 5000}, {8192, 16384}});
  EXPECT_EQ(zeros.bytes_within(0, 20000), 4000u + 8192u);
  EXPECT_EQ(zeros.bytes_within(2000, 10000), 3000u + 1808u);
  EXPECT_EQ(zeros.bytes_within(5000, 8192), 0u);
  EXPECT_EQ(zeros.bytes_within(9000, 9000), 0u);
  EXPECT_EQ(known_zeros().bytes_within(0, 100), 0u);
}

TEST(KnownZeros, StretchNearTheTopOfTheRangeDoesNotWrap) {
  const known_zeros zeros({{UINT64_MAX - 100, UINT64_MAX}});
  EXPECT_TRUE(zeros.next_whole_units(0, 512) == kNone);
}

std::shared_ptr<read_only_file> file_of(const std::string& name,
                                        const std::vector<uint8_t>& bytes) {
  const std::string path = temporary_path(name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return std::make_shared<read_only_file>(path);
}

known_zeros unwritten_of(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::shared_ptr<read_only_file> file = file_of(name, bytes);
  const known_zeros zeros = unwritten_blocks(*file, input_of(file).examined);
  std::filesystem::remove(file->path());
  return zeros;
}

const uint32_t kBlock = 65536;

// Blocks 0 and 2 of five written, the last one cut short by the disk's end.
vhd_image::built_image five_blocks() {
  std::vector<uint8_t> disk(4 * kBlock + 1536, 0);
  fill_pattern(disk.data(), kBlock, 1);
  fill_pattern(disk.data() + 2 * kBlock, kBlock, 2);
  vhd_image::dynamic_options options;
  options.block_size = kBlock;
  return vhd_image::build_dynamic(disk, options);
}

struct damage_case {
  const char* name;
  std::function<void(vhd_image::built_image&)> damage;
  std::vector<disk_stretch> expected;
};

const std::vector<disk_stretch> kAllUnwritten = {{kBlock, 2 * kBlock},
                                                 {3 * kBlock, 4 * kBlock + 1536}};

const damage_case kDamage[] = {
    {"plain", [](vhd_image::built_image&) {}, kAllUnwritten},
    {"fewer_table_entries_than_blocks",
     [](vhd_image::built_image& image) {
       vhd_image::put_be32(image.bytes, image.header_offset + vhd_image::kHeaderMaxTableEntries, 2);
     },
     {{kBlock, 2 * kBlock}}},
    {"block_size_no_multiple_of_a_sector",
     [](vhd_image::built_image& image) {
       vhd_image::put_be32(image.bytes, image.header_offset + vhd_image::kHeaderBlockSize,
                           kBlock + 1);
     },
     {}},
    {"table_past_the_file",
     [](vhd_image::built_image& image) {
       vhd_image::put_be64(image.bytes, image.header_offset + vhd_image::kHeaderTableOffset,
                           image.bytes.size());
     },
     {}},
};

// Only entries of 0xFFFFFFFF that lie in the table and in the file count;
// whatever is odd is left to the module.
TEST(UnwrittenBlocks, OnlyPlainlyUnwrittenEntriesCount) {
  for (const damage_case& c : kDamage) {
    SCOPED_TRACE(c.name);
    vhd_image::built_image image = five_blocks();
    c.damage(image);
    const known_zeros zeros = unwritten_of(c.name, image.bytes);
    ASSERT_EQ(zeros.stretches().size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_TRUE(zeros.stretches()[i] == c.expected[i]) << i;
  }
}

TEST(UnwrittenBlocks, FixedImageHasNone) {
  EXPECT_TRUE(
      unwritten_of("fixed", vhd_image::build_fixed(std::vector<uint8_t>(8192, 0)).bytes).empty());
}

// The stretches cut to [from, to), those that touch joined.
std::vector<disk_stretch> cut_and_joined(const std::vector<disk_stretch>& stretches, uint64_t from,
                                         uint64_t to) {
  std::vector<disk_stretch> cut;
  for (const disk_stretch& stretch : stretches) {
    const uint64_t first = std::max(stretch.from, from);
    const uint64_t end = std::min(stretch.to, to);
    if (first >= end) continue;
    if (!cut.empty() && cut.back().to == first)
      cut.back().to = end;
    else
      cut.push_back({first, end});
  }
  return cut;
}

std::string text_of(const std::vector<disk_stretch>& stretches) {
  std::string text;
  for (const disk_stretch& stretch : stretches)
    text += std::to_string(stretch.from) + "-" + std::to_string(stretch.to) + " ";
  return text;
}

// Blocks of 4 pieces: block 0 written in its first 1000 bytes, block 2 in
// its first half, blocks 1 and 3 never; the file's zero pieces left as
// holes, so that holes lie under both written blocks, before and after a
// block never written.
vhd_image::built_image sparse_dynamic() {
  const uint32_t block = uint32_t(4 * kSparsePiece);
  std::vector<uint8_t> disk(4 * block, 0);
  fill_pattern(disk.data(), 1000, 0);
  fill_pattern(disk.data() + 2 * block, block / 2, 2 * block);
  vhd_image::dynamic_options options;
  options.block_size = block;
  options.allocated = [](uint64_t number) { return number % 2 == 0; };
  return vhd_image::build_dynamic(disk, options);
}

// Runs check on each sparse image, dynamic and fixed, written to a file
// named after PREFIX and opened as vhdhost opens it; the file goes after.
template <typename Check>
void for_each_sparse_image(const std::string& prefix, const Check& check) {
  const struct {
    const char* name;
    vhd_image::built_image image;
  } images[] = {{"dynamic", sparse_dynamic()}, {"fixed", sparse_fixed_image()}};
  for (const auto& each : images) {
    SCOPED_TRACE(each.name);
    const std::string path = temporary_path(prefix + each.name);
    write_sparse(path, each.image.bytes);
    {
      const std::vector<input_file> inputs = open_inputs({path});
      check(*inputs[0].file, examine_input(inputs[0]));
    }
    std::filesystem::remove(path);
  }
}

// The zeros of any range, holes looked up for it alone, are the whole
// disk's as the map with the file's holes gives them, cut to the range;
// without the file, only the runs the table says read as zeros.
TEST(ZerosWithin, ARangesZerosAreTheWholeDisksCutToIt) {
  const uint64_t piece = kSparsePiece;
  for_each_sparse_image("zeros_within_", [&](const read_only_file& file,
                                             const image_examination& examined) {
    const allocation_map with_holes(file, examined, file_holes::found);
    const allocation_map table_only(file, examined, file_holes::ignored);
    const uint64_t size = with_holes.disk_size();
    const std::vector<disk_stretch> whole =
        cut_and_joined(unwritten_blocks(with_holes).stretches(), 0, size);
    if (text_of(whole) == text_of(unwritten_blocks(table_only).stretches()))
      GTEST_SKIP() << "the temporary folder's file system keeps no holes";
    const disk_stretch ranges[] = {{0, size},
                                   {1, size - 1},
                                   {piece + 7, 12 * piece + 3},
                                   {8 * piece, 8 * piece + 1},
                                   {3 * piece, 5 * piece},
                                   {size / 2, size / 2}};
    for (const disk_stretch& range : ranges) {
      SCOPED_TRACE(std::to_string(range.from) + "-" + std::to_string(range.to));
      EXPECT_EQ(text_of(zeros_within(table_only, &file, range.from, range.to).stretches()),
                text_of(cut_and_joined(whole, range.from, range.to)));
      EXPECT_EQ(
          text_of(zeros_within(table_only, nullptr, range.from, range.to).stretches()),
          text_of(cut_and_joined(unwritten_blocks(table_only).stretches(), range.from, range.to)));
    }
  });
}

// A file that grew after it was opened answers with holes that may lie
// anywhere: none are taken.
TEST(ZerosWithin, HolesOfAFileThatChangedSizeAreNotTaken) {
  const std::string path = temporary_path("zeros_within_grown");
  write_sparse(path, sparse_fixed_image().bytes);
  {
    const std::vector<input_file> inputs = open_inputs({path});
    const allocation_map map(*inputs[0].file, examine_input(inputs[0]), file_holes::ignored);
    std::ofstream(path, std::ios::binary | std::ios::app).put(0);
    EXPECT_TRUE(zeros_within(map, inputs[0].file.get(), 0, map.disk_size()).empty());
  }
  std::filesystem::remove(path);
}

// The answers of every position, unit and limit, as text, from zeros.
std::string answers_of(const zeros_source& zeros, uint64_t size) {
  std::string text;
  for (uint64_t at = 0; at <= size; at += 512)
    for (const uint32_t unit : {1u, 512u, 4096u}) {
      for (const uint64_t limit : {at + 1, at + 3 * kSparsePiece, uint64_t(UINT64_MAX)}) {
        const disk_stretch found = zeros.next_whole_units(at, unit, limit);
        text += std::to_string(found.from) + "-" + std::to_string(found.to) + " ";
      }
      text += std::to_string(zeros.bytes_within(at, size)) + " " +
              std::to_string(zeros.bytes_within(at / 3, at)) + "\n";
    }
  return text;
}

// Looked up a region at a time, the zeros answer every question as the
// whole disk's looked up at once do, stretches that run over regions' ends
// included; regions are looked up only when asked about, and threads that
// ask at once get the same answers (run under TSan, no race).
TEST(ZerosByRegion, AnswersAsTheWholeDisksAndLooksUpOnlyWhatIsAsked) {
  for_each_sparse_image("zeros_by_region_", [](const read_only_file& file,
                                               const image_examination& examined) {
    const auto map = std::make_shared<const allocation_map>(file, examined, file_holes::ignored);
    const uint64_t size = map->disk_size();
    const known_zeros whole = zeros_within(*map, &file, 0, size);
    if (text_of(whole.stretches()) == text_of(zeros_within(*map, nullptr, 0, size).stretches()))
      GTEST_SKIP() << "the temporary folder's file system keeps no holes";
    const std::string expected = answers_of(whole, size);
    // Regions of three pieces: their ends fall inside blocks, holes and
    // never-written blocks.
    const uint64_t region = 3 * kSparsePiece;
    {
      const zeros_by_region lazy(&file, examined, file_holes::found, region);
      EXPECT_EQ(lazy.regions_looked_up(), 0u);
      EXPECT_EQ(lazy.bytes_within(region + 1, 2 * region - 1),
                whole.bytes_within(region + 1, 2 * region - 1));
      EXPECT_EQ(lazy.regions_looked_up(), 1u);
      lazy.next_whole_units(4 * region + 5, 1, 4 * region + 6);
      EXPECT_LE(lazy.regions_looked_up(), 3u);
      EXPECT_EQ(answers_of(lazy, size), expected);
    }
    const zeros_by_region shared(&file, examined, file_holes::found, region);
    std::vector<std::string> answers(4);
    std::vector<std::thread> threads;
    for (std::string& answer : answers)
      threads.emplace_back([&] { answer = answers_of(shared, size); });
    for (std::thread& thread : threads) thread.join();
    for (const std::string& answer : answers) EXPECT_EQ(answer, expected);
    // Without the file, only what the table says.
    EXPECT_EQ(answers_of(zeros_by_region(&file, examined, file_holes::ignored, region), size),
              answers_of(zeros_within(*map, nullptr, 0, size), size));
  });
}

// A file that grows after a region was looked up keeps that region's holes
// (as one lookup of the whole disk at start kept them all), and gives no
// holes to the regions looked up after: the module reads those.
TEST(ZerosByRegion, RegionsLookedUpAfterTheFileGrewHaveNoHoles) {
  const std::string path = temporary_path("zeros_by_region_grown");
  write_sparse(path, sparse_fixed_image().bytes);
  {
    const std::vector<input_file> inputs = open_inputs({path});
    const read_only_file& file = *inputs[0].file;
    const image_examination examined = examine_input(inputs[0]);
    const allocation_map map(file, examined, file_holes::ignored);
    const uint64_t half = map.disk_size() / 2;
    const known_zeros before = zeros_within(map, &file, 0, map.disk_size());
    if (before.bytes_within(0, half) == 0 || before.bytes_within(half, map.disk_size()) == 0)
      GTEST_SKIP() << "the temporary folder's file system keeps no holes in both halves";
    const zeros_by_region lazy(&file, examined, file_holes::found, half);
    EXPECT_EQ(lazy.bytes_within(0, half), before.bytes_within(0, half));
    std::ofstream(path, std::ios::binary | std::ios::app).put(0);
    EXPECT_EQ(lazy.bytes_within(0, half), before.bytes_within(0, half));
    EXPECT_EQ(lazy.bytes_within(half, map.disk_size()), 0u);
  }
  std::filesystem::remove(path);
}

// Each region reads its part of the table alone, and takes what is odd in
// it as the whole table's walk does: the damaged tables above give the same
// zeros, regions of 4 KiB (the largest unit asked about) or of a block and a
// half.
TEST(ZerosByRegion, DamagedTablesGiveTheWholeTablesZeros) {
  for (const damage_case& c : kDamage) {
    SCOPED_TRACE(c.name);
    vhd_image::built_image image = five_blocks();
    c.damage(image);
    const std::shared_ptr<read_only_file> file = file_of(c.name, image.bytes);
    const image_examination examined = input_of(file).examined;
    const known_zeros whole = unwritten_blocks(*file, examined);
    const uint64_t size = 4 * kBlock + 1536;
    for (const uint64_t region : {uint64_t(4096), uint64_t(kBlock) * 3 / 2})
      EXPECT_EQ(
          answers_of(zeros_by_region(file.get(), examined, file_holes::ignored, region), size),
          answers_of(whole, size))
          << region;
    std::filesystem::remove(file->path());
  }
}

// A footer that claims a disk of 2^62 bytes over a file of a few hundred KiB
// costs a server no more than a disk of qemu-img's largest size: regions of
// a larger size, at most kMostRegions of them; the zeros within the file's
// data are those of the whole disk's map.
TEST(ZerosByRegion, AHugeClaimedDiskHasBoundedRegions) {
  vhd_image::built_image image = sparse_fixed_image();
  const uint64_t footer = image.bytes.size() - sizeof(vhd_format::footer);
  vhd_image::put_be64(image.bytes, footer + vhd_image::kFooterOriginalSize, uint64_t(1) << 62);
  vhd_image::update_footer_checksum(image.bytes, footer);
  const std::string path = temporary_path("zeros_by_region_huge");
  write_sparse(path, image.bytes);
  {
    const std::vector<input_file> inputs = open_inputs({path});
    const read_only_file& file = *inputs[0].file;
    const image_examination examined = examine_input(inputs[0]);
    ASSERT_EQ(examined.footer.original_size, uint64_t(1) << 62);
    const known_zeros whole =
        zeros_within(allocation_map(file, examined, file_holes::ignored), &file, 0, UINT64_MAX);
    const zeros_by_region lazy(&file, examined);
    EXPECT_EQ(lazy.bytes_within(0, UINT64_MAX), whole.bytes_within(0, UINT64_MAX));
    EXPECT_EQ(answers_of(lazy, footer), answers_of(whole, footer));
    EXPECT_LE(lazy.regions_looked_up(), zeros_by_region::kMostRegions);
  }
  std::filesystem::remove(path);
}

// Nothing is known of a disk of no FILE.
TEST(ZerosByRegion, NoFileNoZeros) {
  const zeros_by_region none(nullptr, image_examination());
  const disk_stretch found = none.next_whole_units(0, 1, UINT64_MAX);
  EXPECT_EQ(found.from, UINT64_MAX);
  EXPECT_EQ(none.bytes_within(0, UINT64_MAX), 0u);
}

}  // namespace
