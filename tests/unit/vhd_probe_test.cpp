#include "plugins/vhd/vhd_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/fakes/call_log.h"
#include "tests/fakes/fake_device.h"
#include "tests/unit/probed_image.h"
#include "tools/image_builder/vhd_image_builder.h"

namespace {

using vhd_image::built_image;

template <class T>
std::vector<uint8_t> bytes_of(const T& record) {
  const uint8_t* first = reinterpret_cast<const uint8_t*>(&record);
  return std::vector<uint8_t>(first, first + sizeof record);
}

template <class T>
T record_from(const std::vector<uint8_t>& bytes, uint64_t offset) {
  T record;
  std::memcpy(&record, bytes.data() + offset, sizeof record);
  return record;
}

TEST(ByteOrder, ReverseBytesTurnsFieldsAround) {
  const uint8_t stored[8] = {1, 2, 3, 4, 5, 6, 7, 8};

  uint32_t narrow;
  std::memcpy(&narrow, stored, sizeof narrow);
  vhd_format::reverse_bytes(narrow);
  EXPECT_EQ(std::vector<uint8_t>({4, 3, 2, 1}), bytes_of(narrow));

  uint64_t wide;
  std::memcpy(&wide, stored, sizeof wide);
  vhd_format::reverse_bytes(wide);
  EXPECT_EQ(std::vector<uint8_t>({8, 7, 6, 5, 4, 3, 2, 1}), bytes_of(wide));
}

struct numeric_field {
  size_t offset;
  size_t width;
};

const numeric_field kFooterNumbers[] = {{8, 4},  {12, 4}, {16, 8}, {24, 4}, {32, 4},
                                        {36, 4}, {40, 8}, {48, 8}, {60, 4}, {64, 4}};
const numeric_field kHeaderNumbers[] = {{8, 8}, {16, 8}, {24, 4}, {28, 4}, {32, 4}, {36, 4}};

// Converts stored bytes in which every byte of a field differs from its
// neighbours, so any field left out, added or turned wrongly shows up.
template <class T, size_t N>
void expect_only_numbers_reversed(const numeric_field (&numbers)[N]) {
  std::vector<uint8_t> stored(sizeof(T));
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = uint8_t(i * 13 + 5);
  std::vector<uint8_t> expected = stored;
  for (const numeric_field& field : numbers)
    std::reverse(expected.begin() + field.offset, expected.begin() + field.offset + field.width);

  T record = record_from<T>(stored, 0);
  record.to_host_order();
  EXPECT_EQ(expected, bytes_of(record));
  record.to_host_order();
  EXPECT_EQ(stored, bytes_of(record)) << "a second conversion gives back the stored order";
}

TEST(ByteOrder, FooterConvertsItsTenNumbersOnly) {
  expect_only_numbers_reversed<vhd_format::footer>(kFooterNumbers);
}

TEST(ByteOrder, DynamicHeaderConvertsItsSixNumbersOnly) {
  expect_only_numbers_reversed<vhd_format::dynamic_header>(kHeaderNumbers);
}

TEST(ByteOrder, FooterWorkedValues) {
  struct worked_value {
    const char* name;
    size_t offset;
    std::vector<uint8_t> stored;
    uint64_t (*field)(const vhd_format::footer&);
    uint64_t expected;
  };
  const worked_value values[] = {
      {"version",
       12,
       {0, 1, 0, 0},
       [](const vhd_format::footer& f) -> uint64_t { return f.file_format_version; },
       0x00010000},
      {"features",
       8,
       {0, 0, 0, 2},
       [](const vhd_format::footer& f) -> uint64_t { return f.features; },
       2},
      {"data offset",
       16,
       {0, 0, 0, 0, 0, 0, 2, 0},
       [](const vhd_format::footer& f) -> uint64_t { return f.data_offset; },
       512},
      {"fixed disk type",
       60,
       {0, 0, 0, 2},
       [](const vhd_format::footer& f) -> uint64_t { return f.disk_type; },
       2},
      {"dynamic disk type",
       60,
       {0, 0, 0, 3},
       [](const vhd_format::footer& f) -> uint64_t { return f.disk_type; },
       3},
      {"disk type stored little-endian",
       60,
       {2, 0, 0, 0},
       [](const vhd_format::footer& f) -> uint64_t { return f.disk_type; },
       0x02000000},
      // The sum runs to the last reserved byte: ~(0x12 + 0x34).
      {"checksum of a footer whose last bytes are set",
       510,
       {0x12, 0x34},
       [](const vhd_format::footer& f) -> uint64_t {
         return vhd_format::checksum(&f, sizeof f, 64);
       },
       0xFFFFFFB9},
  };
  for (const worked_value& value : values) {
    SCOPED_TRACE(value.name);
    std::vector<uint8_t> stored(sizeof(vhd_format::footer), 0);
    std::copy(value.stored.begin(), value.stored.end(), stored.begin() + value.offset);
    vhd_format::footer footer = record_from<vhd_format::footer>(stored, 0);
    footer.to_host_order();
    EXPECT_EQ(value.expected, value.field(footer));
  }
}

// Which of the probe's reads a device is expected to see, in order.
enum class probe_reads { none, footer, footer_and_copy, all };

enum class base_image { fixed_1023_bytes, fixed_1024_bytes, fixed, dynamic, garbage };

struct probe_case {
  const char* name;
  base_image base;
  std::function<void(built_image&)> change;
  bool is_image;
  probe_reads reads;
  int failing_read;  // places its bytes and still answers false; 0: none
};

built_image make_image(base_image base) {
  const std::vector<uint8_t> disk = patterned_disk(64 * 1024);
  switch (base) {
    case base_image::fixed_1023_bytes:
      return vhd_image::build_fixed(patterned_disk(511));
    case base_image::fixed_1024_bytes:
      return vhd_image::build_fixed(patterned_disk(512));
    case base_image::fixed:
      return vhd_image::build_fixed(disk);
    case base_image::dynamic:
      return vhd_image::build_dynamic(disk);
    case base_image::garbage:
      break;
  }
  built_image garbage;
  garbage.bytes.assign(2048, 0x5A);
  return garbage;
}

std::vector<std::string> expected_calls(const built_image& image, probe_reads reads) {
  const uint64_t size = image.bytes.size();
  std::vector<std::string> calls = {"image.size"};
  if (reads == probe_reads::none) return calls;
  calls.push_back("image.set_unit_size(1)");
  calls.push_back(image_read(size - 512, 512));
  if (reads == probe_reads::footer) return calls;
  calls.push_back(image_read(0, 512));
  if (reads == probe_reads::footer_and_copy) return calls;
  calls.push_back(
      image_read(vhd_image::get_be64(image.bytes, size - 512 + vhd_image::kFooterDataOffset), 40));
  return calls;
}

void set_footer32(built_image& image, size_t field, uint32_t value) {
  vhd_image::put_footer_be32(image, field, value);
}

const probe_case kProbeCases[] = {
    {"1023 bytes ending in a valid footer", base_image::fixed_1023_bytes, nullptr, false,
     probe_reads::none, 0},
    {"fixed image of exactly 1024 bytes", base_image::fixed_1024_bytes, nullptr, true,
     probe_reads::footer, 0},
    {"fixed image whose data offset names a header", base_image::fixed,
     [](built_image& i) { vhd_image::put_footer_be64(i, vhd_image::kFooterDataOffset, 512); }, true,
     probe_reads::footer, 0},
    {"fixed image whose data offset lies past the end", base_image::fixed, nullptr, true,
     probe_reads::footer, 0},
    {"dynamic image", base_image::dynamic, nullptr, true, probe_reads::all, 0},
    {"dynamic image whose first copy differs in a reserved byte", base_image::dynamic,
     [](built_image& i) { i.bytes[vhd_image::kFooterReserved + 200] ^= 1; }, false,
     probe_reads::footer_and_copy, 0},
    {"cookie wrong", base_image::fixed, [](built_image& i) { i.bytes[i.footer_offset + 7] = 'X'; },
     false, probe_reads::footer, 0},
    {"version 0x00010001", base_image::fixed,
     [](built_image& i) { set_footer32(i, vhd_image::kFooterVersion, 0x00010001); }, false,
     probe_reads::footer, 0},
    {"features 1", base_image::fixed,
     [](built_image& i) { set_footer32(i, vhd_image::kFooterFeatures, 1); }, false,
     probe_reads::footer, 0},
    {"features 0xFFFFFFFF", base_image::dynamic,
     [](built_image& i) { set_footer32(i, vhd_image::kFooterFeatures, 0xFFFFFFFF); }, true,
     probe_reads::all, 0},
    {"disk type 0", base_image::fixed,
     [](built_image& i) { set_footer32(i, vhd_image::kFooterDiskType, 0); }, false,
     probe_reads::footer, 0},
    {"disk type 1", base_image::fixed,
     [](built_image& i) { set_footer32(i, vhd_image::kFooterDiskType, 1); }, false,
     probe_reads::footer, 0},
    {"disk type 4, differencing", base_image::dynamic,
     [](built_image& i) { set_footer32(i, vhd_image::kFooterDiskType, 4); }, false,
     probe_reads::footer, 0},
    {"disk type stored little-endian", base_image::fixed,
     [](built_image& i) { set_footer32(i, vhd_image::kFooterDiskType, 0x02000000); }, false,
     probe_reads::footer, 0},
    {"checksum wrong", base_image::dynamic,
     [](built_image& i) { set_footer32(i, vhd_image::kFooterChecksum, 0x12345678); }, true,
     probe_reads::all, 0},
    {"original and current size differ", base_image::fixed,
     [](built_image& i) {
       vhd_image::put_footer_be64(i, vhd_image::kFooterOriginalSize, 4096);
       vhd_image::put_footer_be64(i, vhd_image::kFooterCurrentSize, 1ull << 40);
     },
     true, probe_reads::footer, 0},
    {"garbage with disk type 3 at offset 60", base_image::garbage,
     [](built_image& i) { vhd_image::put_be32(i.bytes, i.bytes.size() - 512 + 60, 3); }, false,
     probe_reads::footer_and_copy, 0},
    {"footer unreadable", base_image::fixed, nullptr, false, probe_reads::footer, 1},
    {"first copy unreadable", base_image::dynamic, nullptr, false, probe_reads::footer_and_copy, 2},
    {"header unreadable", base_image::dynamic, nullptr, false, probe_reads::all, 3},
    {"header offset past the end", base_image::dynamic,
     [](built_image& i) {
       vhd_image::put_footer_be64(i, vhd_image::kFooterDataOffset, i.bytes.size());
     },
     false, probe_reads::all, 0},
    {"header of any 40 bytes", base_image::dynamic,
     [](built_image& i) {
       std::fill(i.bytes.begin() + i.header_offset, i.bytes.begin() + i.header_offset + 40, 0xEE);
     },
     true, probe_reads::all, 0},
    {"block size 0", base_image::dynamic,
     [](built_image& i) {
       vhd_image::put_be32(i.bytes, i.header_offset + vhd_image::kHeaderBlockSize, 0);
     },
     true, probe_reads::all, 0},
    {"block size no whole number of sectors", base_image::dynamic,
     [](built_image& i) {
       vhd_image::put_be32(i.bytes, i.header_offset + vhd_image::kHeaderBlockSize, 1000);
     },
     true, probe_reads::all, 0},
};

// A device may place some or all bytes of a read and still answer false;
// only the answer counts.
class device_failing_after_placing : public fake_device {
 public:
  using fake_device::fake_device;

