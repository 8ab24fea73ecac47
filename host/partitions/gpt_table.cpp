#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/partitions/table_reading.h"

namespace {

const uint64_t kPrimarySector = 1;
const size_t kSmallestHeader = 92;
// An entry is 128 bytes times a power of two; beyond these the field is
// taken for damage (the tools write 128-byte entries).
const uint32_t kSmallestEntry = 128;
const uint32_t kLargestEntry = 4096;
// The entries are read and checked in pieces of this many bytes, so that
// what is held stays small whatever the header claims.
const uint64_t kPieceBytes = 64 * 1024;
// Tools make 128 entries of 128 bytes; sgdisk -S makes and reads 130,000
// (16.6 MB, taking minutes). A larger array is taken for a damaged field.
const uint64_t kMostEntriesBytes = 16 * 1024 * 1024;

struct gpt_header {
  uint64_t own_sector = 0;
  uint64_t other_sector = 0;
  uint64_t first_usable = 0;
  uint64_t last_usable = 0;
  uint64_t entries_sector = 0;
  uint32_t entry_count = 0;
  uint32_t entry_bytes = 0;
  uint32_t entries_crc = 0;

  uint64_t entries_bytes() const { return uint64_t(entry_count) * entry_bytes; }
};

bool power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Empty when the header at sector holds; else what is wrong with it.
std::string read_header(table_reading& reading, uint64_t sector, gpt_header& header) {
  std::vector<uint8_t> bytes;
  if (!reading.read_sectors(sector, 1, bytes)) return "it cannot be read";
  if (std::memcmp(bytes.data(), "EFI PART", 8) != 0) return "no EFI PART signature";
  // The CRC covers header_bytes, which must lie within the sector read.
  const uint32_t header_bytes = vhd_format::load_le32(&bytes[12]);
  if (header_bytes < kSmallestHeader || header_bytes > kSectorBytes)
    return "a header size of " + std::to_string(header_bytes) + " bytes";
  const uint32_t recorded_crc = vhd_format::load_le32(&bytes[16]);
  std::memset(&bytes[16], 0, 4);
  if (uint32_t(crc32(0, bytes.data(), header_bytes)) != recorded_crc) return "a bad header CRC";
  header.own_sector = vhd_format::load_le64(&bytes[24]);
  header.other_sector = vhd_format::load_le64(&bytes[32]);
  header.first_usable = vhd_format::load_le64(&bytes[40]);
  header.last_usable = vhd_format::load_le64(&bytes[48]);
  header.entries_sector = vhd_format::load_le64(&bytes[72]);
  header.entry_count = vhd_format::load_le32(&bytes[80]);
  header.entry_bytes = vhd_format::load_le32(&bytes[84]);
  header.entries_crc = vhd_format::load_le32(&bytes[88]);
  if (header.own_sector != sector)
    return "it says it is at sector " + std::to_string(header.own_sector);
  if (header.entry_bytes < kSmallestEntry || header.entry_bytes > kLargestEntry ||
      !power_of_two(header.entry_bytes))
    return "an entry size of " + std::to_string(header.entry_bytes) +
           " bytes, not a power of two from " + std::to_string(kSmallestEntry) + " to " +
           std::to_string(kLargestEntry);
  if (header.entries_bytes() > kMostEntriesBytes)
    return std::to_string(header.entry_count) + " entries of " +
           std::to_string(header.entry_bytes) + " bytes, more than " +
           std::to_string(kMostEntriesBytes) + " bytes";
  const uint64_t entry_sectors = (header.entries_bytes() + kSectorBytes - 1) / kSectorBytes;
  if (entry_sectors != 0 && (header.entries_sector >= reading.sector_count() ||
                             entry_sectors > reading.sector_count() - header.entries_sector))
    return "its entries (sectors " + std::to_string(header.entries_sector) + " to " +
           std::to_string(header.entries_sector + entry_sectors - 1) + ") lie past the disk's end";
  return std::string();
}

// The GUID's first three fields are stored little-endian, the rest in
// order.
std::string guid_text(const uint8_t* id) {
  // The bytes in the order they are written, by hand: a table of thousands
  // of entries would spend more in snprintf than in reading them.
  static const uint8_t kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (size_t at = 0; at < 16; ++at) {
    if (at == 4 || at == 6 || at == 8 || at == 10) text += '-';
    text += kDigits[id[kOrder[at]] >> 4];
    text += kDigits[id[kOrder[at]] & 0xF];
  }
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
    uint32_t code = vhd_format::load_le16(name + 2 * at);
    if (code == 0) break;
    if (code >= 0xD800 && code < 0xDC00 && at + 1 < kUnits) {
      const uint32_t low = vhd_format::load_le16(name + 2 * (at + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++at;
      }
    }
    append_utf8(text, code >= 0xD800 && code < 0xE000 ? 0xFFFD : code);
  }
  return text;
}

// A used entry of the array, its sectors as the table gives them.
struct used_entry {
  partition found;
  uint64_t first = 0;
  uint64_t last = 0;
};

used_entry entry_of(const uint8_t* entry, uint32_t number) {
  used_entry used;
  used.found.number = number;
  used.found.scheme = "gpt";
  used.found.type = guid_text(entry);
  used.found.type_name = type_name(used.found.type);
  used.found.guid = guid_text(entry + 16);
  used.first = vhd_format::load_le64(entry + 32);
  used.last = vhd_format::load_le64(entry + 40);
  used.found.attributes = vhd_format::load_le64(entry + 48);
  used.found.name = name_text(entry + 56);
  return used;
}

// Empty when the entries the header names hold to its CRC, with the used
// ones in used (where it is not null); else what is wrong with them. Read in
// pieces of whole entries, the CRC carried over the array's full length.
std::string read_entries(table_reading& reading, const gpt_header& header,
                         std::vector<used_entry>* used) {
  static const uint8_t kUnused[16] = {};
  if (used) used->clear();
  uLong crc = crc32(0, nullptr, 0);
  std::vector<uint8_t> piece;
  const uint64_t total = header.entries_bytes();
  uint32_t number = 1;
  for (uint64_t done = 0; done < total;) {
    const uint64_t bytes = std::min(kPieceBytes, total - done);
    if (!reading.read_sectors(header.entries_sector + done / kSectorBytes,
                              (bytes + kSectorBytes - 1) / kSectorBytes, piece))
      return "its entries cannot be read";
    crc = crc32(crc, piece.data(), uInt(bytes));
    for (uint64_t at = 0; used && at < bytes; at += header.entry_bytes, ++number)
      if (std::memcmp(&piece[size_t(at)], kUnused, sizeof kUnused) != 0)
        used->push_back(entry_of(&piece[size_t(at)], number));
    done += bytes;
  }
  if (uint32_t(crc) != header.entries_crc) return "a bad entries CRC";
  return std::string();
}

void add_entries(table_reading& reading, const gpt_header& header, std::vector<used_entry>& used) {
  reading.table.partitions.reserve(used.size());
  for (used_entry& each : used) {
    const std::string name = "partition " + std::to_string(each.found.number);
    if (each.last < each.first) {
      reading.note_partition(name + " ends before it starts");
      continue;
    }
    if (each.first < header.first_usable)
      reading.note_partition(name + " starts at sector " + std::to_string(each.first) +
                             ", before the first usable sector " +
                             std::to_string(header.first_usable));
    if (each.last > header.last_usable)
      reading.note_partition(name + " ends at sector " + std::to_string(each.last) +
                             ", past the last usable sector " + std::to_string(header.last_usable));
    reading.add(std::move(each.found), each.first, each.last - each.first + 1);
  }
}

// Where the primary header holds: whether the backup it names is where it
// belongs, in the disk's last sector (a disk grown after it was
// partitioned, as a converter that rounds the size up leaves it, has it
// short of the end), and whether it holds there.
void check_backup(table_reading& reading, const gpt_header& primary) {
  const uint64_t last = reading.sector_count() - 1;
  const std::string named =
      "the primary GPT header names its backup at sector " + std::to_string(primary.other_sector);
  if (primary.other_sector > last) {
    reading.note(named + ", past the disk's last sector " + std::to_string(last));
    return;
  }
  if (primary.other_sector != last)
    reading.note(named + ", not at the disk's last sector " + std::to_string(last));
  gpt_header backup;
  std::string damage = read_header(reading, primary.other_sector, backup);
  if (damage.empty()) damage = read_entries(reading, backup, nullptr);
  if (!damage.empty())
    reading.note("the backup GPT header at sector " + std::to_string(primary.other_sector) +
                 " is damaged (" + damage + ")");
}

}  // namespace

