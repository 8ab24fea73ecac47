#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "host/partitions/table_reading.h"

namespace {

const uint64_t kPrimarySector = 1;
const size_t kSmallestHeader = 92;
const size_t kSmallestEntry = 128;
// Far more entries than any tool makes; more are taken for a damaged field.
const uint32_t kMostEntries = 1u << 16;

struct gpt_header {
  uint64_t own_sector = 0;
  uint64_t other_sector = 0;
  uint64_t entries_sector = 0;
  uint32_t entry_count = 0;
  uint32_t entry_bytes = 0;
  uint32_t entries_crc = 0;
};

uint32_t crc_of(const uint8_t* bytes, size_t length) {
  return uint32_t(crc32(crc32(0, nullptr, 0), bytes, uInt(length)));
}

// Empty when the header at sector holds; else what is wrong with it.
std::string read_header(table_reading& reading, uint64_t sector, gpt_header& header) {
  std::vector<uint8_t> bytes;
  if (!reading.read_sectors(sector, 1, bytes)) return "it cannot be read";
  if (std::memcmp(bytes.data(), "EFI PART", 8) != 0) return "no EFI PART signature";
  const uint32_t header_bytes = little32(&bytes[12]);
  if (header_bytes < kSmallestHeader || header_bytes > kSectorBytes)
    return "a header size of " + std::to_string(header_bytes) + " bytes";
  const uint32_t recorded_crc = little32(&bytes[16]);
  std::memset(&bytes[16], 0, 4);
  if (crc_of(bytes.data(), header_bytes) != recorded_crc) return "a bad header CRC";
  header.own_sector = little64(&bytes[24]);
  header.other_sector = little64(&bytes[32]);
  header.entries_sector = little64(&bytes[72]);
  header.entry_count = little32(&bytes[80]);
  header.entry_bytes = little32(&bytes[84]);
  header.entries_crc = little32(&bytes[88]);
  if (header.own_sector != sector)
    return "it says it is at sector " + std::to_string(header.own_sector);
  if (header.entry_bytes < kSmallestEntry || header.entry_bytes % 8 != 0 ||
      header.entry_count > kMostEntries)
    return std::to_string(header.entry_count) + " entries of " +
           std::to_string(header.entry_bytes) + " bytes";
  return std::string();
}

std::string read_entries(table_reading& reading, const gpt_header& header,
                         std::vector<uint8_t>& entries) {
  const uint64_t bytes = uint64_t(header.entry_count) * header.entry_bytes;
  if (!reading.read_sectors(header.entries_sector, (bytes + kSectorBytes - 1) / kSectorBytes,
                            entries))
    return "its entries cannot be read";
  if (crc_of(entries.data(), size_t(bytes)) != header.entries_crc) return "a bad entries CRC";
  return std::string();
}

// The GUID's first three fields are stored little-endian, the rest in
// order.
std::string guid_text(const uint8_t* id) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                unsigned(little32(id)), unsigned(little16(id + 4)), unsigned(little16(id + 6)),
                id[8], id[9], id[10], id[11], id[12], id[13], id[14], id[15]);
  return text;
}

const char* type_name(const std::string& guid) {
  static const struct {
    const char* guid;
    const char* name;
  } kNames[] = {
      {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI system"},
      {"21686148-6449-6E6F-744E-656564454649", "BIOS boot"},
      {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem"},
      {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
      {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
      {"A19D880F-05FC-4D3B-A006-743F0F84911E", "Linux RAID"},
      {"4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709", "Linux root (x86-64)"},
      {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data"},
      {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved"},
      {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Windows recovery"},
  };
  for (const auto& known : kNames)
    if (guid == known.guid) return known.name;
  return "";
}

void append_utf8(std::string& text, uint32_t code) {
  if (code < 0x80) {
    text += char(code);
  } else if (code < 0x800) {
    text += char(0xC0 | code >> 6);
    text += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += char(0xE0 | code >> 12);
    text += char(0x80 | (code >> 6 & 0x3F));
    text += char(0x80 | (code & 0x3F));
  } else {
    text += char(0xF0 | code >> 18);
    text += char(0x80 | (code >> 12 & 0x3F));
    text += char(0x80 | (code >> 6 & 0x3F));
    text += char(0x80 | (code & 0x3F));
  }
}

// The name is UTF-16LE, up to 36 units, ended early by a zero; a lone
// surrogate becomes U+FFFD.
std::string name_text(const uint8_t* name) {
  const size_t kUnits = 36;
  std::string text;
  for (size_t at = 0; at < kUnits; ++at) {
    uint32_t code = little16(name + 2 * at);
    if (code == 0) break;
    if (code >= 0xD800 && code < 0xDC00 && at + 1 < kUnits) {
      const uint32_t low = little16(name + 2 * (at + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++at;
      }
    }
    append_utf8(text, code >= 0xD800 && code < 0xE000 ? 0xFFFD : code);
  }
  return text;
}

void add_entries(table_reading& reading, const gpt_header& header,
                 const std::vector<uint8_t>& entries) {
  static const uint8_t kUnused[16] = {};
  for (uint32_t index = 0; index < header.entry_count; ++index) {
    const uint8_t* entry = entries.data() + size_t(index) * header.entry_bytes;
    if (std::memcmp(entry, kUnused, 16) == 0) continue;
    partition found;
    found.number = index + 1;
    found.scheme = "gpt";
    found.type = guid_text(entry);
    found.type_name = type_name(found.type);
    found.name = name_text(entry + 56);
    const uint64_t first = little64(entry + 32);
    const uint64_t last = little64(entry + 40);
    if (last < first) {
      reading.note("partition " + std::to_string(found.number) + " ends before it starts");
      continue;
    }
    reading.add(found, first, last - first + 1);
  }
}

}  // namespace

// The primary header and its entries first; where either is damaged, the
// backup, which the primary names or which sits in the disk's last sector.
void read_gpt(table_reading& reading) {
  reading.table.scheme = "gpt";
  gpt_header header;
  std::vector<uint8_t> entries;
  std::string damage = read_header(reading, kPrimarySector, header);
  const bool primary_header_holds = damage.empty();
  if (damage.empty()) damage = read_entries(reading, header, entries);
  if (damage.empty()) {
    add_entries(reading, header, entries);
    // The backup's sectors are the table's too, though the primary is the
    // one listed.
    gpt_header backup_header;
    std::vector<uint8_t> backup_entries;
    if (header.other_sector < reading.sector_count() &&
        read_header(reading, header.other_sector, backup_header).empty())
      read_entries(reading, backup_header, backup_entries);
    return;
  }
  const uint64_t backup = primary_header_holds && header.other_sector < reading.sector_count()
                              ? header.other_sector
                              : reading.sector_count() - 1;
  reading.note("the primary GPT header is damaged (" + damage + "); the backup at sector " +
               std::to_string(backup) + " is used");
  gpt_header backup_header;
  damage = read_header(reading, backup, backup_header);
  if (damage.empty()) damage = read_entries(reading, backup_header, entries);
  if (!damage.empty()) {
    reading.note("the backup GPT header is damaged too (" + damage + "); no partitions offered");
    return;
  }
  add_entries(reading, backup_header, entries);
}
