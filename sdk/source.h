#ifndef SDK_SOURCE_H_
#define SDK_SOURCE_H_

#include "sdk/item_enum.h"

// What the host hands to open: a collection of its devices.
class source {
 public:
  // Slot 0: the object deletes itself.
  virtual void destroy() = 0;
  // Slot 1: a new enumerator of the source's devices, owned by the caller;
  // each of its next answers is a device* the caller owns.
  virtual item_enum* enumerate() = 0;

 protected:
  ~source() {}
};

#endif  // SDK_SOURCE_H_
