// Reads the whole virtual disk of an image through the module the way a
// plain host does: a fixed number of bytes per read call, over a device that
// makes one pread per read and caches nothing. Prints what the device was
// asked for: "DEVICE_CALLS HOST_READS BLOCKS_TOUCHED", the last being the
// dynamic image's blocks each host read touches, summed over the reads (0
// for a fixed image). With -o, the disk's bytes go to a file as well, so
// that they can be checked.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "bench/pread_device.h"
#include "format/vhd_constants.h"
#include "plugins/vhd/vhd_device.h"
#include "plugins/vhd/vhd_probe.h"

namespace {

using vhd_format::kSectorSize;

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s [-o DISK_OUT] IMAGE HOST_READ_BYTES (a multiple of 512)\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* out_path = nullptr;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-o") == 0) {
    out_path = argv[2];
    first = 3;
  }
  if (argc != first + 2) return usage(argv[0]);
  const unsigned long read_bytes = std::strtoul(argv[first + 1], nullptr, 10);
  if (read_bytes == 0 || read_bytes % kSectorSize != 0) return usage(argv[0]);

  try {
    pread_device* image = new pread_device(argv[first]);
    vhd_record record;
    if (!vhd_probe(destroyable_ptr<device>(image, false), record)) {
      std::fprintf(stderr, "%s: %s holds no image the module finds\n", argv[0], argv[first]);
      return 1;
    }
    FILE* out = out_path ? std::fopen(out_path, "wb") : nullptr;
    if (out_path && !out) {
      std::perror(out_path);
      return 1;
    }
    const uint64_t probe_reads = image->reads();
    device* disk = new vhd_device(record);
    disk->set_unit_size(kSectorSize);
    const uint64_t size = disk->size();
    // Page-aligned, as the system's own buffers are: a copy between buffers
    // aligned differently runs several times slower on some processors.
    std::unique_ptr<uint8_t, void (*)(void*)> buffer(
        static_cast<uint8_t*>(std::aligned_alloc(4096, (read_bytes + 4095) / 4096 * 4096)),
        std::free);
    if (!buffer) throw std::bad_alloc();
    const uint64_t block_size =
        record.footer.disk_type == vhd_format::kDynamicDisk ? record.dynamic_header.block_size : 0;
    uint64_t host_reads = 0;
    uint64_t blocks_touched = 0;
    for (uint64_t at = 0; at < size; at += read_bytes) {
      const uint64_t length = size - at < read_bytes ? size - at : read_bytes;
      ++host_reads;
      if (block_size != 0) blocks_touched += (at + length - 1) / block_size - at / block_size + 1;
      if (!disk->read(at / kSectorSize, buffer.get(), uint32_t(length / kSectorSize))) {
        std::fprintf(stderr, "%s: reading the disk failed at byte %llu\n", argv[0],
                     static_cast<unsigned long long>(at));
        return 1;
      }
      if (out && std::fwrite(buffer.get(), 1, length, out) != length) {
        std::perror(out_path);
        return 1;
      }
    }
    if (out && std::fclose(out) != 0) {
      std::perror(out_path);
      return 1;
    }
    std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(image->reads() - probe_reads),
                static_cast<unsigned long long>(host_reads),
                static_cast<unsigned long long>(blocks_touched));
    disk->destroy();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
}
