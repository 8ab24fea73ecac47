#include "host/serve/prefetching_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

const uint64_t kDiskSize = 64 << 20;
const uint32_t kRequest = 256 << 10;
// The byte a disk holds at each offset.
uint8_t byte_at(uint64_t offset) { return uint8_t(offset * 7 + (offset >> 12)); }

// A disk whose reads are counted: the ranges read, in order, and where a
// read fails or throws.
class counted_disk {
 public:
  uint64_t fails_at = UINT64_MAX;
  uint64_t throws_at = UINT64_MAX;
  std::chrono::milliseconds each_read{0};

  prefetching_reader::read_function function() {
    return [this](uint64_t offset, uint32_t length, void* buffer, std::string* failure) {
      std::this_thread::sleep_for(each_read);
      {
        const std::lock_guard<std::mutex> hold(lock_);
        reads_.push_back({offset, offset + length});
      }
      if (offset <= throws_at && throws_at < offset + length) throw std::runtime_error("thrown");
      if (offset <= fails_at && fails_at < offset + length) {
        *failure = "fails at " + std::to_string(offset);
        return false;
      }
      uint8_t* bytes = static_cast<uint8_t*>(buffer);
      for (uint32_t at = 0; at < length; ++at) bytes[at] = byte_at(offset + at);
      return true;
    };
  }
  std::vector<disk_stretch> reads() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return reads_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<disk_stretch> reads_;
};

bool holds_disk_bytes(const std::vector<uint8_t>& buffer, uint64_t offset) {
  for (size_t at = 0; at < buffer.size(); ++at)
    if (buffer[at] != byte_at(offset + at)) return false;
  return true;
}

// Reads [from, to) in requests of length, in order, each checked.
void read_in_order(prefetching_reader& reader, uint64_t from, uint64_t to, uint32_t length) {
  std::vector<uint8_t> buffer(length);
  for (uint64_t at = from; at < to; at += length) {
    std::string failure;
    ASSERT_TRUE(reader.read(at, length, buffer.data(), &failure)) << failure;
    ASSERT_TRUE(holds_disk_bytes(buffer, at)) << "at " << at;
  }
}

TEST(PrefetchingReaderTest, RequestsInOrderAreReadAhead) {
  counted_disk disk;
  const known_zeros none;
  prefetching_reader reader(kDiskSize, none, disk.function());
  read_in_order(reader, 0, 64 * uint64_t(kRequest), kRequest);
  // The first request shows no order yet, and the second starts the
  // guesses: every later one was read ahead.
  EXPECT_EQ(reader.answered_ahead(), 62u);
  // Ahead of the last request, no more than the bound was read.
  for (const disk_stretch& read : disk.reads())
    EXPECT_LE(read.to, 64 * uint64_t(kRequest) + prefetching_reader::kAheadBytes);
}

TEST(PrefetchingReaderTest, RandomRequestsReadNothingMore) {
  counted_disk disk;
  const known_zeros none;
  prefetching_reader reader(kDiskSize, none, disk.function());
  std::vector<uint8_t> buffer(4096);
  uint64_t at = 12345 * 512;
  for (int request = 0; request < 200; ++request) {
    at = (at * 2862933555777941757ull + 3037000493ull) % (kDiskSize - 4096) / 512 * 512;
    std::string failure;
    ASSERT_TRUE(reader.read(at, 4096, buffer.data(), &failure));
    ASSERT_TRUE(holds_disk_bytes(buffer, at));
  }
  EXPECT_EQ(disk.reads().size(), 200u);
  EXPECT_EQ(reader.answered_ahead(), 0u);
}