  void fail_after_placing(int read_number) { failing_read_ = read_number; }
  bool read(uint64_t position, void* buffer, uint32_t count) override {
    const bool placed = fake_device::read(position, buffer, count);
    return placed && reads() != failing_read_;
  }

 private:
  int failing_read_ = 0;
};

// Each device is probed into a working record that already holds an earlier
// image, as in the middle of a scan: only a true answer may change it.
TEST(Probe, AcceptsAndRejectsWithExactReads) {
  for (const probe_case& c : kProbeCases) {
    SCOPED_TRACE(c.name);
    built_image image = make_image(c.base);
    if (c.change) c.change(image);

    call_log log;
    fake_device earlier("earlier", vhd_image::build_dynamic(patterned_disk(4096)).bytes, &log);
    device_failing_after_placing target("image", image.bytes, &log);
    target.fail_after_placing(c.failing_read);
    vhd_record record;
    ASSERT_TRUE(vhd_probe(destroyable_ptr<device>(&earlier, false), record));
    const std::vector<uint8_t> earlier_footer = bytes_of(record.footer);
    const std::vector<uint8_t> earlier_header = bytes_of(record.dynamic_header);
    log.clear();

    EXPECT_EQ(c.is_image, vhd_probe(destroyable_ptr<device>(&target, false), record));

    std::vector<std::string> calls = expected_calls(image, c.reads);
    // The record's share replaces the earlier device's, or the probe's own
    // share of a device that is no image is the last one.
    calls.push_back(c.is_image ? "earlier.destroy" : "image.destroy");
    EXPECT_EQ(calls, log.entries());
    EXPECT_EQ(image.bytes.size() >= 1024 ? 1u : 512u, target.unit_size());

    if (c.is_image) {
      vhd_format::footer footer =
          record_from<vhd_format::footer>(image.bytes, image.bytes.size() - 512);
      footer.to_host_order();
      EXPECT_EQ(&target, record.image_device.get());
      EXPECT_EQ(bytes_of(footer), bytes_of(record.footer));
      if (footer.disk_type == vhd_format::kDynamicDisk) {
        vhd_format::dynamic_header header =
            record_from<vhd_format::dynamic_header>(image.bytes, footer.data_offset);
        header.to_host_order();
        EXPECT_EQ(bytes_of(header), bytes_of(record.dynamic_header));
      } else {
        EXPECT_EQ(earlier_header, bytes_of(record.dynamic_header));
      }
    } else {
      EXPECT_EQ(&earlier, record.image_device.get());
      EXPECT_EQ(earlier_footer, bytes_of(record.footer));
      EXPECT_EQ(earlier_header, bytes_of(record.dynamic_header));
    }
  }
}

TEST(Probe, DynamicRecordLocatesTheTable) {
  vhd_image::dynamic_options options;
  options.block_size = 512 * 1024;
  const built_image image = vhd_image::build_dynamic(patterned_disk(1024 * 1024), options);
  probed_image probed(image.bytes);
  EXPECT_EQ(3u, probed.record.footer.disk_type);
  EXPECT_EQ(1024u * 1024, probed.record.footer.original_size);
  EXPECT_EQ(image.header_offset, probed.record.footer.data_offset);
  EXPECT_EQ(image.table_offset, probed.record.dynamic_header.table_offset);
  EXPECT_EQ(512u * 1024, probed.record.dynamic_header.block_size);
  EXPECT_EQ(2u, probed.record.dynamic_header.max_table_entries);
}

}  // namespace
