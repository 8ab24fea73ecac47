#ifndef SDK_ITEM_ENUM_H_
#define SDK_ITEM_ENUM_H_

// An enumerator of objects the receiver owns: devices when the host yields
// them, items or virtual disks when the plug-in does. What next answers
// depends on who made the enumerator, so it answers an untyped pointer.
class item_enum {
 public:
  // Slot 0: the object deletes itself.
  virtual void destroy() = 0;
  // Slot 1: the next object, owned by the caller, or null after the last.
  virtual void* next() = 0;

 protected:
  ~item_enum() {}
};

#endif  // SDK_ITEM_ENUM_H_
