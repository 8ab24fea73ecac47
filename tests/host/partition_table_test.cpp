#include "host/partitions/partition_table.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fakes/fake_device.h"

namespace {

const uint64_t kSector = 512;
const uint64_t kDiskSectors = 2048;

void put32(std::vector<uint8_t>& disk, uint64_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) disk[at + i] = uint8_t(value >> (8 * i));
}
void put64(std::vector<uint8_t>& disk, uint64_t at, uint64_t value) {
  put32(disk, at, uint32_t(value));
  put32(disk, at + 4, uint32_t(value >> 32));
}

// One 16-byte slot of an MBR or extended boot record at sector.
void put_slot(std::vector<uint8_t>& disk, uint64_t sector, int slot, uint8_t type, uint32_t first,
              uint32_t count) {
  const uint64_t at = sector * kSector + 446 + 16 * slot;
  disk[at + 4] = type;
  put32(disk, at + 8, first);
  put32(disk, at + 12, count);
  disk[sector * kSector + 510] = 0x55;
  disk[sector * kSector + 511] = 0xAA;
}

struct gpt_entry {
  uint8_t type_first_byte;
  uint64_t first;
  uint64_t last;
  const char* name;
};

uint32_t crc_of(const uint8_t* bytes, size_t length) {
  return uint32_t(crc32(0, bytes, uInt(length)));
}

// A header at sector, its 128 entries of 128 bytes at entries_sector.
void put_gpt(std::vector<uint8_t>& disk, uint64_t sector, uint64_t other, uint64_t entries_sector,
             const std::vector<gpt_entry>& entries) {
  uint8_t* array = &disk[entries_sector * kSector];
  for (size_t index = 0; index < entries.size(); ++index) {
    uint8_t* entry = array + 128 * index;
    entry[0] = entries[index].type_first_byte;
    put64(disk, entries_sector * kSector + 128 * index + 32, entries[index].first);
    put64(disk, entries_sector * kSector + 128 * index + 40, entries[index].last);
    for (size_t at = 0; entries[index].name[at]; ++at) entry[56 + 2 * at] = entries[index].name[at];
  }
  uint8_t* header = &disk[sector * kSector];
  std::memcpy(header, "EFI PART", 8);
  put32(disk, sector * kSector + 12, 92);
  put64(disk, sector * kSector + 24, sector);
  put64(disk, sector * kSector + 32, other);
  put64(disk, sector * kSector + 72, entries_sector);
  put32(disk, sector * kSector + 80, 128);
  put32(disk, sector * kSector + 84, 128);
  put32(disk, sector * kSector + 88, crc_of(array, 128 * 128));
  put32(disk, sector * kSector + 16, crc_of(header, 92));
}

std::vector<uint8_t> gpt_disk(const std::vector<gpt_entry>& entries) {
  std::vector<uint8_t> disk(kDiskSectors * kSector, 0);
  put_slot(disk, 0, 0, 0xEE, 1, uint32_t(kDiskSectors - 1));
  put_gpt(disk, 1, kDiskSectors - 1, 2, entries);
  put_gpt(disk, kDiskSectors - 1, 1, kDiskSectors - 33, entries);
  return disk;
}

// number:start-length in sectors, for each partition found.
std::string listed(const partition_table& table) {
  std::string text;
  for (const partition& each : table.partitions)
    text += (text.empty() ? "" : " ") + std::to_string(each.number) + ":" +
            std::to_string(each.start / kSector) + "-" + std::to_string(each.length / kSector);
  return text;
}

partition_table table_of(std::vector<uint8_t> disk) {
  call_log log;
  fake_device device("disk", std::move(disk), &log);
  return read_partition_table(device);
}

struct table_case {
  const char* what;
  std::vector<uint8_t> disk;
  const char* scheme;
  const char* partitions;
  // A word each problem line must hold, in order; empty: none.
  std::vector<const char*> problems;
};

