#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugins/vhd/vhd_device.h"
#include "tests/unit/probed_image.h"
#include "tests/unit/unbacked_device.h"
#include "tools/image_builder/vhd_image_builder.h"

namespace {

const uint32_t kKiB = 1024;
const uint32_t kMiB = 1024 * 1024;

vhd_image::built_image dynamic_image(const std::vector<uint8_t>& disk, uint32_t block_size,
                                     std::function<bool(uint64_t)> allocated = nullptr) {
  vhd_image::dynamic_options options;
  options.block_size = block_size;
  options.allocated = allocated;
  return vhd_image::build_dynamic(disk, options);
}

std::string table_read(const vhd_image::built_image& image, uint64_t block) {
  return image_read(image.table_offset + 4 * block, 4);
}

std::string sector_read(uint64_t image_sector) { return image_read(image_sector * 512, 512); }

std::string sectors_read(uint64_t image_sector, uint64_t sectors) {
  return image_read(image_sector * 512, sectors * 512);
}

TEST(DynamicRead, FirstSectorReadsItsEntryThenItsData) {
  const std::vector<uint8_t> contents = patterned_disk(2 * kMiB);
  const vhd_image::built_image image = dynamic_image(contents, 2 * kMiB);
  probed_image probed(image.bytes);
  destroyable_ptr<device> disk = open_disk(probed.record);

  const disk_read read = read_disk(*disk, 0, 1);
  EXPECT_TRUE(read.answer);
  EXPECT_EQ(slice(contents, 0, 512), read.bytes);
  EXPECT_EQ(std::vector<std::string>({table_read(image, 0), sector_read(image.table[0] + 1)}),
            probed.log.entries());
}

TEST(DynamicRead, SectorOfABlockLiesBehindTheBlockBitmap) {
  struct block_sector {
    uint32_t block_size;
    uint64_t bitmap_sectors;
    uint64_t block;
    uint64_t sector_in_block;
  };
  const block_sector cases[] = {
      {512 * kKiB, 1, 0, 0},  {512 * kKiB, 1, 1, 1023}, {2 * kMiB, 1, 0, 5},
      {2 * kMiB, 1, 1, 4095}, {4 * kMiB, 2, 0, 0},      {4 * kMiB, 2, 1, 8191},
  };
  for (const block_sector& c : cases) {
    SCOPED_TRACE("block size " + std::to_string(c.block_size) + " sector " +
                 std::to_string(c.sector_in_block));
    const std::vector<uint8_t> contents = patterned_disk(2 * size_t(c.block_size));
    const vhd_image::built_image image = dynamic_image(contents, c.block_size);
    probed_image probed(image.bytes);
    destroyable_ptr<device> disk = open_disk(probed.record);

    const uint64_t disk_sector = c.block * c.block_size / 512 + c.sector_in_block;
    const disk_read read = read_disk(*disk, disk_sector, 1);
    EXPECT_TRUE(read.answer);
    EXPECT_EQ(slice(contents, disk_sector * 512, 512), read.bytes);
    const uint64_t entry = image.table[c.block];
    EXPECT_EQ(std::vector<std::string>({table_read(image, c.block),
                                        sector_read(entry + c.bitmap_sectors + c.sector_in_block)}),
              probed.log.entries());
  }
}

TEST(DynamicRead, TableEntryIsBigEndian) {
  vhd_image::built_image image = dynamic_image(patterned_disk(2 * kMiB), 2 * kMiB);
  const uint8_t entry[4] = {0x00, 0x00, 0x01, 0x00};
  std::copy(entry, entry + 4, image.bytes.begin() + image.table_offset);
  const uint64_t data = (256 + 1) * 512;
  std::fill(image.bytes.begin() + data, image.bytes.begin() + data + 512, 0x3C);
  probed_image probed(image.bytes);
  destroyable_ptr<device> disk = open_disk(probed.record);

  const disk_read read = read_disk(*disk, 0, 1);
  EXPECT_TRUE(read.answer);
  EXPECT_EQ(std::vector<uint8_t>(512, 0x3C), read.bytes);
  EXPECT_EQ(sector_read(257), probed.log.entries().back());
}

TEST(DynamicRead, UnallocatedBlockReadsAsZerosFromTheTableAlone) {
  const vhd_image::built_image image =
      dynamic_image(patterned_disk(4 * kMiB), 2 * kMiB, [](uint64_t block) { return block != 0; });
  probed_image probed(image.bytes);
  destroyable_ptr<device> disk = open_disk(probed.record);

  const disk_read read = read_disk(*disk, 7, 2);
  EXPECT_TRUE(read.answer);
  EXPECT_EQ(std::vector<uint8_t>(1024, 0), read.bytes);
  EXPECT_EQ(std::vector<std::string>{table_read(image, 0)}, probed.log.entries());
}

// The entry of a block lies at its index in the table, whatever the
// header's max_table_entries says: libvhdi (vhdiinfo, vhdi_cat) reads this
// image's second block as the data it holds. An entry past the end of the
// image fails as any read there does.
TEST(DynamicRead, BlockPastMaxTableEntriesReadsItsEntry) {
  const uint32_t block_size = 512 * kKiB;
  const std::vector<uint8_t> contents = patterned_disk(2 * size_t(block_size));
  vhd_image::built_image image = dynamic_image(contents, block_size);
  vhd_image::put_be32(image.bytes, image.header_offset + vhd_image::kHeaderMaxTableEntries, 1);
  probed_image probed(image.bytes);
  destroyable_ptr<device> disk = open_disk(probed.record);

  const disk_read read = read_disk(*disk, 1023, 3);
  EXPECT_TRUE(read.answer);
  EXPECT_EQ(slice(contents, 1023 * 512, 3 * 512), read.bytes);
  EXPECT_EQ(std::vector<std::string>({table_read(image, 0), sector_read(image.table[0] + 1 + 1023),
                                      table_read(image, 1), sectors_read(image.table[1] + 1, 2)}),
            probed.log.entries());

  probed.log.clear();
  const uint64_t far_sector = uint64_t(1) << 40;
  EXPECT_FALSE(read_disk(*disk, far_sector, 1).answer);
  EXPECT_EQ(std::vector<std::string>{table_read(image, far_sector * 512 / block_size)},
            probed.log.entries());
}

// Steps are cut at the disk's sector boundaries, whatever the unit: a cut
// sector is read whole on its own, the whole ones between in one read.
TEST(DynamicRead, ByteUnitRangeReadsCutSectorsWhole) {
  struct byte_range {
    uint64_t position;
    uint32_t count;
    uint64_t whole_sectors;  // between the cut first and last ones
  };
  const byte_range ranges[] = {{100, 950, 1}, {100, 2000, 3}};
  const std::vector<uint8_t> contents = patterned_disk(2 * kMiB);
  const vhd_image::built_image image = dynamic_image(contents, 2 * kMiB);
  probed_image probed(image.bytes);
  destroyable_ptr<device> disk = open_disk(probed.record);
  disk->set_unit_size(1);
  for (const byte_range& r : ranges) {
    SCOPED_TRACE("count " + std::to_string(r.count));
    probed.log.clear();
    const disk_read read = read_disk(*disk, r.position, r.count);
    EXPECT_TRUE(read.answer);
    EXPECT_EQ(slice(contents, r.position, r.count), read.bytes);
    const uint64_t first = image.table[0] + 1;
    EXPECT_EQ(std::vector<std::string>({table_read(image, 0), sector_read(first),
                                        sectors_read(first + 1, r.whole_sectors),
                                        sector_read(first + 1 + r.whole_sectors)}),
              probed.log.entries());
  }
}

TEST(DynamicRead, RangeOverTwoBlocksTakesEachSectorFromItsBlock) {
  struct two_blocks {
    const char* name;
    bool first_allocated;
    bool second_allocated;
  };
  const two_blocks cases[] = {
      {"both allocated", true, true},
      {"allocated then unallocated", true, false},
      {"unallocated then allocated", false, true},
  };
  const uint32_t block_size = 512 * kKiB;
  const std::vector<uint8_t> contents = patterned_disk(2 * block_size);
  for (const two_blocks& c : cases) {
    SCOPED_TRACE(c.name);
    const bool allocated[2] = {c.first_allocated, c.second_allocated};
    const vhd_image::built_image image =
        dynamic_image(contents, block_size, [&](uint64_t block) { return allocated[block]; });
    probed_image probed(image.bytes);
    destroyable_ptr<device> disk = open_disk(probed.record);

    const disk_read read = read_disk(*disk, 1023, 2);
    EXPECT_TRUE(read.answer);

    std::vector<uint8_t> expected;
    std::vector<std::string> calls;
    for (uint64_t block = 0; block < 2; ++block) {
      calls.push_back(table_read(image, block));
      const uint64_t disk_sector = block == 0 ? 1023 : 1024;
      if (allocated[block]) {
        calls.push_back(sector_read(image.table[block] + 1 + disk_sector % 1024));
        const std::vector<uint8_t> sector = slice(contents, disk_sector * 512, 512);
        expected.insert(expected.end(), sector.begin(), sector.end());
      } else {
        expected.insert(expected.end(), 512, 0);
      }
    }
    EXPECT_EQ(expected, read.bytes);
    EXPECT_EQ(calls, probed.log.entries());
  }
}

// A read of one sector of a block and three of the next makes four image
// reads: entry, data, entry, data. A failing one ends the call with the
// earlier block's sectors delivered.
TEST(DynamicRead, FailingImageReadEndsTheCall) {
  const uint32_t block_size = 512 * kKiB;
  const std::vector<uint8_t> contents = patterned_disk(2 * size_t(block_size));
  const vhd_image::built_image image = dynamic_image(contents, block_size);
  for (int failing = 1; failing <= 4; ++failing) {
    SCOPED_TRACE("failing read " + std::to_string(failing));
    probed_image probed(image.bytes);
    destroyable_ptr<device> disk = open_disk(probed.record);
    probed.image.fail_read_number(probed.image.reads() + failing);

    const disk_read read = read_disk(*disk, 1023, 4);
    EXPECT_FALSE(read.answer);
    const size_t delivered = failing > 2 ? 512 : 0;
    std::vector<uint8_t> expected = slice(contents, 1023 * 512, delivered);
    expected.resize(2048, kUntouched);
    EXPECT_EQ(expected, read.bytes);
    EXPECT_EQ(size_t(failing), probed.log.entries().size());
  }
}

// A block size of 0 passes the probe, and so does one that is no whole
// number of sectors, which would put parts of two blocks in one sector
// (qemu-img and libvhdi refuse such images): the disk is offered, and its
// reads fail without dividing, in bytes as in sectors.
TEST(DynamicRead, BlockSizeNotAWholeNumberOfSectorsAnswersFalseWithoutReading) {
  const uint32_t block_sizes[] = {0, 1000, 512 * kKiB + 1, 0xFFFFFFFF};
  for (uint32_t block_size : block_sizes) {
    SCOPED_TRACE("block size " + std::to_string(block_size));
    vhd_image::built_image image = dynamic_image(patterned_disk(2 * kMiB), 2 * kMiB);
    vhd_image::put_be32(image.bytes, image.header_offset + vhd_image::kHeaderBlockSize, block_size);
    probed_image probed(image.bytes);
    destroyable_ptr<device> disk = open_disk(probed.record);

    const disk_read read = read_disk(*disk, 0, 1);
    EXPECT_FALSE(read.answer);
    EXPECT_EQ(std::vector<uint8_t>(512, kUntouched), read.bytes);
    disk->set_unit_size(1);
    EXPECT_FALSE(read_disk(*disk, 1000, 24).answer);
    EXPECT_TRUE(read_disk(*disk, 0, 0).answer) << "an empty read is still empty";
    EXPECT_TRUE(probed.log.entries().empty());
  }
}

// Table and entries are the image's to choose; whatever they say, the read
// goes no further than the image device allows and writes only the buffer.
TEST(DynamicRead, HostileLayoutAnswersFalse) {
  struct hostile_layout {
    const char* name;
    std::function<void(vhd_image::built_image&)> change;
    uint64_t position;
  };
  const uint64_t top_of_range = ~0ull - 3;
  const hostile_layout cases[] = {
      {"table at the top of the byte range",
       [&](vhd_image::built_image& i) {
         vhd_image::put_be64(i.bytes, i.header_offset + vhd_image::kHeaderTableOffset,
                             top_of_range);
       },
       0},
      {"table position wrapping to the image start",
       [&](vhd_image::built_image& i) {
         vhd_image::put_be64(i.bytes, i.header_offset + vhd_image::kHeaderTableOffset,
                             top_of_range);
       },
       1024},
      // Block 4's entry would wrap to the footer copy's features field, 2,
      // which names a block stored in the image's own first sectors.
      {"table position wrapping to a small entry",
       [&](vhd_image::built_image& i) {
         vhd_image::put_be64(i.bytes, i.header_offset + vhd_image::kHeaderTableOffset,
                             top_of_range - 4);
       },
       4096},
      {"entry past the end of the image",
       [](vhd_image::built_image& i) { vhd_image::put_be32(i.bytes, i.table_offset, 0x00FFFFFF); },
       0},
      {"largest allocated entry",
       [](vhd_image::built_image& i) { vhd_image::put_be32(i.bytes, i.table_offset, 0xFFFFFFFE); },
       0},
      {"table entries claimed far behind the table",
       [](vhd_image::built_image& i) {
         vhd_image::put_be32(i.bytes, i.header_offset + vhd_image::kHeaderMaxTableEntries,
                             0xFFFFFFFF);
       },
       1ull << 40},
  };
  for (const hostile_layout& c : cases) {
    SCOPED_TRACE(c.name);
    vhd_image::built_image image = dynamic_image(patterned_disk(1 * kMiB), 512 * kKiB);
    if (c.change) c.change(image);
    probed_image probed(image.bytes);
    destroyable_ptr<device> disk = open_disk(probed.record);
    EXPECT_FALSE(read_disk(*disk, c.position, 1).answer);
  }
}

// Two blocks stored, one never allocated, one stored again, and reads of
// every shape over them, compared byte for byte with the disk. Each block
// touched costs one entry read; its stored sectors cost one data read for
// each cut sector and one for the whole sectors between.
TEST(DynamicRead, ReadsMatchTheDisk) {
  const uint32_t block_size = 512 * kKiB;
  std::vector<uint8_t> contents = patterned_disk(4 * size_t(block_size));
  std::fill(contents.begin() + 2 * block_size, contents.begin() + 3 * block_size, 0);
  const vhd_image::built_image image = dynamic_image(contents, block_size);
  ASSERT_EQ(vhd_format::kUnallocatedBlock, image.table[2]);
  probed_image probed(image.bytes);
  destroyable_ptr<device> disk = open_disk(probed.record);

  struct range {
    uint32_t unit;
    uint64_t position;
    uint32_t count;
  };
  const range ranges[] = {
      {512, 0, 1},     {512, 1023, 2},    {512, 2046, 4}, {512, 3070, 4}, {512, 0, 4096},
      {1, 0, 1},       {1, 511, 2},       {1, 100, 950},  {1, 524287, 2}, {1, 1048575, 513},
      {3, 170, 400},   {1000, 7, 9},      {4096, 0, 3},   {4096, 127, 2}, {4096, 511, 1},
      {1, 2097151, 1}, {1, 1048700, 100},
  };
  for (const range& r : ranges) {
    SCOPED_TRACE("unit " + std::to_string(r.unit) + " position " + std::to_string(r.position) +
                 " count " + std::to_string(r.count));
    disk->set_unit_size(r.unit);
    probed.log.clear();
    const uint64_t start = r.position * r.unit;
    const uint64_t length = uint64_t(r.count) * r.unit;

    const disk_read read = read_disk(*disk, r.position, r.count);
    EXPECT_TRUE(read.answer);
    EXPECT_EQ(slice(contents, start, length), read.bytes);

    std::vector<std::string> calls;
    uint64_t run_start = 0;
    uint64_t run_sectors = 0;
    auto end_run = [&] {
      if (run_sectors) calls.push_back(sectors_read(run_start, run_sectors));
      run_sectors = 0;
    };
    uint64_t last_block = ~0ull;
    const uint64_t end = start + length;
    for (uint64_t sector = start / 512; sector <= (end - 1) / 512; ++sector) {
      const uint64_t block = sector * 512 / block_size;
      if (block != last_block) {
        end_run();
        calls.push_back(table_read(image, block));
        last_block = block;
      }
      if (image.table[block] == vhd_format::kUnallocatedBlock) continue;
      const uint64_t image_sector = image.table[block] + 1 + sector % (block_size / 512);
      const bool cut = sector * 512 < start || (sector + 1) * 512 > end;
      if (cut) {
        end_run();
        calls.push_back(sector_read(image_sector));
      } else {
        if (!run_sectors) run_start = image_sector;
        ++run_sectors;
      }
    }
    end_run();
    EXPECT_EQ(calls, probed.log.entries());
  }
}

// The largest block of whole sectors, 0xFFFFFE00 bytes, is as much as one
// read can carry in sectors: a run over all of it goes in one read.
TEST(DynamicRead, RunOverTheLargestBlockGoesInOneRead) {
  unbacked_device image;
  vhd_record record;
  record.image_device = destroyable_ptr<device>(&image, false);
  record.footer.disk_type = vhd_format::kDynamicDisk;
  record.dynamic_header.table_offset = 1536;
  record.dynamic_header.max_table_entries = 2;
  record.dynamic_header.block_size = 0xFFFFFE00;
  destroyable_ptr<device> disk = open_disk(record);
  unsigned char buffer[1];
  const uintptr_t base = reinterpret_cast<uintptr_t>(buffer);
  const uint64_t bitmap_sectors = 2048;
  const uint32_t block_sectors = 0xFFFFFE00 / 512;

  // Block 0 whole, then the first sector of block 1.
  EXPECT_TRUE(disk->read(0, buffer, block_sectors + 1));
  ASSERT_EQ(4u, image.reads.size());
  EXPECT_EQ(1536u, image.reads[0].position);
  EXPECT_EQ(bitmap_sectors * 512, image.reads[1].position);
  EXPECT_EQ(base, image.reads[1].buffer);
  EXPECT_EQ(0xFFFFFE00u, image.reads[1].count);
  EXPECT_EQ(1540u, image.reads[2].position);
  EXPECT_EQ(bitmap_sectors * 512, image.reads[3].position);
  EXPECT_EQ(base + uintptr_t(0xFFFFFE00u), image.reads[3].buffer);
  EXPECT_EQ(512u, image.reads[3].count);
}

}  // namespace