// The primary header and its entries first; where either is damaged, the
// backup: the one the primary names where that lies within the disk, else
// the one in the disk's last sector.
void read_gpt(table_reading& reading) {
  reading.table.scheme = "gpt";
  const uint64_t last = reading.sector_count() - 1;
  gpt_header header;
  std::vector<used_entry> used;
  std::string damage = read_header(reading, kPrimarySector, header);
  const bool primary_header_holds = damage.empty();
  if (damage.empty()) damage = read_entries(reading, header, &used);
  if (damage.empty()) {
    add_entries(reading, header, used);
    check_backup(reading, header);
    return;
  }
  const uint64_t backup =
      primary_header_holds && header.other_sector <= last && header.other_sector != kPrimarySector
          ? header.other_sector
          : last;
  reading.note("the primary GPT header is damaged (" + damage + "); the backup at sector " +
               std::to_string(backup) + " is used");
  gpt_header backup_header;
  damage = read_header(reading, backup, backup_header);
  if (damage.empty()) damage = read_entries(reading, backup_header, &used);
  if (!damage.empty()) {
    reading.note("the backup GPT header is damaged too (" + damage + "); no partitions offered");
    return;
  }
  if (backup != last)
    reading.note("the backup GPT header is at sector " + std::to_string(backup) +
                 ", not at the disk's last sector " + std::to_string(last));
  add_entries(reading, backup_header, used);
}

std::string gpt_attribute_names(uint64_t attributes) {
  static const char* const kNamed[] = {"RequiredPartition", "NoBlockIOProtocol",
                                       "LegacyBIOSBootable"};
  // Bits 48 to 63 belong to the partition's type: sfdisk numbers them.
  const unsigned kFirstTypeBit = 48;
  std::string text;
  for (unsigned bit = 0; bit < 3; ++bit)
    if (attributes >> bit & 1) text += (text.empty() ? "" : " ") + std::string(kNamed[bit]);
  bool first_type_bit = true;
  for (unsigned bit = kFirstTypeBit; bit < 64; ++bit) {
    if (!(attributes >> bit & 1)) continue;
    text += first_type_bit ? (text.empty() ? "GUID:" : " GUID:") : ",";
    text += std::to_string(bit);
    first_type_bit = false;
  }
  return text;
}
