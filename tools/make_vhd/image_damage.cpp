#include "tools/make_vhd/image_damage.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "format/coding.h"
#include "format/vhd_records.h"

const char kDamageUsage[] =
    "Usage: make_vhd damage IMAGE [--field RECORD.NAME[INDEX]=VALUE]... [--table-entry "
    "N=VALUE]...\n"
    "       [--bytes OFFSET=TEXT]...\n"
    "\n"
    "damage overwrites fields of IMAGE in place, big-endian as the format stores\n"
    "them, and nothing else (checksums are left as they are). RECORD is footer\n"
    "(the last 512 bytes), copy (a dynamic image's footer copy, the first 512\n"
    "bytes) or header (the dynamic header the footer points to); NAME is a field\n"
    "of format/vhd_records.h. A number's VALUE is decimal or 0x hexadecimal; a\n"
    "byte field takes as many bytes of text (footer.creator_application=abcd),\n"
    "or with [INDEX] one byte as a number (copy.reserved[115]=0xff).\n"
    "--table-entry sets entry N of the block table. --bytes writes TEXT's bytes\n"
    "at byte OFFSET of the file, wherever that is (data where no record points).\n"
    "Where the records lie is read before anything is changed.\n";

namespace {

enum class record { footer, footer_copy, dynamic_header };

struct field {
  const char* name;
  size_t offset;
  size_t width;
  bool bytes;  // a byte field (cookie, unique_id, reserved, ...), changed one byte at a time
};

// clang-format off
#define VHD_FIELD(type, name) \
  field{#name, offsetof(type, name), sizeof(type::name), std::is_array<decltype(type::name)>::value}
// clang-format on
const field kFooterFields[] = {
    VHD_FIELD(vhd_format::footer, cookie),
    VHD_FIELD(vhd_format::footer, features),
    VHD_FIELD(vhd_format::footer, file_format_version),
    VHD_FIELD(vhd_format::footer, data_offset),
    VHD_FIELD(vhd_format::footer, time_stamp),
    VHD_FIELD(vhd_format::footer, creator_application),
    VHD_FIELD(vhd_format::footer, creator_version),
    VHD_FIELD(vhd_format::footer, creator_host_os),
    VHD_FIELD(vhd_format::footer, original_size),
    VHD_FIELD(vhd_format::footer, current_size),
    VHD_FIELD(vhd_format::footer, disk_geometry),
    VHD_FIELD(vhd_format::footer, disk_type),
    VHD_FIELD(vhd_format::footer, checksum),
    VHD_FIELD(vhd_format::footer, unique_id),
    VHD_FIELD(vhd_format::footer, saved_state),
    VHD_FIELD(vhd_format::footer, reserved),
};
const field kHeaderFields[] = {
    VHD_FIELD(vhd_format::dynamic_header, cookie),
    VHD_FIELD(vhd_format::dynamic_header, data_offset),
    VHD_FIELD(vhd_format::dynamic_header, table_offset),
    VHD_FIELD(vhd_format::dynamic_header, header_version),
    VHD_FIELD(vhd_format::dynamic_header, max_table_entries),
    VHD_FIELD(vhd_format::dynamic_header, block_size),
    VHD_FIELD(vhd_format::dynamic_header, checksum),
};
#undef VHD_FIELD

// One change: WIDTH bytes of VALUE at OFFSET of RECORD (or of the block
// table, for a table entry).
struct change {
  bool table_entry = false;
  bool file_bytes = false;
  record where = record::footer;
  uint64_t offset = 0;
  size_t width = 0;
  uint64_t value = 0;
  std::string text;   // as given, for messages
  std::string bytes;  // a byte field's new bytes, when given as text
};

struct usage_error : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

uint64_t parse_value(const std::string& text, size_t width) {
  const bool hex = text.compare(0, 2, "0x") == 0;
  const std::string digits = hex ? text.substr(2) : text;
  size_t used = 0;
  uint64_t value = 0;
  try {
    if (digits.empty() || digits[0] == '-' || digits[0] == '+') throw usage_error(text);
    value = std::stoull(digits, &used, hex ? 16 : 10);
  } catch (const std::logic_error&) {
    throw usage_error("not a number: " + text);
  }
  if (used != digits.size()) throw usage_error("not a number: " + text);
  if (width < 8 && value >> (8 * width) != 0)
    throw usage_error(text + " does not fit in " + std::to_string(width) + " bytes");
  return value;
}

// RECORD.NAME[INDEX]=VALUE
change parse_field(const std::string& text) {
  const size_t dot = text.find('.'), equals = text.find('=');
  if (dot == std::string::npos || equals == std::string::npos || equals < dot)
    throw usage_error("not RECORD.NAME=VALUE: " + text);
  const std::string record_name = text.substr(0, dot);
  std::string name = text.substr(dot + 1, equals - dot - 1);
  change parsed;
  parsed.text = text;
  const field* first = kFooterFields;
  const field* last = std::end(kFooterFields);
  if (record_name == "footer") {
    parsed.where = record::footer;
  } else if (record_name == "copy") {
    parsed.where = record::footer_copy;
  } else if (record_name == "header") {
    parsed.where = record::dynamic_header;
    first = kHeaderFields;
    last = std::end(kHeaderFields);
  } else {
    throw usage_error("no record " + record_name + " (footer, copy or header)");
  }
  uint64_t index = 0;
  bool indexed = false;
  const size_t bracket = name.find('[');
  if (bracket != std::string::npos) {
    if (name.back() != ']') throw usage_error("not NAME[INDEX]: " + name);
    index = parse_value(name.substr(bracket + 1, name.size() - bracket - 2), 8);
    name.resize(bracket);
    indexed = true;
  }
  for (const field* candidate = first; candidate != last; ++candidate) {
    if (name != candidate->name) continue;
    if (!candidate->bytes && indexed) throw usage_error(name + " is a number, not bytes");
    if (indexed && index >= candidate->width)
      throw usage_error(name + " has " + std::to_string(candidate->width) + " bytes");
    parsed.offset = candidate->offset + index;
    parsed.width = indexed ? 1 : candidate->width;
    if (candidate->bytes && !indexed) {
      parsed.bytes = text.substr(equals + 1);
      if (parsed.bytes.size() != parsed.width)
        throw usage_error(name + " takes " + std::to_string(parsed.width) + " bytes of text");
      return parsed;
    }
    parsed.value = parse_value(text.substr(equals + 1), parsed.width);
    return parsed;
  }
  throw usage_error("no field " + name + " in the " + record_name);
}

// N=VALUE
change parse_table_entry(const std::string& text) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos) throw usage_error("not N=VALUE: " + text);
  change parsed;
  parsed.table_entry = true;
  parsed.text = text;
  parsed.offset = parse_value(text.substr(0, equals), 8) * 4;
  parsed.width = 4;
  parsed.value = parse_value(text.substr(equals + 1), 4);
  return parsed;
}

