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
#include "host/disks/disk_range_read.h"
#include "host/disks/opened_images.h"
#include "host/disks/range_plan.h"
#include "host/input/file_device.h"
#include "host/input/input_files.h"
#include "host/input/known_zeros.h"
#include "host/output/aligned_buffer.h"
#include "host/output/digest_pipeline.h"
#include "host/output/digests.h"
#include "host/platform/platform.h"

namespace {

// Reads of this size keep the module's calls few; while the digests work
// through one buffer, the next ones are read.
const size_t kReadBytes = 4u << 20;
const size_t kBuffers = 4;

// Known zeros are hashed from a zeroed buffer, not read.
std::vector<std::string> hash_disk(device& disk, size_t disk_index, const known_zeros& zeros,
                                   const std::vector<digest_algorithm>& algorithms) {
  // Declared before the digests, so that the digests' threads have stopped
  // before the buffers go.
  std::vector<std::unique_ptr<aligned_buffer>> buffers;
  for (size_t count = 0; count < kBuffers; ++count)
    buffers.emplace_back(new aligned_buffer(kReadBytes));
  digest_pipeline digests(algorithms);
  // One buffer is being read into and one may be hashed.
  digests.limit_queue(kBuffers - 2);
  const uint64_t size = disk.size();
  const std::vector<uint32_t> units = read_units_for(uint32_t(vhd_format::kSectorSize));
  size_t next = 0;
  for (uint64_t at = 0; at < size; at += kReadBytes) {
    const uint64_t length = std::min<uint64_t>(kReadBytes, size - at);
    failed_read failure;
    if (!read_disk_range(disk, units, zeros, at, length, buffers[next]->data(), &failure))
      throw std::runtime_error(failed_read_message(disk, disk_index, failure));
    digests.add(buffers[next]->data(), size_t(length));
    next = (next + 1) % kBuffers;
  }
  return digests.finish();
}

}  // namespace

// One line for each disk and digest, as sha256sum writes them, naming the
// disk by the file it is read from.
int run_hash(const command_line& arguments) {
  // As cat: every FILE is named that cannot be opened or holds no image,
  // and a missing one ends the command before the module is loaded.
  const std::vector<input_file> inputs = open_inputs(arguments.files);
  if (report_files(inputs) || !any_image(inputs)) return 1;
  file_list files = opened_files(inputs, unopened_files::refused);
  const std::vector<digest_algorithm> algorithms =
      arguments.hashes.empty() ? std::vector<digest_algorithm>{digest_algorithm::sha256}
                               : arguments.hashes;
  const offered_images offered(arguments, std::move(files));
  const opened_images& images = offered.images();
  for (size_t index = 0; index < images.disk_count(); ++index) {
    device& disk = images.disk(index);
    const read_only_file* file = which_file(disk);
    const std::string name =
        (file ? file->path() : arguments.files.front()) + "#disk" + std::to_string(index);
    std::string lines;
    const known_zeros zeros = unwritten_blocks_of(input_of_disk(disk, inputs));
    for (const std::string& hex : hash_disk(disk, index, zeros, algorithms))
      lines += digest_line(hex, name);
    platform::write_text(stdout, lines);
  }
  return flushed_status(false);
}
