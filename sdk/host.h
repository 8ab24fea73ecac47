#ifndef SDK_HOST_H_
#define SDK_HOST_H_

#include <cstdint>

// The host application's services. It is never destroyed by the plug-in, so
// slot 0 is log_line rather than destroy.
class host {
 public:
  // Slot 0: takes the line during the call.
  virtual void log_line(const char* line) = 0;
  // Slots 1 and 2: the host's own services; the plug-in never calls them.
  virtual uint32_t operation_1() = 0;
  virtual uint32_t operation_2() = 0;
  // Slot 3: the text to show for text; the answer is the host's and is never
  // freed by the caller.
  virtual const char* display_text(const char* text) = 0;

 protected:
  ~host() {}
};

#endif  // SDK_HOST_H_
