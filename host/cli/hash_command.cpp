#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "format/vhd_constants.h"
#include "host/cli/command_support.h"
#include "host/cli/commands.h"
#include "host/cli/disk_digests.h"
#include "host/disks/disk_range_read.h"
#include "host/disks/range_plan.h"
#include "host/input/file_device.h"
#include "host/input/input_files.h"
#include "host/input/known_zeros.h"
#include "host/output/digest_pipeline.h"
#include "host/output/digests.h"
#include "host/partitions/partition_table.h"
#include "host/platform/aligned_buffer.h"
#include "host/platform/platform.h"

namespace {

// Reads of this size keep the module's calls few; while the digests work
// through one buffer, the next ones are read.
const size_t kReadBytes = 4u << 20;
const size_t kBuffers = 4;

// What one line names: a disk, or a partition of it, as bytes of the disk.
struct hashed_range {
  std::string name;
  size_t disk = 0;
  uint64_t start = 0;
  uint64_t length = 0;
};

// The disk, or its partition --partition names, or the disk and then each
// of its partitions (--partitions); named FILE#diskN and FILE#diskNpM.
std::vector<hashed_range> ranges_of_disk(const command_line& arguments, const disk_record& disk) {
  const size_t index = disk.number();
  const std::string name = (disk.input() ? disk.input()->path : arguments.files.front()) + "#disk" +
                           std::to_string(index);
  std::vector<hashed_range> ranges;
  if (arguments.partition != 0) {
    const partition chosen = chosen_partition(disk, arguments.partition);
    ranges.push_back(
        {name + "p" + std::to_string(arguments.partition), index, chosen.start, chosen.length});
    return ranges;
  }
  ranges.push_back({name, index, 0, disk.size()});
  if (arguments.every_partition)
    for (const partition& each : disk.partitions().partitions)
      ranges.push_back({name + "p" + std::to_string(each.number), index, each.start, each.length});
  return ranges;
}

void refuse_check_options(const command_line& arguments) {
  if (!arguments.hashes.empty() || arguments.tagged || arguments.disk_given ||
      arguments.partition != 0 || arguments.every_partition)
    throw usage_error(
        "--check reads what to verify from its FILEs: it takes no --hash, --tag, --disk, "
        "--partition or --partitions");
}

}  // namespace

std::vector<std::string> digests_of_bytes(const byte_reader& read, uint64_t start, uint64_t length,
                                          const std::vector<digest_algorithm>& algorithms) {
  // Declared before the digests, so that the digests' threads have stopped
  // before the buffers go.
  std::vector<std::unique_ptr<aligned_buffer>> buffers;
  for (size_t count = 0; count < kBuffers; ++count)
    buffers.emplace_back(new aligned_buffer(kReadBytes));
  digest_pipeline digests(algorithms);
  // One buffer is being read into and one may be hashed.
  digests.limit_queue(kBuffers - 2);
  size_t next = 0;
  for (uint64_t done = 0; done < length; done += kReadBytes) {
    const size_t piece = size_t(std::min<uint64_t>(kReadBytes, length - done));
    read(start + done, piece, buffers[next]->data());
    digests.add(buffers[next]->data(), piece);
    next = (next + 1) % kBuffers;
  }
  return digests.finish();
}

std::vector<std::string> digests_of_range(device& disk, size_t disk_index, uint64_t start,
                                          uint64_t length,
                                          const std::vector<digest_algorithm>& algorithms,
                                          const known_zeros& zeros) {
  const std::vector<uint32_t> units = read_units_for(uint32_t(vhd_format::kSectorSize));
  const byte_reader read = [&](uint64_t at, size_t piece, uint8_t* buffer) {
    failed_read failure;
    if (!read_disk_range(disk, units, zeros, at, piece, buffer, &failure))
      throw std::runtime_error(failed_read_message(disk, disk_index, failure));
  };
  return digests_of_bytes(read, start, length, algorithms);
}

// One line for each disk (or partition) and digest, as sha256sum writes
// them, naming the disk by the file it is read from.
int run_hash(const command_line& arguments) {
  if (arguments.check) {
    refuse_check_options(arguments);
    return run_hash_check(arguments);
  }
  // As cat: every FILE is named that cannot be opened or holds no image,
  // and a missing one ends the command before the module is loaded.
  const std::vector<input_file> inputs = open_inputs(arguments.files);
  if (report_files(inputs) || !any_image(inputs)) return 1;
  file_list files = opened_files(inputs, unopened_files::refused);
  const std::vector<digest_algorithm> algorithms = hashes_asked(arguments);
  const offered_images offered(arguments, inputs, std::move(files));
  const offered_disks& disks = offered.disks();
  size_t first = 0;
  size_t end = disks.disk_count();
  if (arguments.disk_given || arguments.partition != 0) {
    chosen_disk(disks, arguments.disk);
    first = arguments.disk;
    end = first + 1;
  }
  for (size_t index = first; index < end; ++index) {
    const disk_record& disk = disks.disk(index);
    warn_if_expanded(disk);
    for (const hashed_range& range : ranges_of_disk(arguments, disk)) {
      const std::vector<std::string> hexes =
          digests_of_range(disk.disk(), index, range.start, range.length, algorithms,
                           disk.zeros_within(range.start, range.start + range.length));
      platform::write_text(stdout, digest_lines(algorithms, hexes, range.name, arguments.tagged));
    }
  }
  return flushed_status(false);
}
