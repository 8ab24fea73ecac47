#ifndef SDK_DEVICE_H_
#define SDK_DEVICE_H_

#include <cstdint>

// A run of bytes the host can read: its own storage devices and the plug-in's
// virtual disks alike. The slot order of the virtual operations is the
// contract with a host built by another compiler, so no virtual destructor:
// slot 0 is destroy.
class device {
 public:
  // Slot 0: the object deletes itself.
  virtual void destroy() = 0;
  // Slot 1: the host's own request; a virtual disk passes it on unchanged.
  virtual uint32_t operation_1(uint32_t request, void* argument) = 0;
  // Slot 2: bytes per unit of read positions and counts.
  virtual uint32_t get_unit_size() = 0;
  // Slot 3: later reads use this unit until it is set again.
  virtual void set_unit_size(uint32_t unit_size) = 0;
  // Slot 4: true only when all count units were placed in buffer.
  virtual bool read(uint64_t position, void* buffer, uint32_t count) = 0;
  // Slot 5: the length in bytes, whatever the unit.
  virtual uint64_t size() = 0;
  // Slot 6: the host's own question; no device of the plug-in answers yes.
  virtual bool operation_6(uint32_t, uint32_t, uint32_t) { return false; }

 protected:
  ~device() {}
};

#endif  // SDK_DEVICE_H_
