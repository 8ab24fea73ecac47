// Readers on several threads at once, each through the opening it borrows,
// get the disk's bytes: the module's own reads, the file devices' read-ahead
// and a fixed image's unit are never shared between two threads. Built
// under ThreadSanitizer by scripts/sanitize as well.
#include "host/disks/parallel_disks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/disks/disk_range_read.h"
#include "host/disks/host_services.h"
#include "host/disks/range_plan.h"
#include "host/input/read_only_file.h"
#include "tests/support/temporary_path.h"
#include "tools/byte_pattern/byte_pattern.h"
#include "tools/image_builder/vhd_image_builder.h"

namespace {

const size_t kThreads = 8;
const int kReadsPerThread = 400;

std::string written(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = temporary_path(name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

TEST(ParallelDisks, ThreadsReadingAtOnceEachGetTheDisksBytes) {
  // Every other 64 KiB block stored, so reads cross data and never-written
  // blocks; disk1 is fixed.
  std::vector<uint8_t> disk = patterned_disk(3u << 20);
  for (size_t at = 0; at < disk.size(); ++at)
    if (at / 65536 % 2 == 1) disk[at] = 0;
  vhd_image::dynamic_options options;
  options.block_size = 65536;
  const std::vector<std::string> paths = {
      written("parallel_dynamic.vhd", vhd_image::build_dynamic(disk, options).bytes),
      written("parallel_fixed.vhd", vhd_image::build_fixed(disk).bytes)};
  file_list files;
  for (const std::string& path : paths) files.push_back(std::make_shared<read_only_file>(path));

  const plugin_module module(VHD_MODULE_PATH);
  host_services services;
  const opened_images first(module, services, files);
  ASSERT_EQ(first.disk_count(), 2u);
  parallel_disks readers(module, services, files, first);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (size_t thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      std::mt19937_64 random(thread);
      std::vector<uint8_t> buffer(256 * 1024);
      const std::vector<uint32_t> sectors = read_units_for(512);
      for (int read = 0; read < kReadsPerThread; ++read) {
        const size_t index = random() % 2;
        // Small reads and odd ends go through the read-ahead windows.
        const uint64_t length = 1 + random() % (read % 4 == 0 ? buffer.size() : 3000);
        const uint64_t offset = random() % (disk.size() - length);
        const parallel_disks::loan loan = readers.borrow();
        failed_read failure;
        if (!read_disk_range(loan.disk(index), sectors, offset, length, buffer.data(), &failure) ||
            !std::equal(buffer.begin(), buffer.begin() + std::ptrdiff_t(length),
                        disk.begin() + std::ptrdiff_t(offset)))
          ++wrong;
      }
    });
  }
  for (std::thread& each : threads) each.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(readers.openings(), 1u);
  EXPECT_LE(readers.openings(), kThreads);
  for (const std::string& path : paths) std::filesystem::remove(path);
}

}  // namespace
