// make_vhd: writes a fixed or dynamic VHD image of a disk, taken from a raw
// file or generated, for the demo and the conformance checks, and damages
// one on purpose (image_damage.h) for the checks' fixtures.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/byte_pattern/byte_pattern.h"
#include "tools/image_builder/vhd_image_builder.h"
#include "tools/make_vhd/image_damage.h"

namespace {

// Turns command-line arguments into one disk held wholly in memory, then into one image written
// out in a single pass. The parsed arguments choose where the disk comes from, a file or the
// generator, and which builder of vhd_image receives it. Helpers report failure by throwing, and
// main alone turns exceptions into exit statuses. A first argument of "damage" bypasses all this
// and hands the rest of the command line to damage_image.
const char kUsage[] =
    "Usage: make_vhd fixed|dynamic [--block-size BYTES] --from RAW OUT\n"
    "       make_vhd fixed|dynamic [--block-size BYTES] --pattern BYTES [--raw-out RAW] OUT\n"
    "\n"
    "Writes a VHD image to OUT whose disk holds the bytes of RAW, or a generated\n"
    "pattern of BYTES bytes: pseudo-random data with stretches of zeros, some of\n"
    "them whole 4 MiB (so a dynamic image leaves blocks unallocated). --raw-out\n"
    "also writes the pattern itself, to compare a read-back with.\n"
    "\n";

const uint64_t kSmallZeroStretch = 64 * 1024;
const uint64_t kLargeZeroStretch = 4 * 1024 * 1024;

struct arguments {
  bool dynamic = false;
  uint32_t block_size = vhd_image::kDefaultBlockSize;
  std::string from;
  bool pattern = false;
  uint64_t pattern_size = 0;
  std::string raw_out;
  std::string out;
};

// The whole text must be the number: stoull stops at the first non-digit, so "64K" would pass as
// 64 without the check on used. It also accepts "-1" and wraps it to a huge value, hence the look
// at the first character. Empty text makes stoull throw before text[0] is read.
uint64_t parse_number(const std::string& text) {
  size_t used = 0;
  const unsigned long long value = std::stoull(text, &used);
  if (used != text.size() || text[0] == '-') throw std::invalid_argument(text);
  return value;
}

arguments parse(int argc, char** argv) {
  if (argc < 2) throw std::invalid_argument("no image type");
  arguments parsed;
  const std::string type = argv[1];
  if (type != "fixed" && type != "dynamic") throw std::invalid_argument(type);
  parsed.dynamic = type == "dynamic";
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    // An option given last, with no value after it, matches no branch and ends in the throw below.
    const bool has_value = i + 1 < argc;
    if (argument == "--block-size" && has_value) {
      parsed.block_size = uint32_t(parse_number(argv[++i]));
    } else if (argument == "--from" && has_value) {
      parsed.from = argv[++i];
    } else if (argument == "--pattern" && has_value) {
      parsed.pattern = true;
      parsed.pattern_size = parse_number(argv[++i]);
    } else if (argument == "--raw-out" && has_value) {
      parsed.raw_out = argv[++i];
    } else if (parsed.out.empty() && argument[0] != '-') {
      parsed.out = argument;
    } else {
      throw std::invalid_argument(argument);
    }
  }
  // The equality holds when both sources are given or neither is: with neither, false == false
  // throws. An empty --from value counts as not given.
  if (parsed.out.empty() || parsed.pattern == !parsed.from.empty() ||
      (!parsed.pattern && !parsed.raw_out.empty()))
    throw std::invalid_argument("need OUT and exactly one of --from and --pattern");
  return parsed;
}

// The same bytes for the same size on every run and every machine.
std::vector<uint8_t> generated_disk(uint64_t size) {
  std::vector<uint8_t> disk = patterned_disk(size_t(size));
  for (uint64_t at = 0; at < size; ++at) {
    // Of every seven 64 KiB stretches the fourth is zeroed, first bytes 196608 to 262143; of every
    // three 4 MiB stretches the second is, first 4 MiB to 8 MiB. A pattern of 4 MiB or less
    // therefore has only the small ones.
    if ((at / kSmallZeroStretch) % 7 == 3 || (at / kLargeZeroStretch) % 3 == 1) disk[at] = 0;
  }
  return disk;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the test below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before parse, which rejects "damage" as an image type.
  if (argc > 1 && std::string(argv[1]) == "damage") return damage_image(argc - 2, argv + 2);
  arguments parsed;
  try {
    parsed = parse(argc, argv);
  } catch (const std::exception&) {
    std::fputs(kUsage, stderr);
    std::fputs(kDamageUsage, stderr);
    return 2;
  }
  try {
    const std::vector<uint8_t> disk =
        parsed.pattern ? generated_disk(parsed.pattern_size) : read_file(parsed.from);
    // Written before the image is built, so RAW remains even if the build then fails.
    if (!parsed.raw_out.empty()) write_file(parsed.raw_out, disk);
    vhd_image::dynamic_options options;
    options.block_size = parsed.block_size;
    const vhd_image::built_image image =
        parsed.dynamic ? vhd_image::build_dynamic(disk, options) : vhd_image::build_fixed(disk);
    write_file(parsed.out, image.bytes);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_vhd: %s\n", error.what());
    return 1;
  }
  return 0;
}
