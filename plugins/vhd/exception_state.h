#ifndef PLUGINS_VHD_EXCEPTION_STATE_H_
#define PLUGINS_VHD_EXCEPTION_STATE_H_

// Where the C++ runtime keeps the calling thread's exceptions (those caught
// and those in flight) during a boundary call. vhd.dll keeps that state
// itself, one block per thread (windows/exception_globals.c), and a thread
// for which no block can be had, or whose block lacks room for one more
// call's exceptions (the calls under this one on its stack hold it), may not
// throw at all: its call answers null with its report line instead, built
// on the stack. Elsewhere the runtime keeps the state and every thread has
// it (runtime_exception_state.cpp).

#ifdef __cplusplus
extern "C" {
#endif

// Nonzero when the calling thread has a block, with room for the call's
// exceptions, for the length of the call;
// each call that answered nonzero is matched by one release.
int hold_exception_state(void);
void release_exception_state(void);

#ifdef __cplusplus
}

// Holds the thread's exception state for the length of a boundary call.
class exception_state_hold {
 public:
  exception_state_hold() : held_(hold_exception_state() != 0) {}
  ~exception_state_hold() {
    if (held_) release_exception_state();
  }
  exception_state_hold(const exception_state_hold&) = delete;
  exception_state_hold& operator=(const exception_state_hold&) = delete;

  // False when the call must answer null without throwing.
  explicit operator bool() const { return held_; }

 private:
  const bool held_;
};
#endif

#endif  // PLUGINS_VHD_EXCEPTION_STATE_H_
