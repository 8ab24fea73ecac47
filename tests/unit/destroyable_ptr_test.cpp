#include "sdk/destroyable_ptr.h"

#include <gtest/gtest.h>

#include <string>

#include "sdk/source.h"

namespace {

class counted_source : public source {
 public:
  int destroys = 0;
  void destroy() override { ++destroys; }
  item_enum* enumerate() override { return nullptr; }
};

TEST(DestroyablePtr, NullIsRefusedWithoutDestroying) {
  try {
    destroyable_ptr<source> handle(nullptr, false);
    FAIL() << "no failure raised";
  } catch (const std::exception& failure) {
    EXPECT_EQ(std::string("qo pointer is null"), failure.what());
  }
}

TEST(DestroyablePtr, LastOfThreeSharesDestroysOnce) {
  counted_source object;
  {
    destroyable_ptr<source> first(&object, false);
    {
      destroyable_ptr<source> second(first);
      destroyable_ptr<source> third(second);
    }
    EXPECT_EQ(0, object.destroys);
  }
  EXPECT_EQ(1, object.destroys);
}

}  // namespace
