#ifndef SDK_ITEM_H_
#define SDK_ITEM_H_

#include <cstdint>

#include "sdk/item_enum.h"

// A node of the host's tree of storage items. Slots whose meaning is the
// host's carry their slot number as their name.
class item {
 public:
  // Slot 0: the object deletes itself.
  virtual void destroy() = 0;
  // Slot 1: the text to show, owned by the item; may be null.
  virtual const char* name() = 0;
  virtual const char* operation_2() = 0;
  virtual const char* operation_3() = 0;
  // Slot 4: a new enumerator of the item's children (each a device*), owned
  // by the caller; null after a failure.
  virtual item_enum* children() = 0;
  virtual uint32_t operation_5() = 0;
  virtual bool operation_6() = 0;
  virtual int64_t operation_7() = 0;
  virtual uint32_t operation_8() = 0;
  virtual uint32_t operation_9() = 0;
  virtual uint32_t operation_10() = 0;
  virtual uint32_t operation_11(uint32_t value) = 0;
  virtual void operation_12() = 0;

 protected:
  ~item() {}
};

#endif  // SDK_ITEM_H_
