#include "host/partitions/partition_table.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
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
uint32_t get32(const std::vector<uint8_t>& disk, uint64_t at) {
  return uint32_t(disk[at] | disk[at + 1] << 8 | disk[at + 2] << 16 | uint32_t(disk[at + 3]) << 24);
}
uint64_t get64(const std::vector<uint8_t>& disk, uint64_t at) {
  return get32(disk, at) | uint64_t(get32(disk, at + 4)) << 32;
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

std::vector<uint8_t> empty_disk(uint64_t sectors = kDiskSectors) {
  return std::vector<uint8_t>(sectors * kSector, 0);
}

struct gpt_entry {
  uint8_t type_first_byte;
  uint64_t first;
  uint64_t last;
  const char* name;
};

// The GPT header's fields, at their offsets in its sector.
const uint64_t kHeaderBytes = 12;
const uint64_t kHeaderCrc = 16;
const uint64_t kOtherSector = 32;
const uint64_t kFirstUsable = 40;
const uint64_t kLastUsable = 48;
const uint64_t kEntriesSector = 72;
const uint64_t kEntryCount = 80;
const uint64_t kEntryBytes = 84;
const uint64_t kEntriesCrc = 88;

// The CRCs of the header at sector and of the entries it names, anew after
// a change; entries that lie past the disk keep their CRC.
void seal(std::vector<uint8_t>& disk, uint64_t sector) {
  const uint64_t header = sector * kSector;
  const uint64_t entries = get64(disk, header + kEntriesSector) * kSector;
  const uint64_t bytes =
      uint64_t(get32(disk, header + kEntryCount)) * get32(disk, header + kEntryBytes);
  if (entries + bytes <= disk.size())
    put32(disk, header + kEntriesCrc, uint32_t(crc32(0, &disk[entries], uInt(bytes))));
  put32(disk, header + kHeaderCrc, 0);
  const uint32_t header_bytes = std::min<uint32_t>(get32(disk, header + kHeaderBytes), 512);
  put32(disk, header + kHeaderCrc, uint32_t(crc32(0, &disk[header], header_bytes)));
}

// A header at sector, its 128 entries of 128 bytes at entries_sector.
void put_gpt(std::vector<uint8_t>& disk, uint64_t sector, uint64_t other, uint64_t entries_sector,
             const std::vector<gpt_entry>& entries) {
  const uint64_t array = entries_sector * kSector;
  for (size_t index = 0; index < entries.size(); ++index) {
    const uint64_t entry = array + 128 * index;
    disk[entry] = entries[index].type_first_byte;
    put64(disk, entry + 32, entries[index].first);
    put64(disk, entry + 40, entries[index].last);
    for (size_t at = 0; entries[index].name[at]; ++at)
      disk[entry + 56 + 2 * at] = uint8_t(entries[index].name[at]);
  }
  const uint64_t header = sector * kSector;
  std::memcpy(&disk[header], "EFI PART", 8);
  put32(disk, header + kHeaderBytes, 92);
  put64(disk, header + 24, sector);
  put64(disk, header + kOtherSector, other);
  put64(disk, header + kFirstUsable, 34);
  put64(disk, header + kLastUsable, kDiskSectors - 34);
  put64(disk, header + kEntriesSector, entries_sector);
  put32(disk, header + kEntryCount, 128);
  put32(disk, header + kEntryBytes, 128);
  seal(disk, sector);
}

const uint64_t kBackup = kDiskSectors - 1;

std::vector<uint8_t> gpt_disk(const std::vector<gpt_entry>& entries) {
  std::vector<uint8_t> disk = empty_disk();
  put_slot(disk, 0, 0, 0xEE, 1, uint32_t(kDiskSectors - 1));
  put_gpt(disk, 1, kBackup, 2, entries);
  put_gpt(disk, kBackup, 1, kDiskSectors - 33, entries);
  return disk;
}

// Both headers' field at offset set to value, sealed anew.
std::vector<uint8_t> with_header_field(std::vector<uint8_t> disk, uint64_t offset, uint32_t value,
                                       bool both = true) {
  put32(disk, kSector + offset, value);
  seal(disk, 1);
  if (both) {
    put32(disk, kBackup * kSector + offset, value);
    seal(disk, kBackup);
  }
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

std::vector<table_case> mbr_cases() {
  std::vector<table_case> all;
  std::vector<uint8_t> mbr = empty_disk();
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

  std::vector<uint8_t> edges = empty_disk();
  put_slot(edges, 0, 0, 0x83, 2000, 49);
  put_slot(edges, 0, 1, 0x83, 2048, 10);
  put_slot(edges, 0, 2, 0x83, 100, 0);
  all.push_back({"one sector past the end, starting at the end, no sectors",
                 edges,
                 "mbr",
                 "1:2000-48",
                 {"partition 1 ends past the disk's end (sector 2048 of 2048)",
                  "partition 2 starts at sector 2048, past"}});

  std::vector<uint8_t> loop = mbr;
  put_slot(loop, 500, 1, 0x05, 300, 100);
  all.push_back({"a chain of logical partitions that loops",
                 loop,
                 "mbr",
                 "1:64-100 2:200-800 5:210-90 6:520-80",
                 {"loops"}});

  // A first record with only a link, then a record with only a link in the
  // middle of the chain: neither takes a number.
  std::vector<uint8_t> gaps = empty_disk();
  put_slot(gaps, 0, 0, 0x05, 100, 1000);
  put_slot(gaps, 100, 1, 0x05, 100, 300);
  put_slot(gaps, 200, 0, 0x83, 10, 90);
  put_slot(gaps, 200, 1, 0x05, 300, 200);
  put_slot(gaps, 400, 1, 0x05, 500, 100);
  put_slot(gaps, 600, 0, 0x82, 20, 80);
  all.push_back({"a first record with only a link, a chain with a gap",
                 gaps,
                 "mbr",
                 "1:100-1000 5:210-90 6:620-80",
                 {}});

  // Linux chains: 0x85, and slots of type 0 that have sectors.
  std::vector<uint8_t> typeless = empty_disk();
  put_slot(typeless, 0, 0, 0x00, 64, 100);
  put_slot(typeless, 0, 1, 0x85, 200, 800);
  put_slot(typeless, 200, 0, 0x00, 10, 90);
  put_slot(typeless, 200, 1, 0x85, 300, 100);
  put_slot(typeless, 500, 0, 0x83, 20, 80);
  all.push_back({"a Linux extended chain, slots of type 0 with sectors",
                 typeless,
                 "mbr",
                 "1:64-100 2:200-800 5:210-90 6:520-80",
                 {}});

  // The link in a record's first slot, its partition in the second; a
  // partition in a third slot that lies within the record, and stray bytes
  // in a fourth that do not.
  std::vector<uint8_t> slots = empty_disk();
  put_slot(slots, 0, 0, 0x05, 100, 1000);
  put_slot(slots, 100, 0, 0x05, 200, 300);
  put_slot(slots, 100, 1, 0x83, 10, 40);
  put_slot(slots, 300, 2, 0x83, 10, 40);
  put_slot(slots, 300, 3, 0x83, 5000, 40);
  all.push_back({"partitions and links in any slot of a record",
                 slots,
                 "mbr",
                 "1:100-1000 5:110-40 6:310-40",
                 {}});

  // A second extended partition's logical partitions follow the first's.
  std::vector<uint8_t> second = empty_disk();
  put_slot(second, 0, 0, 0x05, 100, 400);
  put_slot(second, 100, 0, 0x83, 10, 90);
  put_slot(second, 0, 1, 0x0F, 600, 400);
  put_slot(second, 600, 0, 0x83, 10, 90);
  put_slot(second, 600, 1, 0x05, 200, 100);
  put_slot(second, 800, 0, 0x83, 10, 50);
  all.push_back({"two extended partitions",
                 second,
                 "mbr",
                 "1:100-400 2:600-400 5:110-90 6:610-90 7:810-50",
                 {"partition 2 is a second extended partition; its logical partitions are "
                  "numbered on from 6"}});

  std::vector<uint8_t> boot_sector(kDiskSectors * kSector, 0x4B);
  boot_sector[510] = 0x55;
  boot_sector[511] = 0xAA;
  all.push_back({"a file system's boot sector", boot_sector, "", "", {}});
  return all;
}

const std::vector<gpt_entry> kEntries = {
    {0x28, 40, 139, "one"}, {0, 0, 0, ""}, {0xAF, 140, 2000, "three"}};

std::vector<table_case> gpt_cases() {
  std::vector<table_case> all;
  all.push_back(
      {"GPT, protective MBR not listed", gpt_disk(kEntries), "gpt", "1:40-100 3:140-1861", {}});

  all.push_back({"GPT past the disk's end and its last usable sector",
                 gpt_disk({{0x28, 40, 139, "one"}, {0, 0, 0, ""}, {0xAF, 140, 4000, "three"}}),
                 "gpt",
                 "1:40-100 3:140-1908",
                 {"partition 3 ends at sector 4000, past the last usable sector 2014",
                  "partition 3 ends past the disk's end"}});

  std::vector<uint8_t> primary_damaged = gpt_disk(kEntries);
  primary_damaged[kSector + 20] ^= 1;
  all.push_back({"GPT with a damaged primary header",
                 primary_damaged,
                 "gpt",
                 "1:40-100 3:140-1861",
                 {"bad header CRC"}});

  std::vector<uint8_t> entries_damaged = gpt_disk(kEntries);
  entries_damaged[2 * kSector + 60] ^= 1;
  all.push_back({"GPT with damaged primary entries",
                 entries_damaged,
                 "gpt",
                 "1:40-100 3:140-1861",
                 {"bad entries CRC"}});

  std::vector<uint8_t> both_damaged = primary_damaged;
  both_damaged[kBackup * kSector + 20] ^= 1;
  all.push_back({"GPT with both headers damaged",
                 both_damaged,
                 "gpt",
                 "",
                 {"bad header CRC", "damaged too"}});

  // The primary names its backup at the sector one past the disk's end; its
  // entries damaged, the backup in the last sector serves.
  std::vector<uint8_t> backup_past = gpt_disk(kEntries);
  put64(backup_past, kSector + kOtherSector, kDiskSectors);
  seal(backup_past, 1);
  backup_past[2 * kSector + 60] ^= 1;
  all.push_back({"GPT whose primary names its backup at the disk's size",
                 backup_past,
                 "gpt",
                 "1:40-100 3:140-1861",
                 {"bad entries CRC); the backup at sector 2047 is used"}});
  std::vector<uint8_t> backup_past_sound = gpt_disk(kEntries);
  put64(backup_past_sound, kSector + kOtherSector, kDiskSectors);
  seal(backup_past_sound, 1);
  all.push_back({"GPT, sound, that names its backup at the disk's size",
                 backup_past_sound,
                 "gpt",
                 "1:40-100 3:140-1861",
                 {"names its backup at sector 2048, past the disk's last sector 2047"}});

  // As a converter that rounds the size up leaves a disk: the backup where
  // the disk ended before.
  std::vector<uint8_t> grown = gpt_disk(kEntries);
  grown.resize(grown.size() + 100 * kSector);
  all.push_back({"GPT whose backup is short of the disk's end",
                 grown,
                 "gpt",
                 "1:40-100 3:140-1861",
                 {"names its backup at sector 2047, not at the disk's last sector 2147"}});
  std::vector<uint8_t> backup_damaged = gpt_disk(kEntries);
  backup_damaged[(kDiskSectors - 33) * kSector + 60] ^= 1;
  all.push_back({"GPT whose backup entries are damaged",
                 backup_damaged,
                 "gpt",
                 "1:40-100 3:140-1861",
                 {"the backup GPT header at sector 2047 is damaged (a bad entries CRC)"}});

  // Header sizes: the largest one its sector holds, and one past it,
  // whose CRC would run past the sector read.
  all.push_back({"GPT header of 512 bytes",
                 with_header_field(gpt_disk(kEntries), kHeaderBytes, 512),
                 "gpt",
                 "1:40-100 3:140-1861",
                 {}});
  all.push_back({"GPT header of 513 bytes",
                 with_header_field(gpt_disk(kEntries), kHeaderBytes, 513),
                 "gpt",
                 "",
                 {"a header size of 513 bytes", "damaged too (a header size of 513 bytes)"}});

  // Entry sizes: a multiple of 8 that is no power of two, and 2^31; and an
  // array past the disk's end.
  all.push_back(
      {"GPT entries of 136 bytes",
       with_header_field(gpt_disk(kEntries), kEntryBytes, 136),
       "gpt",
       "",
       {"an entry size of 136 bytes, not a power of two from 128 to 4096", "damaged too"}});
  all.push_back({"GPT entries of 2^31 bytes",
                 with_header_field(gpt_disk(kEntries), kEntryBytes, 1u << 31),
                 "gpt",
                 "",
                 {"an entry size of 2147483648 bytes", "damaged too"}});
  all.push_back({"GPT with more entries than the disk holds",
                 with_header_field(gpt_disk(kEntries), kEntryCount, 1u << 14),
                 "gpt",
                 "",
                 {"its entries (sectors 2 to 4097) lie past the disk's end", "damaged too"}});
  all.push_back({"GPT with an entries array beyond any bound",
                 with_header_field(gpt_disk(kEntries), kEntryCount, 1u << 20),
                 "gpt",
                 "",
                 {"1048576 entries of 128 bytes, more than 16777216 bytes", "damaged too"}});
  all.push_back({"GPT whose primary entries lie past the disk's end",
                 with_header_field(gpt_disk(kEntries), kEntriesSector, 4000, false),
                 "gpt",
                 "1:40-100 3:140-1861",
                 {"its entries (sectors 4000 to 4031) lie past the disk's end"}});
  return all;
}

void expect_table(const table_case& c) {
  SCOPED_TRACE(c.what);
  const partition_table table = table_of(c.disk);
  EXPECT_EQ(table.scheme, c.scheme);
  EXPECT_EQ(listed(table), c.partitions);
  std::string problems;
  for (const std::string& problem : table.problems) problems += problem + "\n";
  ASSERT_EQ(table.problems.size(), c.problems.size()) << problems;
  for (size_t index = 0; index < c.problems.size(); ++index)
    EXPECT_NE(table.problems[index].find(c.problems[index]), std::string::npos)
        << table.problems[index];
}

TEST(PartitionTable, NumbersMbrPartitionsAsLinuxDoes) {
  for (const table_case& c : mbr_cases()) expect_table(c);
}

TEST(PartitionTable, ReadsGptWithinItsBounds) {
  for (const table_case& c : gpt_cases()) expect_table(c);
}

// Thousands of identical entries that all end past the last usable sector:
// their problems and their overlaps cost a few lines, not a line an entry
// or a pair.
TEST(PartitionTable, CountsProblemsBeyondAFew) {
  std::vector<uint8_t> disk = empty_disk(8192);
  put_slot(disk, 0, 0, 0xEE, 1, 8191);
  const uint32_t count = 4096;
  for (uint32_t index = 0; index < count; ++index) {
    const uint64_t entry = 2 * kSector + 128 * uint64_t(index);
    disk[entry] = 0xAF;
    put64(disk, entry + 32, 2048);
    put64(disk, entry + 40, 4095);
  }
  const uint64_t header = kSector;
  std::memcpy(&disk[header], "EFI PART", 8);
  put32(disk, header + kHeaderBytes, 92);
  put64(disk, header + 24, 1);
  put64(disk, header + kOtherSector, 8191);
  put64(disk, header + kFirstUsable, 2048);
  put64(disk, header + kLastUsable, 3000);
  put64(disk, header + kEntriesSector, 2);
  put32(disk, header + kEntryCount, count);
  put32(disk, header + kEntryBytes, 128);
  seal(disk, 1);
  const partition_table table = table_of(disk);
  EXPECT_EQ(table.partitions.size(), count);
  std::vector<std::string> expected;
  for (int number = 1; number <= 16; ++number)
    expected.push_back("partition " + std::to_string(number) +
                       " ends at sector 4095, past the last usable sector 3000");
  // The backup the header names is not there.
  expected.push_back("the backup GPT header at sector 8191 is damaged (no EFI PART signature)");
  expected.push_back("and 4080 more problems of single partitions like these");
  for (const char* pair : {"1 and 2", "1 and 3", "2 and 3", "1 and 4"})
    expected.push_back(std::string("partitions ") + pair + " overlap");
  expected.push_back("and " + std::to_string(uint64_t(count) * (count - 1) / 2 - 4) +
                     " more pairs of partitions overlap");
  EXPECT_EQ(table.problems, expected);
}

TEST(PartitionTable, GivesTypesGuidsAttributesAndNames) {
  const partition_table mbr = table_of(mbr_cases()[0].disk);
  EXPECT_EQ(mbr.partitions[0].type, "0x83");
  EXPECT_EQ(mbr.partitions[0].type_name, "Linux");
  EXPECT_EQ(mbr.partitions[3].type, "0x82");
  EXPECT_EQ(mbr.partitions[0].guid, "");
  std::vector<uint8_t> disk = gpt_disk({{0x28, 40, 139, "EFI"}});
  const uint8_t efi_system[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                  0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
  std::memcpy(&disk[2 * kSector], efi_system, 16);
  const uint8_t unique[16] = {0x54, 0x47, 0xDF, 0xD6, 0x69, 0xA6, 0x5A, 0x48,
                              0xA2, 0xFB, 0xF5, 0x87, 0x9A, 0x1E, 0x06, 0x56};
  std::memcpy(&disk[2 * kSector + 16], unique, 16);
  put64(disk, 2 * kSector + 48, 0x1001000000000405);
  // U+1D11E as a surrogate pair, then a lone high surrogate before the end.
  const uint16_t name[] = {'E', 0xD834, 0xDD1E, 'x', 0xD800, 'y', 0};
  for (size_t at = 0; at < sizeof name / 2; ++at) {
    disk[2 * kSector + 56 + 2 * at] = uint8_t(name[at]);
    disk[2 * kSector + 57 + 2 * at] = uint8_t(name[at] >> 8);
  }
  std::memcpy(&disk[(kDiskSectors - 33) * kSector], &disk[2 * kSector], 128 * 128);
  seal(disk, 1);
  seal(disk, kBackup);
  const partition_table gpt = table_of(disk);
  ASSERT_EQ(gpt.partitions.size(), 1u);
  EXPECT_EQ(gpt.partitions[0].type, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
  EXPECT_EQ(gpt.partitions[0].type_name, "EFI system");
  EXPECT_EQ(gpt.partitions[0].guid, "D6DF4754-A669-485A-A2FB-F5879A1E0656");
  EXPECT_EQ(gpt.partitions[0].attributes, 0x1001000000000405u);
  EXPECT_EQ(gpt.partitions[0].name, "E\xF0\x9D\x84\x9Ex\xEF\xBF\xBDy");
  EXPECT_TRUE(gpt.problems.empty());
}

// Every table above with its table bytes damaged at random, GPT headers
// sealed anew half the time so that the damage gets past their CRCs: the
// partitions offered lie within the disk, in number order, and the problems
// stay a few lines.
TEST(PartitionTable, SurvivesDamagedTables) {
  std::vector<table_case> all = mbr_cases();
  for (table_case& each : gpt_cases()) all.push_back(std::move(each));
  std::mt19937 random(20270102);
  for (const table_case& c : all) {
    for (int round = 0; round < 80; ++round) {
      std::vector<uint8_t> disk = c.disk;
      const uint64_t sectors = disk.size() / kSector;
      for (int flips = 1 + int(random() % 8); flips > 0; --flips) {
        // The MBR's slots, an extended boot record's, a GPT header's fields,
        // the first entries, or the backup header.
        static const uint64_t kSectors[] = {0, 1, 2, 100, 200, 300, 500, 600, kBackup};
        const uint64_t sector = kSectors[random() % (sizeof kSectors / sizeof kSectors[0])];
        if (sector >= sectors) continue;
        const bool gpt = sector == 1 || sector == 2 || sector == kBackup;
        const uint64_t within = gpt ? random() % 128 : 446 + random() % 66;
        disk[sector * kSector + within] = uint8_t(random());
      }
      if (random() % 2) {
        seal(disk, 1);
        if (kBackup < sectors) seal(disk, kBackup);
      }
      const uint64_t disk_size = disk.size();
      const partition_table table = table_of(std::move(disk));
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      uint32_t previous = 0;
      for (const partition& each : table.partitions) {
        EXPECT_GT(each.number, previous);
        previous = each.number;
        EXPECT_GT(each.length, 0u);
        EXPECT_LE(each.start + each.length, disk_size);
      }
      EXPECT_LE(table.problems.size(), 40u);
    }
  }
}

TEST(PartitionTable, NamesAttributesAsSfdiskDoes) {
  EXPECT_EQ(gpt_attribute_names(0), "");
  EXPECT_EQ(gpt_attribute_names(0x400), "");
  EXPECT_EQ(gpt_attribute_names(0x1001000000000405),
            "RequiredPartition LegacyBIOSBootable GUID:48,60");
  EXPECT_EQ(gpt_attribute_names(0x2), "NoBlockIOProtocol");
  EXPECT_EQ(gpt_attribute_names(uint64_t(1) << 63), "GUID:63");
}

}  // namespace