std::vector<table_case> cases() {
  std::vector<table_case> all;
  std::vector<uint8_t> mbr(kDiskSectors * kSector, 0);
  put_slot(mbr, 0, 0, 0x83, 64, 100);
  put_slot(mbr, 0, 1, 0x05, 200, 800);
  put_slot(mbr, 200, 0, 0x83, 10, 90);
  put_slot(mbr, 200, 1, 0x05, 300, 100);
  put_slot(mbr, 500, 0, 0x82, 20, 80);
  all.push_back({"primary, extended and two logical",
                 mbr,
                 "mbr",
                 "1:64-100 2:200-800 5:210-90 6:520-80",
                 {}});

  std::vector<uint8_t> lies = mbr;
  put_slot(lies, 0, 2, 0x07, 1900, 400);
  put_slot(lies, 0, 3, 0x0C, 3000, 10);
  put_slot(lies, 0, 0, 0x83, 64, 200);
  all.push_back({"past the end, overlapping",
                 lies,
                 "mbr",
                 "1:64-200 2:200-800 3:1900-148 5:210-90 6:520-80",
                 {"partition 3 ends past", "partition 4 starts at sector 3000",
                  "partitions 1 and 2 overlap", "partitions 1 and 5 overlap"}});

  std::vector<uint8_t> loop = mbr;
  put_slot(loop, 500, 1, 0x05, 300, 100);
  all.push_back({"a chain of logical partitions that loops",
                 loop,
                 "mbr",
                 "1:64-100 2:200-800 5:210-90 6:520-80",
                 {"loops"}});

  std::vector<uint8_t> boot_sector(kDiskSectors * kSector, 0x4B);
  boot_sector[510] = 0x55;
  boot_sector[511] = 0xAA;
  all.push_back({"a file system's boot sector", boot_sector, "", "", {}});

  const std::vector<gpt_entry> entries = {
      {0x28, 40, 139, "one"}, {0, 0, 0, ""}, {0xAF, 140, 4000, "three"}};
  all.push_back({"GPT, protective MBR not listed",
                 gpt_disk(entries),
                 "gpt",
                 "1:40-100 3:140-1908",
                 {"partition 3 ends past"}});

  std::vector<uint8_t> primary_damaged = gpt_disk(entries);
  primary_damaged[kSector + 20] ^= 1;
  all.push_back({"GPT with a damaged primary header",
                 primary_damaged,
                 "gpt",
                 "1:40-100 3:140-1908",
                 {"bad header CRC", "partition 3 ends past"}});

  std::vector<uint8_t> entries_damaged = gpt_disk(entries);
  entries_damaged[2 * kSector + 60] ^= 1;
  all.push_back({"GPT with damaged primary entries",
                 entries_damaged,
                 "gpt",
                 "1:40-100 3:140-1908",
                 {"bad entries CRC", "partition 3 ends past"}});

  std::vector<uint8_t> both_damaged = primary_damaged;
  both_damaged[(kDiskSectors - 1) * kSector + 20] ^= 1;
  all.push_back({"GPT with both headers damaged",
                 both_damaged,
                 "gpt",
                 "",
                 {"bad header CRC", "damaged too"}});
  return all;
}

TEST(PartitionTable, ListsWhatFitsAndSaysWhereTheTableLies) {
  for (const table_case& c : cases()) {
    SCOPED_TRACE(c.what);
    const partition_table table = table_of(c.disk);
    EXPECT_EQ(table.scheme, c.scheme);
    EXPECT_EQ(listed(table), c.partitions);
    ASSERT_EQ(table.problems.size(), c.problems.size());
    for (size_t index = 0; index < c.problems.size(); ++index)
      EXPECT_NE(table.problems[index].find(c.problems[index]), std::string::npos)
          << table.problems[index];
  }
}

TEST(PartitionTable, GivesTypesAndNames) {
  const partition_table mbr = table_of(cases()[0].disk);
  EXPECT_EQ(mbr.partitions[0].type, "0x83");
  EXPECT_EQ(mbr.partitions[0].type_name, "Linux");
  EXPECT_EQ(mbr.partitions[3].type, "0x82");
  std::vector<uint8_t> disk = gpt_disk({{0x28, 40, 139, "EFI"}});
  const uint8_t efi_system[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                  0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
  std::memcpy(&disk[2 * kSector], efi_system, 16);
  put32(disk, kSector + 88, crc_of(&disk[2 * kSector], 128 * 128));
  put32(disk, kSector + 16, 0);
  put32(disk, kSector + 16, crc_of(&disk[kSector], 92));
  const partition_table gpt = table_of(disk);
  ASSERT_EQ(gpt.partitions.size(), 1u);
  EXPECT_EQ(gpt.partitions[0].type, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
  EXPECT_EQ(gpt.partitions[0].type_name, "EFI system");
  EXPECT_EQ(gpt.partitions[0].name, "EFI");
  EXPECT_TRUE(gpt.problems.empty());
}

}  // namespace
