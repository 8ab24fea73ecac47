#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "sdk/device.h"
#include "sdk/item.h"
#include "tests/fakes/call_log.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/fake_source.h"
#include "tests/support/linked_module.h"
#include "tests/support/report_line.h"
#include "tools/byte_pattern/byte_pattern.h"
#include "tools/image_builder/vhd_image_builder.h"

namespace {

using vhd_image::built_image;

const uint64_t kSector = vhd_format::kSectorSize;
const uint64_t kTop = ~uint64_t(0);  // 2^64 - 1

enum outcome {
  not_an_image,  // open finds nothing
  read_fails,    // the disk is there, the read of the chosen sector answers false
  reads_zeros,   // the read answers true with zeros
  reads_disk,    // the read answers true with the sector the image was built from
  reads_image,   // the read answers true with the image's bytes at image_sector
};

std::vector<uint8_t> disk_bytes() { return patterned_disk(16384); }

built_image fixed() { return vhd_image::build_fixed(disk_bytes()); }

built_image dynamic(const std::vector<uint8_t>& disk = disk_bytes()) {
  vhd_image::dynamic_options options;
  options.block_size = 4096;
  return vhd_image::build_dynamic(disk, options);
}

void put_header_be64(built_image& image, size_t field, uint64_t value) {
  vhd_image::put_be64(image.bytes, image.header_offset + field, value);
}

void put_header_be32(built_image& image, size_t field, uint32_t value) {
  vhd_image::put_be32(image.bytes, image.header_offset + field, value);
}

// The image up to length, then its footer again, so the probe still finds it.
std::vector<uint8_t> cut_keeping_footer(const built_image& image, size_t length) {
  std::vector<uint8_t> bytes(image.bytes.begin(), image.bytes.begin() + length);
  bytes.insert(bytes.end(), image.bytes.end() - kSector, image.bytes.end());
  return bytes;
}

std::vector<uint8_t> with_table_offset(uint64_t offset) {
  built_image image = dynamic();
  put_header_be64(image, vhd_image::kHeaderTableOffset, offset);
  return image.bytes;
}

std::vector<uint8_t> with_data_offset(uint64_t offset) {
  built_image image = dynamic();
  vhd_image::put_footer_be64(image, vhd_image::kFooterDataOffset, offset);
  return image.bytes;
}

std::vector<uint8_t> with_block_size(uint32_t block_size, bool allocated) {
  built_image image = allocated ? dynamic() : dynamic(std::vector<uint8_t>(16384, 0));
  put_header_be32(image, vhd_image::kHeaderBlockSize, block_size);
  return image.bytes;
}

std::vector<uint8_t> with_first_entry(uint32_t entry) {
  built_image image = dynamic();
  vhd_image::put_be32(image.bytes, image.table_offset, entry);
  return image.bytes;
}

struct damaged_image {
  const char* name;
  std::vector<uint8_t> (*make)();
  outcome expected;
  uint64_t sector;  // of the disk, read with a unit of 512
  uint64_t image_sector = 0;
};

const damaged_image kDamaged[] = {
    {"empty", [] { return std::vector<uint8_t>(); }, not_an_image, 0},
    {"footer alone, 512 bytes", [] { return vhd_image::build_fixed({}).bytes; }, not_an_image, 0},
    {"fixed of 1023 bytes",
     [] { return vhd_image::build_fixed(std::vector<uint8_t>(511, 1)).bytes; }, not_an_image, 0},
    {"fixed of 1024 bytes",
     [] {
       std::vector<uint8_t> disk = disk_bytes();
       disk.resize(kSector);
       return vhd_image::build_fixed(disk).bytes;
     },
     reads_disk, 0},
    {"dynamic of 1023 bytes, its head and footer",
     [] { return cut_keeping_footer(dynamic(), 511); }, not_an_image, 0},
    {"dynamic cut inside its table",
     [] {
       built_image image = dynamic();
       image.bytes.resize(image.table_offset + 100);
       return image.bytes;
     },
     not_an_image, 0},
    {"dynamic cut after its footer copy, footer kept",
     [] { return cut_keeping_footer(dynamic(), kSector); }, read_fails, 0},
    {"dynamic cut inside its table, footer kept",
     [] { return cut_keeping_footer(dynamic(), size_t(dynamic().table_offset) + 2); }, read_fails,
     0},
    {"dynamic cut inside its last block, footer kept",
     [] { return cut_keeping_footer(dynamic(), dynamic().bytes.size() - kSector - 1024); },
     read_fails, 31},
    {"dynamic cut inside its last block, earlier block read",
     [] { return cut_keeping_footer(dynamic(), dynamic().bytes.size() - kSector - 1024); },
     reads_disk, 21},
    {"table offset past the end", [] { return with_table_offset(1 << 20); }, read_fails, 0},
    {"table offset 2^64 - 4", [] { return with_table_offset(kTop - 3); }, read_fails, 0},
    {"table offset 2^64 - 2, entry across 2^64", [] { return with_table_offset(kTop - 1); },
     read_fails, 0},
    {"table offset 2^64 - 4, second entry wraps to the footer copy",
     [] { return with_table_offset(kTop - 3); }, read_fails, 8},
    {"data offset past the end", [] { return with_data_offset(1 << 20); }, not_an_image, 0},
    {"data offset 2^64 - 1", [] { return with_data_offset(kTop); }, not_an_image, 0},
    {"data offset 2^64 - 39, header across 2^64", [] { return with_data_offset(kTop - 38); },
     not_an_image, 0},
    {"block size 0", [] { return with_block_size(0, true); }, read_fails, 0},
    {"block size 0, nothing allocated", [] { return with_block_size(0, false); }, read_fails, 0},
    {"block size 1000, nothing allocated", [] { return with_block_size(1000, false); }, read_fails,
     31},
    {"block size 511, nothing allocated", [] { return with_block_size(511, false); }, read_fails,
     31},
    {"block size 2^31, bitmap past the end", [] { return with_block_size(0x80000000u, true); },
     read_fails, 0},
    {"block size 2^31, nothing allocated", [] { return with_block_size(0x80000000u, false); },
     reads_zeros, 31},
    {"table entry past the end", [] { return with_first_entry(1 << 20); }, read_fails, 0},
    {"table entry 0xFFFFFFFE", [] { return with_first_entry(0xFFFFFFFEu); }, read_fails, 7},
    {"table entry past the end, other block read", [] { return with_first_entry(1 << 20); },
     reads_disk, 8},
    {"original size past the table, fixed",
     [] {
       built_image image = fixed();
       vhd_image::put_footer_be64(image, vhd_image::kFooterOriginalSize, uint64_t(1) << 40);
       return image.bytes;
     },
     read_fails, 33},
    {"original size past the table, dynamic",
     [] {
       built_image image = dynamic();
       vhd_image::put_footer_be64(image, vhd_image::kFooterOriginalSize, uint64_t(1) << 40);
       return image.bytes;
     },
     read_fails, uint64_t(1) << 30},
    {"table shorter than the disk by its max_table_entries",
     [] {
       built_image image = dynamic();
       put_header_be32(image, vhd_image::kHeaderMaxTableEntries, 1);
       return image.bytes;
     },
     reads_disk, 8},
    {"all bytes 0xFF", [] { return std::vector<uint8_t>(8192, 0xFF); }, not_an_image, 0},
    {"all bytes 0xFF, 1024 of them", [] { return std::vector<uint8_t>(1024, 0xFF); }, not_an_image,
     0},
    {"footer copy differs only in its cookie",
     [] {
       built_image image = dynamic();
       image.bytes[0] = 'C';
       return image.bytes;
     },
     not_an_image, 0},
    {"version 0x0000FFFF",
     [] {
       built_image image = dynamic();
       vhd_image::put_footer_be32(image, vhd_image::kFooterVersion, 0x0000FFFF);
       vhd_image::update_footer_checksum(image.bytes, 0);
       vhd_image::update_footer_checksum(image.bytes, image.footer_offset);
       return image.bytes;
     },
     not_an_image, 0},
    {"table entry 0, the block at the image's start", [] { return with_first_entry(0); },
     reads_image, 3, 1 + 3},
    {"block size 1000, a sector inside its first block", [] { return with_block_size(1000, true); },
     read_fails, 1},
    {"block size 1000, a sector across two blocks", [] { return with_block_size(1000, true); },
     read_fails, 2},
    {"footer copy differs in one reserved byte",
     [] {
       built_image image = dynamic();
       image.bytes[vhd_image::kFooterReserved + 100] ^= 0x01;
       return image.bytes;
     },
     not_an_image, 0},
    {"last footer differs in its last reserved byte",
     [] {
       built_image image = dynamic();
       image.bytes.back() ^= 0x80;
       return image.bytes;
     },
     not_an_image, 0},
};

// Opens a source whose one device holds the damaged image and, when it is
// taken as an image, reads one sector of its disk.
void expect_end(const damaged_image& damaged) {
  call_log log;
  fake_source images(&log);
  fake_host services(&log);
  const std::vector<uint8_t> image_bytes = damaged.make();
  images.add_device(image_bytes);

  item_enum* top = vhd_open(&images, &services);
  if (damaged.expected == not_an_image) {
    EXPECT_EQ(nullptr, top);
    ASSERT_EQ(1u, services.lines().size());
    EXPECT_TRUE(
        is_report_line(services.lines()[0], "plugins/vhd/vhd.cpp", std::exception().what()));
    EXPECT_EQ(1, images.destroys());
    EXPECT_EQ(1, images.device_at(0).destroys());
    return;
  }
  ASSERT_NE(nullptr, top);
  item* group = static_cast<item*>(top->next());
  ASSERT_NE(nullptr, group);
  item_enum* disks = group->children();
  ASSERT_NE(nullptr, disks);
  device* disk = static_cast<device*>(disks->next());
  ASSERT_NE(nullptr, disk);

  std::vector<uint8_t> sector(kSector, 0xA5);
  const bool read = disk->read(damaged.sector, sector.data(), 1);
  EXPECT_EQ(damaged.expected != read_fails, read);
  if (damaged.expected == reads_zeros) {
    EXPECT_EQ(std::vector<uint8_t>(kSector, 0), sector);
  }
  if (damaged.expected == reads_image) {
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(),
                           image_bytes.begin() + damaged.image_sector * kSector));
  }
  if (damaged.expected == reads_disk) {
    const std::vector<uint8_t> disk_data = disk_bytes();
    EXPECT_TRUE(
        std::equal(sector.begin(), sector.end(), disk_data.begin() + damaged.sector * kSector));
  }
  EXPECT_TRUE(services.lines().empty());

  disk->destroy();
  disks->destroy();
  group->destroy();
  top->destroy();
  EXPECT_EQ(1, images.destroys());
  EXPECT_EQ(1, images.device_at(0).destroys());
}

TEST(DamagedImages, EndAsExpected) {
  for (const damaged_image& damaged : kDamaged) {
    SCOPED_TRACE(damaged.name);
    expect_end(damaged);
  }
}

}  // namespace