TEST(PrefetchingReaderTest, KnownZerosAreNeitherReadNorGuessed) {
  counted_disk disk;
  // A client that reads only the data, as block status tells it: runs of
  // 1 MiB and 4 KiB of data between known zeros, the last request of each
  // run cut short.
  std::vector<disk_stretch> stretches;
  for (uint64_t at = 1 << 20; at < 16 << 20; at += 2 << 20)
    stretches.push_back({at + 4096, at + (1 << 20)});
  const known_zeros zeros(stretches);
  prefetching_reader reader(16 << 20, zeros, disk.function());
  std::vector<uint8_t> buffer(kRequest);
  size_t requests = 0;
  for (uint64_t data = 0; data < 16 << 20; data += 2 << 20) {
    const uint64_t data_end = data + (1 << 20) + 4096;
    for (uint64_t at = data; at < data_end; at += kRequest, ++requests) {
      const uint32_t length = uint32_t(std::min<uint64_t>(kRequest, data_end - at));
      buffer.resize(length);
      std::string failure;
      ASSERT_TRUE(reader.read(at, length, buffer.data(), &failure));
      ASSERT_TRUE(holds_disk_bytes(buffer, at)) << "at " << at;
    }
  }
  EXPECT_EQ(reader.answered_ahead(), requests - 2);
  for (const disk_stretch& read : disk.reads())
    for (const disk_stretch& zero : stretches)
      EXPECT_TRUE(read.to <= zero.from || read.from >= zero.to)
          << "read [" << read.from << ", " << read.to << ") of known zeros";
  // Asked for, known zeros are zeros without a read.
  const size_t reads = disk.reads().size();
  std::vector<uint8_t> zeroed(8192, 0xAA);
  std::string failure;
  ASSERT_TRUE(reader.read((1 << 20) + 4096, 8192, zeroed.data(), &failure));
  EXPECT_EQ(zeroed, std::vector<uint8_t>(8192, 0));
  EXPECT_EQ(disk.reads().size(), reads);
}

TEST(PrefetchingReaderTest, AGuessThatFailsIsTheAnswerOnlyWhenAskedFor) {
  counted_disk disk;
  disk.fails_at = 10 * uint64_t(kRequest) + 5;
  const known_zeros none;
  prefetching_reader reader(kDiskSize, none, disk.function());
  // The ranges before the failing one are read whole, though the failing
  // one was guessed meanwhile.
  read_in_order(reader, 0, 10 * uint64_t(kRequest), kRequest);
  std::vector<uint8_t> buffer(kRequest);
  std::string failure;
  EXPECT_FALSE(reader.read(10 * uint64_t(kRequest), kRequest, buffer.data(), &failure));
  EXPECT_EQ(failure, "fails at " + std::to_string(10 * uint64_t(kRequest)));
  // Later ranges read as ever.
  read_in_order(reader, 11 * uint64_t(kRequest), 16 * uint64_t(kRequest), kRequest);
}

TEST(PrefetchingReaderTest, WhatAGuessThrowsIsThrownWhenAskedFor) {
  counted_disk disk;
  disk.throws_at = 6 * uint64_t(kRequest);
  const known_zeros none;
  prefetching_reader reader(kDiskSize, none, disk.function());
  read_in_order(reader, 0, 6 * uint64_t(kRequest), kRequest);
  std::vector<uint8_t> buffer(kRequest);
  std::string failure;
  EXPECT_THROW(reader.read(6 * uint64_t(kRequest), kRequest, buffer.data(), &failure),
               std::runtime_error);
  read_in_order(reader, 7 * uint64_t(kRequest), 9 * uint64_t(kRequest), kRequest);
}

TEST(PrefetchingReaderTest, LongRequestsAreNotReadAhead) {
  counted_disk disk;
  const known_zeros none;
  prefetching_reader reader(kDiskSize, none, disk.function());
  const uint32_t longer = prefetching_reader::kAheadBytes * 2;
  read_in_order(reader, 0, 8 * uint64_t(longer), longer);
  EXPECT_EQ(disk.reads().size(), 8u);
  EXPECT_EQ(reader.answered_ahead(), 0u);
}

TEST(PrefetchingReaderTest, GuessesStopAtTheDiskEnd) {
  counted_disk disk;
  const known_zeros none;
  const uint64_t size = 10 * uint64_t(kRequest) + 1000;
  prefetching_reader reader(size, none, disk.function());
  read_in_order(reader, 0, 10 * uint64_t(kRequest), kRequest);
  std::vector<uint8_t> tail(1000);
  std::string failure;
  ASSERT_TRUE(reader.read(10 * uint64_t(kRequest), 1000, tail.data(), &failure));
  EXPECT_TRUE(holds_disk_bytes(tail, 10 * uint64_t(kRequest)));
  for (const disk_stretch& read : disk.reads()) EXPECT_LE(read.to, size);
}