// OFFSET=TEXT
change parse_bytes(const std::string& text) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos || equals + 1 == text.size())
    throw usage_error("not OFFSET=TEXT: " + text);
  change parsed;
  parsed.file_bytes = true;
  parsed.text = text;
  parsed.offset = parse_value(text.substr(0, equals), 8);
  parsed.bytes = text.substr(equals + 1);
  parsed.width = parsed.bytes.size();
  return parsed;
}

struct image_file {
  std::fstream file;
  uint64_t size = 0;
  std::string path;

  void read(uint64_t at, void* into, size_t length) {
    if (at > size || length > size - at)
      throw std::runtime_error(path + " has no " + std::to_string(length) + " bytes at byte " +
                               std::to_string(at));
    file.seekg(std::streamoff(at));
    file.read(static_cast<char*>(into), std::streamsize(length));
    if (!file) throw std::runtime_error("cannot read " + path);
  }
};

// The value's WIDTH bytes in the file's (big-endian) order.
std::vector<char> stored(uint64_t value, size_t width) {
  std::vector<uint8_t> bytes(width, uint8_t(value));
  if (width == 8) vhd_format::store_be64(bytes.data(), value);
  if (width == 4) vhd_format::store_be32(bytes.data(), uint32_t(value));
  return std::vector<char>(bytes.begin(), bytes.end());
}

void apply(const std::string& path, const std::vector<change>& changes) {
  image_file image;
  image.path = path;
  image.file.open(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!image.file) throw std::runtime_error("cannot open " + path);
  image.file.seekg(0, std::ios::end);
  image.size = uint64_t(image.file.tellg());

  vhd_format::footer footer;
  if (image.size < sizeof footer) throw std::runtime_error(path + " is smaller than a footer");
  const uint64_t footer_at = image.size - sizeof footer;
  image.read(footer_at, &footer, sizeof footer);
  footer.to_host_order();

  bool header_needed = false;
  for (const change& each : changes)
    header_needed |= each.table_entry || each.where == record::dynamic_header;
  vhd_format::dynamic_header header{};
  if (header_needed) {
    image.read(footer.data_offset, &header, sizeof header);
    header.to_host_order();
  }

  std::vector<std::pair<uint64_t, std::vector<char>>> writes;
  for (const change& each : changes) {
    uint64_t base = 0;
    if (each.file_bytes) {
      base = 0;
    } else if (each.table_entry) {
      base = header.table_offset;
    } else if (each.where == record::footer) {
      base = footer_at;
    } else if (each.where == record::footer_copy) {
      if (footer.disk_type == vhd_format::kFixedDisk)
        throw std::runtime_error(path + " is a fixed image: it has no footer copy");
    } else {
      base = footer.data_offset;
    }
    const uint64_t at = base + each.offset;
    if (at < base || at > image.size || each.width > image.size - at)
      throw std::runtime_error(each.text + " lies beyond the end of " + path);
    writes.emplace_back(at, each.bytes.empty()
                                ? stored(each.value, each.width)
                                : std::vector<char>(each.bytes.begin(), each.bytes.end()));
  }
  for (const auto& write : writes) {
    image.file.seekp(std::streamoff(write.first));
    image.file.write(write.second.data(), std::streamsize(write.second.size()));
  }
  image.file.close();
  if (!image.file) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int damage_image(int argc, char** argv) {
  std::string path;
  std::vector<change> changes;
  try {
    for (int i = 0; i < argc; ++i) {
      const std::string argument = argv[i];
      const bool has_value = i + 1 < argc;
      if (argument == "--field" && has_value) {
        changes.push_back(parse_field(argv[++i]));
      } else if (argument == "--table-entry" && has_value) {
        changes.push_back(parse_table_entry(argv[++i]));
      } else if (argument == "--bytes" && has_value) {
        changes.push_back(parse_bytes(argv[++i]));
      } else if (path.empty() && !argument.empty() && argument[0] != '-') {
        path = argument;
      } else {
        throw usage_error("unexpected " + argument);
      }
    }
    if (path.empty() || changes.empty()) throw usage_error("need IMAGE and a change");
  } catch (const usage_error& error) {
    std::fprintf(stderr, "make_vhd damage: %s\n%s", error.what(), kDamageUsage);
    return 2;
  }
  try {
    apply(path, changes);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_vhd damage: %s\n", error.what());
    return 1;
  }
  return 0;
}
