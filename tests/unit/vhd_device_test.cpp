#include "plugins/vhd/vhd_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/unit/probed_image.h"
#include "tests/unit/unbacked_device.h"
#include "tools/image_builder/vhd_image_builder.h"

namespace {

const size_t kDiskSize = 256 * 1024;

struct image_kind {
  const char* name;
  vhd_image::built_image (*build)(const std::vector<uint8_t>& disk);
};

const image_kind kBothKinds[] = {
    {"fixed", [](const std::vector<uint8_t>& disk) { return vhd_image::build_fixed(disk); }},
    {"dynamic", [](const std::vector<uint8_t>& disk) { return vhd_image::build_dynamic(disk); }},
};

TEST(VirtualDisk, StartsAt512WithoutCallingTheImage) {
  for (const image_kind& kind : kBothKinds) {
    SCOPED_TRACE(kind.name);
    probed_image probed(kind.build(patterned_disk(kDiskSize)).bytes);
    destroyable_ptr<device> disk = open_disk(probed.record);
    EXPECT_EQ(512u, disk->get_unit_size());
    EXPECT_TRUE(probed.log.entries().empty());
    EXPECT_EQ(1u, probed.image.unit_size());
  }
}

TEST(VirtualDisk, SizeIsTheOriginalSizeWhateverTheUnit) {
  for (const image_kind& kind : kBothKinds) {
    SCOPED_TRACE(kind.name);
    vhd_image::built_image image = kind.build(patterned_disk(kDiskSize));
    vhd_image::put_footer_be64(image, vhd_image::kFooterOriginalSize, 0x123456789Aull);
    vhd_image::put_footer_be64(image, vhd_image::kFooterCurrentSize, 0x42ull);
    probed_image probed(image.bytes);
    destroyable_ptr<device> disk = open_disk(probed.record);
    EXPECT_EQ(0x123456789Aull, disk->size());
    disk->set_unit_size(4096);
    EXPECT_EQ(0x123456789Aull, disk->size());
    EXPECT_TRUE(probed.log.entries().empty());
  }
}

TEST(VirtualDisk, OperationOnePassesThrough) {
  for (const image_kind& kind : kBothKinds) {
    SCOPED_TRACE(kind.name);
    probed_image probed(kind.build(patterned_disk(kDiskSize)).bytes);
    destroyable_ptr<device> disk = open_disk(probed.record);
    int argument = 0;
    // The fake answers the request mixed with the argument's address.
    const uint32_t answer = 0x1234 ^ uint32_t(reinterpret_cast<uintptr_t>(&argument));
    EXPECT_EQ(answer, disk->operation_1(0x1234, &argument));
    EXPECT_EQ(std::vector<std::string>{"image.operation_1(4660)"}, probed.log.entries());
  }
}

TEST(VirtualDisk, OperationSixAnswersFalseAndCallsNothing) {
  const uint32_t arguments[][3] = {{0, 0, 0}, {1, 2, 3}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
  for (const image_kind& kind : kBothKinds) {
    SCOPED_TRACE(kind.name);
    probed_image probed(kind.build(patterned_disk(kDiskSize)).bytes);
    destroyable_ptr<device> disk = open_disk(probed.record);
    for (const uint32_t(&values)[3] : arguments)
      EXPECT_FALSE(disk->operation_6(values[0], values[1], values[2]));
    EXPECT_TRUE(probed.log.entries().empty());
  }
}

// The image device is shared by every disk of the image, so a disk's unit
// is its own and never reaches the image device.
TEST(VirtualDisk, SetUnitSizeChangesOnlyTheDisk) {
  for (const image_kind& kind : kBothKinds) {
    SCOPED_TRACE(kind.name);
    probed_image probed(kind.build(patterned_disk(kDiskSize)).bytes);
    destroyable_ptr<device> disk = open_disk(probed.record);
    disk->set_unit_size(4096);
    EXPECT_EQ(4096u, disk->get_unit_size());
    EXPECT_TRUE(probed.log.entries().empty());
    EXPECT_EQ(1u, probed.image.unit_size());
  }
}

TEST(VirtualDisk, EmptyReadAnswersTrueAndCallsNothing) {
  struct empty_read {
    uint32_t unit;
    uint64_t position;
    uint32_t count;
  };
  const empty_read reads[] = {
      {512, 0, 0}, {1, 7, 0}, {0, 0, 5}, {0, 12345, 1}, {512, ~0ull, 0},
  };
  for (const image_kind& kind : kBothKinds) {
    SCOPED_TRACE(kind.name);
    probed_image probed(kind.build(patterned_disk(kDiskSize)).bytes);
    destroyable_ptr<device> disk = open_disk(probed.record);
    for (const empty_read& read : reads) {
      SCOPED_TRACE("unit " + std::to_string(read.unit) + " count " + std::to_string(read.count));
      disk->set_unit_size(read.unit);
      EXPECT_TRUE(read_disk(*disk, read.position, read.count).answer);
    }
    EXPECT_TRUE(probed.log.entries().empty());
  }
}

TEST(FixedRead, BeforeAnyUnitIsSetReadsSectors) {
  const std::vector<uint8_t> contents = patterned_disk(kDiskSize);
  probed_image probed(vhd_image::build_fixed(contents).bytes);
  destroyable_ptr<device> disk = open_disk(probed.record);
  const disk_read read = read_disk(*disk, 2, 3);
  EXPECT_TRUE(read.answer);
  EXPECT_EQ(slice(contents, 1024, 1536), read.bytes);
  EXPECT_EQ(std::vector<std::string>{image_read(1024, 1536)}, probed.log.entries());
}

TEST(FixedRead, OneByteReadPerCall) {
  struct fixed_read {
    uint32_t unit;
    uint64_t position;
    uint32_t count;
  };
  const fixed_read reads[] = {
      {512, 0, 1}, {512, 3, 2}, {4096, 1, 3}, {1, 100, 950},
      {1, 0, 1},   {3, 7, 11},  {1000, 5, 2}, {512, 0, kDiskSize / 512},
  };
  const std::vector<uint8_t> contents = patterned_disk(kDiskSize);
  probed_image probed(vhd_image::build_fixed(contents).bytes);
  destroyable_ptr<device> disk = open_disk(probed.record);
  for (const fixed_read& r : reads) {
    SCOPED_TRACE("unit " + std::to_string(r.unit) + " position " + std::to_string(r.position) +
                 " count " + std::to_string(r.count));
    disk->set_unit_size(r.unit);
    probed.log.clear();
    const disk_read read = read_disk(*disk, r.position, r.count);
    EXPECT_TRUE(read.answer);
    EXPECT_EQ(slice(contents, r.position * r.unit, uint64_t(r.count) * r.unit), read.bytes);
    EXPECT_EQ(std::vector<std::string>{image_read(r.position * r.unit, uint64_t(r.count) * r.unit)},
              probed.log.entries());
  }
}

TEST(FixedRead, DisksOfOneImageKeepTheirOwnUnits) {
  const std::vector<uint8_t> contents = patterned_disk(kDiskSize);
  probed_image probed(vhd_image::build_fixed(contents).bytes);
  destroyable_ptr<device> sectors = open_disk(probed.record);
  destroyable_ptr<device> pages = open_disk(probed.record);
  destroyable_ptr<device> bytes = open_disk(probed.record);
  pages->set_unit_size(4096);
  bytes->set_unit_size(1);

  struct interleaved_read {
    device* disk;
    uint64_t position;
    uint32_t count;
    uint64_t byte_position;
  };
  const interleaved_read reads[] = {
      {sectors.get(), 1, 2, 512},  {pages.get(), 1, 1, 4096},  {bytes.get(), 5, 700, 5},
      {sectors.get(), 9, 1, 4608}, {pages.get(), 3, 2, 12288}, {bytes.get(), 0, 1, 0},
  };
  for (const interleaved_read& r : reads) {
    SCOPED_TRACE("byte position " + std::to_string(r.byte_position));
    const disk_read read = read_disk(*r.disk, r.position, r.count);
    EXPECT_TRUE(read.answer);
    EXPECT_EQ(slice(contents, r.byte_position, read.bytes.size()), read.bytes);
  }
  EXPECT_EQ(6u, probed.log.entries().size());
  EXPECT_TRUE(probed.log.starting_with("image.set_unit_size").empty());
}

// Taken modulo 2^64 these ranges would read another part of the disk: the
// first bytes of a fixed image, the sector the wrapped position names in a
// dynamic one.
TEST(VirtualDisk, RangePastTwoToTheSixtyFourAnswersFalseWithoutACall) {
  struct wide_read {
    const char* name;
    uint32_t unit;
    uint64_t position;
    uint32_t count;
  };
  const wide_read reads[] = {
      {"position times unit", 512, 1ull << 55, 1},
      {"position times unit, page unit", 4096, 1ull << 62, 1},
      {"position times unit, wrapping to 0", 4096, 1ull << 52, 1},
      {"position times unit, wrapping to 0, 2-byte unit", 2, 1ull << 63, 4},
      {"start plus length", 512, (1ull << 55) - 1, 2},
      {"start plus length, byte unit", 1, ~0ull, 1},
      {"start plus length, ending at 2^64", 4096, (1ull << 52) - 1, 1},
  };
  for (const image_kind& kind : kBothKinds) {
    SCOPED_TRACE(kind.name);
    probed_image probed(kind.build(patterned_disk(kDiskSize)).bytes);
    destroyable_ptr<device> disk = open_disk(probed.record);
    for (const wide_read& r : reads) {
      SCOPED_TRACE(r.name);
      disk->set_unit_size(r.unit);
      probed.log.clear();
      std::vector<uint8_t> buffer(size_t(r.count) * r.unit, kUntouched);
      EXPECT_FALSE(disk->read(r.position, buffer.data(), r.count));
      EXPECT_EQ(std::vector<uint8_t>(buffer.size(), kUntouched), buffer);
      EXPECT_TRUE(probed.log.entries().empty());
    }
  }
}

TEST(FixedRead, AnswersFalseExactlyWhenTheImageDoes) {
  const std::vector<uint8_t> contents = patterned_disk(kDiskSize);
  probed_image probed(vhd_image::build_fixed(contents).bytes);
  destroyable_ptr<device> disk = open_disk(probed.record);

  probed.image.fail_read_number(probed.image.reads() + 1);
  EXPECT_FALSE(read_disk(*disk, 0, 1).answer);
  EXPECT_TRUE(read_disk(*disk, 0, 1).answer);
  // The footer's sector still lies in the image; the one behind it does not.
  EXPECT_TRUE(read_disk(*disk, kDiskSize / 512, 1).answer);
  EXPECT_FALSE(read_disk(*disk, kDiskSize / 512 + 1, 1).answer);
  EXPECT_EQ(4u, probed.log.entries().size());
}

vhd_record fixed_record(device* image) {
  vhd_record record;
  record.image_device = destroyable_ptr<device>(image, false);
  record.footer.disk_type = vhd_format::kFixedDisk;
  return record;
}

TEST(FixedRead, LargeReadsArePassedOnInContiguousPieces) {
  struct large_read {
    uint32_t unit;
    uint64_t position;
    uint32_t count;
  };
  const large_read reads[] = {{512, 3, 0xFFFFFFFF},
                              {4096, 1, 1u << 20},
                              {1, 9, 0x80000000},
                              {1, 0, 0x7FFFFFFF},
                              {1, ~0ull - 1, 1}};
  for (const large_read& r : reads) {
    SCOPED_TRACE("unit " + std::to_string(r.unit) + " count " + std::to_string(r.count));
    unbacked_device image;
    destroyable_ptr<device> disk = open_disk(fixed_record(&image));
    disk->set_unit_size(r.unit);
    unsigned char buffer[1];
    const uintptr_t base = reinterpret_cast<uintptr_t>(buffer);
    EXPECT_TRUE(disk->read(r.position, buffer, r.count));

    const uint64_t total = uint64_t(r.count) * r.unit;
    uint64_t done = 0;
    for (const unbacked_device::read_call& call : image.reads) {
      EXPECT_EQ(r.position * r.unit + done, call.position);
      EXPECT_EQ(base + uintptr_t(done), call.buffer);
      EXPECT_NE(0u, call.count);
      done += call.count;
    }
    EXPECT_EQ(total, done);
    if (total <= 0xFFFFFFFF) {
      EXPECT_EQ(1u, image.reads.size());
    }
  }
}

TEST(FixedRead, ReadThatFitsThirtyTwoBitsIsNotSplit) {
  const uint32_t counts[] = {0x80000001, 0xFFFFFFFF};
  for (uint32_t count : counts) {
    SCOPED_TRACE(count);
    unbacked_device image;
    destroyable_ptr<device> disk = open_disk(fixed_record(&image));
    disk->set_unit_size(1);
    unsigned char buffer[1];
    EXPECT_TRUE(disk->read(0, buffer, count));
    ASSERT_EQ(1u, image.reads.size());
    EXPECT_EQ(count, image.reads[0].count);
  }
}

TEST(FixedRead, FailingPieceEndsTheRead) {
  unbacked_device image;
  image.failing_read = 2;
  destroyable_ptr<device> disk = open_disk(fixed_record(&image));
  unsigned char buffer[1];
  EXPECT_FALSE(disk->read(0, buffer, 0xFFFFFFFF));
  EXPECT_EQ(2u, image.reads.size());
}

// The image device goes only when the record of the found image and every
// disk made from it are gone, in whatever order they go.
TEST(VirtualDisk, SharedImageDeviceOutlivesEveryHolder) {
  enum holder { kRecord, kFirstDisk, kSecondDisk };
  const holder orders[][3] = {{kRecord, kFirstDisk, kSecondDisk},
                              {kFirstDisk, kRecord, kSecondDisk},
                              {kFirstDisk, kSecondDisk, kRecord},
                              {kSecondDisk, kFirstDisk, kRecord}};
  const std::vector<uint8_t> contents = patterned_disk(kDiskSize);
  const std::vector<uint8_t> image_bytes = vhd_image::build_dynamic(contents).bytes;
  for (const holder(&order)[3] : orders) {
    SCOPED_TRACE("release order " + std::to_string(order[0]) + std::to_string(order[1]) +
                 std::to_string(order[2]));
    probed_image probed(image_bytes);
    device* disks[2] = {new vhd_device(probed.record), new vhd_device(probed.record)};
    for (int step = 0; step < 3; ++step) {
      if (order[step] == kRecord) {
        probed.record = vhd_record();
      } else {
        disks[order[step] - kFirstDisk]->destroy();
        disks[order[step] - kFirstDisk] = nullptr;
      }
      EXPECT_EQ(step == 2 ? 1 : 0, probed.image.destroys());
      for (device* disk : disks) {
        if (!disk) continue;
        const disk_read read = read_disk(*disk, 1, 1);
        EXPECT_TRUE(read.answer);
        EXPECT_EQ(slice(contents, 512, 512), read.bytes);
      }
    }
  }
}

}  // namespace