// A client slower than the disk, to the disk's end: the thread waits for
// guesses between requests, and is woken whenever a request would wait
// for it, though the end leaves fewer guesses to make.
TEST(PrefetchingReaderTest, AClientSlowerThanTheDisk) {
  counted_disk disk;
  const known_zeros none;
  prefetching_reader reader(40 * uint64_t(64 << 10), none, disk.function());
  std::future<void> reading = std::async(std::launch::async, [&] {
    std::vector<uint8_t> buffer(64 << 10);
    for (uint64_t at = 0; at < 40 * uint64_t(64 << 10); at += 64 << 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::string failure;
      if (!reader.read(at, 64 << 10, buffer.data(), &failure) || !holds_disk_bytes(buffer, at))
        throw std::runtime_error("a wrong answer at " + std::to_string(at));
    }
  });
  if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // The reading thread cannot be ended: the test ends the process.
    std::fputs("FAIL: the reads hang\n", stderr);
    std::_Exit(1);
  }
  EXPECT_NO_THROW(reading.get());
  EXPECT_EQ(reader.answered_ahead(), 38u);
}

// Stopped (as when nbdkit quits with the connection open), a reader ends
// its thread and reads each later request when it comes.
TEST(PrefetchingReaderTest, StoppedReadsEachRequestWhenItComes) {
  counted_disk disk;
  const known_zeros none;
  prefetching_reader reader(kDiskSize, none, disk.function());
  read_in_order(reader, 0, 4 * uint64_t(kRequest), kRequest);
  reader.stop();
  const uint64_t ahead = reader.answered_ahead();
  std::future<void> reading = std::async(std::launch::async, [&] {
    read_in_order(reader, 4 * uint64_t(kRequest), 12 * uint64_t(kRequest), kRequest);
  });
  if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::fputs("FAIL: a read after stop hangs\n", stderr);
    std::_Exit(1);
  }
  reading.get();
  EXPECT_EQ(reader.answered_ahead(), ahead);
}

// No zeros, but memory runs out once, at the call numbered fails_at: a
// region of the disk's zeros looked up for the first time needs memory.
class zeros_failing_once final : public zeros_source {
 public:
  explicit zeros_failing_once(int fails_at) : fails_at_(fails_at) {}
  disk_stretch next_whole_units(uint64_t, uint32_t, uint64_t) const override {
    fail_if_due();
    return {UINT64_MAX, UINT64_MAX};
  }
  uint64_t bytes_within(uint64_t, uint64_t) const override {
    fail_if_due();
    return 0;
  }

 private:
  void fail_if_due() const {
    if (++calls_ == fails_at_) throw std::bad_alloc();
  }
  const int fails_at_;
  mutable std::atomic<int> calls_{0};
};

// Memory that runs out while guesses are made, before the thread that
// reads them is started, costs the request it ran out in and no more: the
// requests after it are answered, none waiting for a guess nobody reads.
TEST(PrefetchingReaderTest, MemoryRunningOutWhileGuessingLeavesNoRequestWaiting) {
  for (int fails_at = 1; fails_at <= 24; ++fails_at) {
    SCOPED_TRACE(fails_at);
    counted_disk disk;
    const zeros_failing_once zeros(fails_at);
    prefetching_reader reader(kDiskSize, zeros, disk.function());
    std::future<int> reading = std::async(std::launch::async, [&] {
      int thrown = 0;
      std::vector<uint8_t> buffer(kRequest);
      for (uint64_t at = 0; at < 8 * uint64_t(kRequest); at += kRequest) {
        std::string failure;
        bool ok = false;
        try {
          ok = reader.read(at, kRequest, buffer.data(), &failure);
        } catch (const std::bad_alloc&) {
          // The client is told, and asks for the next range.
          ++thrown;
          continue;
        }
        if (!ok || !holds_disk_bytes(buffer, at))
          throw std::runtime_error("a wrong answer at " + std::to_string(at));
      }
      return thrown;
    });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      std::fprintf(stderr, "FAIL: a read hangs after memory ran out at call %d\n", fails_at);
      std::_Exit(1);
    }
    EXPECT_LE(reading.get(), 1);
  }
}

// A reader destroyed while its thread is in a read waits for it.
TEST(PrefetchingReaderTest, DestroyedWhileReadingAhead) {
  counted_disk disk;
  disk.each_read = std::chrono::milliseconds(20);
  const known_zeros none;
  {
    prefetching_reader reader(kDiskSize, none, disk.function());
    read_in_order(reader, 0, 2 * uint64_t(kRequest), kRequest);
  }
  SUCCEED();
}

}  // namespace
