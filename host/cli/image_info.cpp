#include "host/cli/image_info.h"

#include <cstdio>
#include <utility>

#include "format/coding.h"
#include "format/vhd_constants.h"
#include "host/input/image_check.h"
#include "host/input/image_examination.h"
#include "host/partitions/partition_table.h"
#include "host/platform/shown_text.h"

namespace {

using json = host_json;

// Four characters of the format as text, without the padding behind them.
std::string four_characters(const char* characters) {
  std::string text(characters, 4);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

std::string four_characters_of(uint32_t value) {
  uint8_t characters[4];
  vhd_format::store_be32(characters, value);
  return four_characters(reinterpret_cast<const char*>(characters));
}

std::string version_text(uint32_t version) {
  return std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
}

// ISO 8601 in UTC, from days since 1970 by the civil calendar.
std::string time_text(uint32_t vhd_seconds) {
  const int64_t seconds = int64_t(vhd_seconds) + vhd_format::kUnixTimeOfEpoch;
  int64_t days = seconds / 86400;
  const int64_t in_day = seconds % 86400;
  days += 719468;
  const int64_t era = days / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_index = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", (long long)year,
                (long long)month, (long long)day, (long long)(in_day / 3600),
                (long long)(in_day / 60 % 60), (long long)(in_day % 60));
  return text;
}

std::string uuid_text(const uint8_t* id) {
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", id[i]);
    text += digits;
  }
  return text;
}

const char* type_name(uint32_t disk_type) {
  switch (disk_type) {
    case vhd_format::kFixedDisk:
      return "fixed";
    case vhd_format::kDynamicDisk:
      return "dynamic";
    case vhd_format::kDifferencingDisk:
      return "differencing";
  }
  return "unknown";
}

// The disk's partitions, and what its table says that does not hold.
void describe_partitions(const disk_record& disk, json& object) {
  const partition_table& table = disk.partitions();
  json partitions = json::array();
  partitions.get_ref<json::array_t&>().reserve(table.partitions.size());
  for (const partition& each : table.partitions) {
    json listed = json::object();
    listed.get_ref<json::object_t&>().reserve(10);
    listed["number"] = each.number;
    listed["scheme"] = each.scheme;
    listed["type"] = each.type;
    listed["type_name"] = each.type_name;
    listed["start"] = each.start;
    listed["length"] = each.length;
    listed["name"] = each.name;
    listed["uuid"] = nullptr;
    listed["attribute_bits"] = nullptr;
    listed["attributes"] = nullptr;
    // A GPT entry's own GUID and attribute bits, as sfdisk and sgdisk show
    // them; an MBR slot has neither.
    if (each.scheme == "gpt") {
      char bits[24];
      std::snprintf(bits, sizeof bits, "0x%016llx", (unsigned long long)each.attributes);
      listed["uuid"] = each.guid;
      listed["attribute_bits"] = bits;
      listed["attributes"] = gpt_attribute_names(each.attributes);
    }
    partitions.push_back(std::move(listed));
  }
  object["partitions"] = std::move(partitions);
  object["partition_problems"] = table.problems;
}

std::string hex_of(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char byte : bytes) {
    text += kDigits[uint8_t(byte) >> 4];
    text += kDigits[uint8_t(byte) & 0xF];
  }
  return text;
}

json describe(const input_file& input, const offered_disks* disks) {
  const image_examination& examined = input.examined;
  const vhd_format::footer& footer = examined.footer;
  json object = {{"file", input.path}};
  // JSON holds only UTF-8: such a name's stray bytes become U+FFFD, which
  // names no file, so its bytes follow in hex.
  if (!is_valid_utf8(input.path)) object["file_bytes_hex"] = hex_of(input.path);
  object.update(json{{"disk", nullptr},
                     {"type", nullptr},
                     {"virtual_size", nullptr},
                     {"current_size", nullptr},
                     {"block_size", nullptr},
                     {"allocated_blocks", nullptr},
                     {"total_blocks", nullptr},
                     {"allocated_bytes", nullptr},
                     {"creator_application", nullptr},
                     {"creator_version", nullptr},
                     {"creator_host_os", nullptr},
                     {"created", nullptr},
                     {"uuid", nullptr},
                     {"saved_state", nullptr},
                     {"checksum_ok", nullptr},
                     {"reason", nullptr},
                     {"warnings", nullptr},
                     {"partitions", nullptr},
                     {"partition_problems", nullptr}});
  if (!examined.reason.empty()) object["reason"] = examined.reason;
  if (examined.is_image()) {
    object["warnings"] = json::array();
    for (const image_problem& problem : check_image(*input.file, examined))
      object["warnings"].push_back(problem.line());
  }
  if (!examined.has_footer()) return object;

  uint64_t virtual_size = footer.original_size;
  if (const disk_record* offered = disks ? disks->disk_of(input) : nullptr) {
    object["disk"] = offered->number();
    virtual_size = offered->size();
    describe_partitions(*offered, object);
  }
  object["type"] = type_name(footer.disk_type);
  object["virtual_size"] = virtual_size;
  object["current_size"] = footer.current_size;
  if (examined.is_image() && footer.disk_type == vhd_format::kFixedDisk)
    object["allocated_bytes"] = virtual_size;
  if (examined.has_header()) {
    const vhd_format::dynamic_header& header = examined.header;
    object["block_size"] = header.block_size;
    object["total_blocks"] = header.max_table_entries;
    if (const std::optional<uint64_t> allocated = count_allocated_blocks(*input.file, header)) {
      object["allocated_blocks"] = *allocated;
      object["allocated_bytes"] = *allocated * header.block_size;
    }
  }
  object["creator_application"] = four_characters(footer.creator_application);
  object["creator_version"] = version_text(footer.creator_version);
  object["creator_host_os"] = four_characters_of(footer.creator_host_os);
  object["created"] = time_text(footer.time_stamp);
  object["uuid"] = uuid_text(footer.unique_id);
  object["saved_state"] = footer.saved_state != 0;
  object["checksum_ok"] =
      vhd_format::checksum(&footer, sizeof footer, offsetof(vhd_format::footer, checksum)) ==
      footer.checksum;
  return object;
}

}  // namespace

