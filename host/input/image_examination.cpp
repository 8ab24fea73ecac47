#include "host/input/image_examination.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "format/vhd_constants.h"
#include "host/input/input_files.h"
#include "sdk/destroyable_ptr.h"

namespace {

using vhd_format::kUnallocatedBlock;
// The table is counted this many entries at a time.
const uint64_t kEntriesPerRead = 16384;

// A device of the kind the module is handed, over one file, but reading
// straight from it: the probe's tests read 2 KiB in three places, which no
// window read ahead would serve twice.
class plain_file_device final : public device {
 public:
  explicit plain_file_device(const read_only_file& file) : file_(file) {}

  void destroy() override {}
  uint32_t operation_1(uint32_t, void*) override { return 0; }
  uint32_t get_unit_size() override { return unit_size_; }
  void set_unit_size(uint32_t unit_size) override { unit_size_ = unit_size; }
  bool read(uint64_t position, void* buffer, uint32_t count) override {
    // The tests read in bytes; in any other unit this device answers false.
    if (unit_size_ != 1) return false;
    file_read_failure failure;
    if (file_.read_at(position, static_cast<uint8_t*>(buffer), count, &failure)) return true;
    last_failure = failure;
    return false;
  }
  uint64_t size() override { return file_.size(); }

  std::optional<file_read_failure> last_failure;

 private:
  const read_only_file& file_;
  uint32_t unit_size_ = uint32_t(vhd_format::kSectorSize);
};

bool is_vhdx(const read_only_file& file) {
  uint8_t signature[8];
  return file.read_at(0, signature, sizeof signature) &&
         std::memcmp(signature, "vhdxfile", sizeof signature) == 0;
}

std::string hex32(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Why a part of the file cannot be read, as the device's failed read tells.
std::string unreadable(const std::string& part, const read_only_file& file,
                       const std::optional<file_read_failure>& failure) {
  return part + " cannot be read" + (failure ? ": " + file.failure_text(*failure) : "");
}

std::string reason_for(const image_examination& examined, const read_only_file& file,
                       const std::optional<file_read_failure>& failure) {
  if (examined.verdict != vhd_format::verdict::too_small && is_vhdx(file))
    return "a VHDX file (its \"vhdxfile\" signature) \u2014 not supported";
  const vhd_format::footer& footer = examined.footer;
  switch (examined.verdict) {
    case vhd_format::verdict::image:
      return "";
    case vhd_format::verdict::too_small:
      return "smaller than 1024 bytes";
    case vhd_format::verdict::footer_unreadable:
      return unreadable("its last 512 bytes", file, failure);
    case vhd_format::verdict::first_copy_unreadable:
      return unreadable("its first 512 bytes", file, failure);
    case vhd_format::verdict::copies_differ:
      return "the two footer copies of a dynamic image differ";
    case vhd_format::verdict::no_cookie:
      return "no footer (\"conectix\") at its end (truncated?)";
    case vhd_format::verdict::unsupported_version:
      return "unsupported format version " + hex32(footer.file_format_version);
    case vhd_format::verdict::missing_feature:
      return "feature bit 0x00000002 not set";
    case vhd_format::verdict::unsupported_type:
      if (footer.disk_type == vhd_format::kDifferencingDisk)
        return "differencing image (type 4) \u2014 not supported";
      return "unknown disk type " + std::to_string(footer.disk_type);
    case vhd_format::verdict::header_unreadable:
      return unreadable("its dynamic disk header at byte " + std::to_string(footer.data_offset),
                        file, failure);
  }
  return "";
}

}  // namespace

bool image_examination::has_footer() const {
  return opened && verdict != vhd_format::verdict::too_small &&
         verdict != vhd_format::verdict::footer_unreadable &&
         std::memcmp(footer.cookie, vhd_format::kFooterCookie, sizeof footer.cookie) == 0;
}

image_examination examine_file(const read_only_file& file) {
  image_examination examined;
  examined.opened = true;
  plain_file_device image(file);
  examined.verdict = vhd_format::examine(image, examined.footer, examined.header);
  examined.reason = reason_for(examined, file, image.last_failure);
  return examined;
}

const image_examination& examine_input(const input_file& input) { return input.examined; }

std::optional<uint64_t> count_allocated_blocks(const read_only_file& file,
                                               const vhd_format::dynamic_header& header) {
  const uint64_t entries = header.max_table_entries;
  if (header.table_offset > file.size() || entries * 4 > file.size() - header.table_offset)
    return std::nullopt;
  std::vector<uint32_t> table(size_t(entries < kEntriesPerRead ? entries : kEntriesPerRead));
  uint64_t allocated = 0;
  for (uint64_t first = 0; first < entries; first += table.size()) {
    const uint64_t count = entries - first < table.size() ? entries - first : table.size();
    if (!file.read_at(header.table_offset + 4 * first, reinterpret_cast<uint8_t*>(table.data()),
                      size_t(count * 4)))
      return std::nullopt;
    // Unallocated reads the same in either byte order.
    for (uint64_t i = 0; i < count; ++i) allocated += table[size_t(i)] != kUnallocatedBlock;
  }
  return allocated;
}
