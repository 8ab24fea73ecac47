#include "sdk/destroyable_ptr.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "sdk/device.h"
#include "sdk/source.h"
#include "tests/fakes/allocation_hook.h"
#include "tests/fakes/call_log.h"
#include "tests/fakes/fake_device.h"
#include "tests/fakes/fake_source.h"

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

TEST(DestroyablePtr, NullIsRaisedAsItsOwnClass) {
  EXPECT_THROW(destroyable_ptr<device>(nullptr, false), destroyable_ptr_null);
  EXPECT_STREQ("qo pointer is null", destroyable_ptr_null().what());
}

TEST(DestroyablePtr, AllowedNullHoldsNothingAndReleasesNothing) {
  destroyable_ptr<device> handle(nullptr, true);
  EXPECT_EQ(nullptr, handle.get());
  EXPECT_FALSE(handle);
  destroyable_ptr<device> copy(handle);
  EXPECT_EQ(nullptr, copy.get());
  // Releasing would call destroy through null if the deleter did not check.
  handle.reset();
  copy.reset();
}

TEST(DestroyablePtr, DeleterDestroysObjectsAndSkipsNull) {
  counted_source object;
  delete_destroyable()(&object);
  EXPECT_EQ(1, object.destroys);
  delete_destroyable()(static_cast<source*>(nullptr));
}

// Handles 0, 1 and 2 share one object; each order releases all three.
const std::vector<std::vector<int>> kReleaseOrders = {
    {0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0},
};

TEST(DestroyablePtr, DestroysExactlyOnceAtTheLastReleaseInAnyOrder) {
  for (const std::vector<int>& order : kReleaseOrders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    counted_source object;
    std::vector<destroyable_ptr<source>> handles(1, destroyable_ptr<source>(&object, false));
    handles.push_back(handles[0]);
    handles.push_back(handles[1]);
    EXPECT_EQ(3, handles[2].use_count());

    handles[order[0]].reset();
    handles[order[1]] = destroyable_ptr<source>();
    EXPECT_EQ(0, object.destroys);
    EXPECT_EQ(1, handles[order[2]].use_count());
    handles[order[2]].reset();
    EXPECT_EQ(1, object.destroys);
    handles.clear();
    EXPECT_EQ(1, object.destroys);
  }
}

TEST(DestroyablePtr, SelfAssignmentDestroysNothing) {
  counted_source object;
  destroyable_ptr<source> handle(&object, false);
  const destroyable_ptr<source>& same = handle;
  handle = same;
  EXPECT_EQ(1, handle.use_count());
  EXPECT_EQ(&object, handle.get());
  EXPECT_EQ(0, object.destroys);
  handle.reset();
  EXPECT_EQ(1, object.destroys);
}

TEST(DestroyablePtr, AssignmentWithinOneShareCountDestroysNothing) {
  counted_source object;
  destroyable_ptr<source> first(&object, false);
  destroyable_ptr<source> second(first);
  first = second;
  second = first;
  EXPECT_EQ(2, first.use_count());
  EXPECT_EQ(0, object.destroys);
  first.reset();
  second.reset();
  EXPECT_EQ(1, object.destroys);
}

// On its destroy it notes what the watched handle holds at that moment.
class watching_device : public fake_device {
 public:
  watching_device(const std::string& name, call_log* log, const destroyable_ptr<device>* watched)
      : fake_device(name, {}, log), log_(log), watched_(watched) {}

  void destroy() override {
    fake_device::destroy();
    log_->add("watched holds " + static_cast<fake_device*>(watched_->get())->name() + " with " +
              std::to_string(watched_->use_count()) + " shares");
  }

 private:
  call_log* const log_;
  const destroyable_ptr<device>* const watched_;
};

TEST(DestroyablePtr, AssignmentTakesTheNewShareBeforeDestroyingThePrevious) {
  call_log log;
  fake_device following("device1", {}, &log);
  destroyable_ptr<device> current;
  watching_device previous("device0", &log, &current);
  current = destroyable_ptr<device>(&previous, true);
  {
    const destroyable_ptr<device> next(&following, true);
    current = next;
  }

  EXPECT_EQ(std::vector<std::string>({"device0.destroy", "watched holds device1 with 2 shares"}),
            log.entries());
  EXPECT_EQ(1, previous.destroys());
  EXPECT_EQ(0, following.destroys());
}

TEST(DestroyablePtr, NoMemoryForTheShareCountDestroysTheObjectOnce) {
  counted_source object;
  {
    allocation_hook::failing_scope failing(1);
    EXPECT_THROW(destroyable_ptr<source>(&object, false), std::bad_alloc);
    EXPECT_LE(1, allocation_hook::allocations());
  }
  EXPECT_EQ(1, object.destroys);
}

TEST(DestroyablePtr, NoMemoryForTheShareCountOfNullPassesTheFailureOn) {
  allocation_hook::failing_scope failing(1);
  EXPECT_THROW(destroyable_ptr<source>(nullptr, true), std::bad_alloc);
}

// The scan's loop: each device is released only once the next one is in.
TEST(DestroyablePtr, ScanLoopReleasesEachDeviceAfterTheNextIsIn) {
  call_log log;
  fake_device first("device0", {}, &log);
  fake_device second("device1", {}, &log);
  fake_device_enum devices({&first, &second}, &log);

  destroyable_ptr<device> current;
  do {
    current = destroyable_ptr<device>(static_cast<device*>(devices.next()), true);
  } while (current);

  EXPECT_EQ(
      std::vector<std::string>({"devices.next -> device0", "devices.next -> device1",
                                "device0.destroy", "devices.next -> null", "device1.destroy"}),
      log.entries());
}

}  // namespace