std::string size_text(uint64_t bytes) {
  static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  size_t unit = 0;
  double scaled = double(bytes);
  while (scaled >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    scaled /= 1024;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.3g %s (%llu bytes)", scaled, kUnits[unit],
                (unsigned long long)bytes);
  return text;
}

namespace {

std::string text_of(const json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> info_fields(const json& info) {
  std::vector<std::pair<std::string, std::string>> lines;
  const auto add = [&](const char* label, const std::string& value) {
    lines.emplace_back(label, value);
  };
  const auto add_size = [&](const char* label, const json& value) {
    if (!value.is_null()) add(label, size_text(value.get<uint64_t>()));
  };
  add("file", info["file"].get<std::string>());
  if (!info["disk"].is_null()) add("disk", text_of(info["disk"]));
  if (!info["type"].is_null()) add("type", info["type"].get<std::string>());
  add_size("virtual size", info["virtual_size"]);
  add_size("current size", info["current_size"]);
  add_size("block size", info["block_size"]);
  if (!info["total_blocks"].is_null()) {
    const std::string total = text_of(info["total_blocks"]);
    add("allocated blocks", info["allocated_blocks"].is_null()
                                ? "? of " + total + " (the table cannot be read)"
                                : text_of(info["allocated_blocks"]) + " of " + total);
  }
  add_size("allocated size", info["allocated_bytes"]);
  if (!info["creator_application"].is_null())
    add("creator", text_of(info["creator_application"]) + " " + text_of(info["creator_version"]) +
                       " on " + text_of(info["creator_host_os"]));
  if (!info["created"].is_null()) add("created", text_of(info["created"]));
  if (!info["uuid"].is_null()) add("uuid", text_of(info["uuid"]));
  if (!info["saved_state"].is_null())
    add("saved state", info["saved_state"].get<bool>() ? "yes" : "no");
  if (!info["checksum_ok"].is_null())
    add("checksum", info["checksum_ok"].get<bool>() ? "ok" : "bad");
  if (!info["reason"].is_null()) add("reason", text_of(info["reason"]));
  if (info["warnings"].is_array())
    for (const json& warning : info["warnings"]) add("warning", warning.get<std::string>());
  if (!info["partitions"].is_null()) {
    for (const json& each : info["partitions"]) {
      std::string text = each["scheme"].get<std::string>() + " " + text_of(each["type"]);
      if (!each["type_name"].get<std::string>().empty())
        text += " (" + text_of(each["type_name"]) + ")";
      text +=
          ", start " + text_of(each["start"]) + ", " + size_text(each["length"].get<uint64_t>());
      if (!each["name"].get<std::string>().empty())
        text += ", name \"" + each["name"].get<std::string>() + "\"";
      if (!each["uuid"].is_null()) text += ", uuid " + text_of(each["uuid"]);
      if (!each["attribute_bits"].is_null() &&
          each["attribute_bits"].get_ref<const std::string&>() != "0x0000000000000000") {
        text += ", attributes " + text_of(each["attribute_bits"]);
        if (!each["attributes"].get<std::string>().empty())
          text += " (" + text_of(each["attributes"]) + ")";
      }
      lines.emplace_back("partition " + text_of(each["number"]), text);
    }
    for (const json& problem : info["partition_problems"]) add("partition table", text_of(problem));
  }
  return lines;
}

std::vector<std::string> aligned_lines(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  size_t width = 0;
  for (const auto& field : fields) width = std::max(width, field.first.size());
  std::vector<std::string> lines;
  for (const auto& field : fields)
    lines.push_back(field.first + ":" + std::string(width + 2 - field.first.size(), ' ') +
                    field.second);
  return lines;
}

json info_json(const std::vector<input_file>& inputs, const offered_disks* disks) {
  json all = json::array();
  for (const input_file& input : inputs) all.push_back(describe(input, disks));
  return all;
}

std::string info_json_text(const std::vector<input_file>& inputs, const offered_disks* disks) {
  return info_json(inputs, disks).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::vector<std::string> info_lines(const std::vector<input_file>& inputs,
                                    const offered_disks* disks) {
  std::vector<std::string> text;
  for (const json& info : info_json(inputs, disks)) {
    if (!text.empty()) text.emplace_back();
    for (std::string& line : aligned_lines(info_fields(info))) text.push_back(std::move(line));
  }
  return text;
}
