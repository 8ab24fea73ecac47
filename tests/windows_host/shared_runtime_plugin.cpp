// Another host's plug-in, built as mingw builds DLLs by default: with the
// shared runtime, so that libgcc_s_dw2-1.dll and libstdc++-6.dll are in the
// process before vhd.dll is loaded.

#include <stdexcept>

// 1 when its own exception, thrown through the shared unwinder, was caught.
extern "C" __declspec(dllexport) int throw_and_catch() {
  try {
    throw std::runtime_error("thrown by the other plug-in");
  } catch (const std::runtime_error&) {
    return 1;
  }
  return 0;
}
