#include "host/cli/host_json.h"

#include <cstdlib>
#include <mutex>
#include <new>

namespace {

// Enough to take apart an array of a few hundred thousand values: the
// destructor's vector holds them all, and grows once past them.
constexpr std::size_t kReserveBytes = std::size_t(16) << 20;
constexpr std::size_t kAlignment = alignof(std::max_align_t);

// A bump allocator: its blocks come back all at once, when the last of them
// is freed.
alignas(kAlignment) unsigned char reserve[kReserveBytes];
std::size_t reserve_used = 0;
std::size_t blocks_out = 0;
std::mutex reserve_lock;

bool in_reserve(const void* memory) {
  const unsigned char* byte = static_cast<const unsigned char*>(memory);
  return byte >= reserve && byte < reserve + kReserveBytes;
}

void* from_reserve(std::size_t bytes) noexcept {
  const std::size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  const std::lock_guard<std::mutex> held(reserve_lock);
  if (rounded > kReserveBytes - reserve_used) return nullptr;
  void* block = reserve + reserve_used;
  reserve_used += rounded;
  ++blocks_out;
  return block;
}

}  // namespace

namespace host_json_memory {

void* allocate(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (void* memory = std::malloc(bytes)) return memory;
  if (void* memory = from_reserve(bytes)) return memory;
  throw std::bad_alloc();
}

void release(void* memory) noexcept {
  if (!in_reserve(memory)) {
    std::free(memory);
    return;
  }
  const std::lock_guard<std::mutex> held(reserve_lock);
  if (--blocks_out == 0) reserve_used = 0;
}

}  // namespace host_json_memory
