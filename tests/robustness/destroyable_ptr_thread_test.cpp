#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sdk/destroyable_ptr.h"
#include "sdk/source.h"

namespace {

class counted_source final : public source {
 public:
  std::atomic<int> destroys{0};
  void destroy() override { ++destroys; }
  item_enum* enumerate() override { return nullptr; }
};

// Copies of one handle made, assigned and released on several threads at
// once destroy the object once, and only after the last share is gone.
TEST(DestroyablePtrThreads, SharesOnManyThreadsDestroyOnce) {
  const int kThreads = 8;
  const int kRounds = 20000;
  counted_source object;
  std::vector<std::thread> threads;
  {
    destroyable_ptr<source> first(&object, false);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([share = first, &object]() mutable {
        for (int round = 0; round < kRounds; ++round) {
          destroyable_ptr<source> copy(share);
          destroyable_ptr<source> assigned;
          assigned = copy;
          copy = destroyable_ptr<source>();
          EXPECT_EQ(0, object.destroys.load());
        }
        share = destroyable_ptr<source>();
      });
    }
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(1, object.destroys.load());
}

}  // namespace
