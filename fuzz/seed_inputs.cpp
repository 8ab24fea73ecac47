#include "fuzz/seed_inputs.h"

#include "fuzz/fuzz_input.h"
#include "tools/byte_pattern/byte_pattern.h"
#include "tools/image_builder/vhd_image_builder.h"

namespace {

using fuzz_input::device_bytes;
using fuzz_input::fuzz_case;

// Every other block of the disk left out of the image.
vhd_image::built_image sparse_dynamic(size_t disk_size, uint32_t block_size) {
  vhd_image::dynamic_options options;
  options.block_size = block_size;
  options.allocated = [](uint64_t block) { return block % 2 == 0; };
  return vhd_image::build_dynamic(patterned_disk(disk_size), options);
}

device_bytes device(const std::vector<uint8_t>& bytes, uint64_t gap = 0) {
  device_bytes made;
  made.bytes = bytes;
  made.gap = gap;
  return made;
}

// Index of a unit in the fuzz units.
uint8_t unit(uint32_t bytes) {
  for (size_t i = 0; i < fuzz_input::kUnitCount; ++i)
    if (fuzz_input::kUnits[i] == bytes) return uint8_t(i);
  return 0;
}

// Whole sectors, cut sectors, the far end and a unit of none, on every disk.
std::vector<fuzz_input::read_step> usual_reads(int disks) {
  std::vector<fuzz_input::read_step> reads;
  for (int d = 0; d < disks; ++d) {
    const uint8_t at = uint8_t(d);
    const uint8_t from_end = uint8_t(d | fuzz_input::kFromEnd);
    reads.push_back({at, unit(512), 0, 0xFFFF});
    reads.push_back({at, unit(1), 100, 950});
    reads.push_back({at, unit(3), 7, 1000});
    reads.push_back({from_end, unit(4096), 0, 1});
    reads.push_back({from_end, unit(1), 1, 513});
    reads.push_back({at, unit(513), 1, 20});
    reads.push_back({at, unit(0), 5, 5});
  }
  return reads;
}

seed_input seed(const std::string& name, uint8_t flags, std::vector<device_bytes> devices,
                int disks) {
  fuzz_case input;
  input.flags = flags;
  input.devices = devices;
  input.reads = usual_reads(disks);
  return {name, fuzz_input::encode(input)};
}

}  // namespace

std::vector<seed_input> seed_inputs() {
  using vhd_image::build_dynamic;
  using vhd_image::build_fixed;
  const std::vector<uint8_t> fixed = build_fixed(patterned_disk(4096)).bytes;
  const std::vector<uint8_t> dynamic = sparse_dynamic(16384, 4096).bytes;
  const std::vector<uint8_t> no_image(2048, 0x5A);

  vhd_image::built_image huge_fixed = build_fixed(patterned_disk(2048));
  vhd_image::put_footer_be64(huge_fixed, vhd_image::kFooterOriginalSize, uint64_t(1) << 40);
  vhd_image::built_image huge_dynamic = build_dynamic(std::vector<uint8_t>(1 << 22));
  vhd_image::put_footer_be64(huge_dynamic, vhd_image::kFooterOriginalSize, uint64_t(1) << 44);

  return {
      seed("fixed", 0, {device(fixed)}, 1),
      seed("fixed_smallest", 0, {device(build_fixed(patterned_disk(512)).bytes)}, 1),
      seed("dynamic_block_512", 0, {device(sparse_dynamic(8192, 512).bytes)}, 1),
      seed("dynamic_block_1536", 0, {device(sparse_dynamic(9216, 1536).bytes)}, 1),
      seed("dynamic_block_4096", 0, {device(dynamic)}, 1),
      seed("dynamic_block_64k", 0, {device(sparse_dynamic(1 << 17, 1 << 16).bytes)}, 1),
      seed("dynamic_unallocated_2m", 0,
           {device(build_dynamic(std::vector<uint8_t>(1 << 23)).bytes)}, 1),
      seed("three_devices", fuzz_input::kSecondChildren | fuzz_input::kReleaseTopFirst,
           {device(no_image), device(fixed), device(dynamic)}, 4),
      seed("released_early", fuzz_input::kReleaseTopFirst | fuzz_input::kReleaseItemFirst,
           {device(dynamic), device(fixed)}, 2),
      seed("huge_fixed", 0, {device(huge_fixed.bytes, uint64_t(1) << 40)}, 1),
      seed("huge_dynamic", 0, {device(huge_dynamic.bytes, uint64_t(1) << 44)}, 1),
      seed("no_image_without_host", fuzz_input::kNullHost, {device(no_image)}, 0),
  };
}
