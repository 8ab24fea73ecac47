# 32-bit Windows through mingw-w64 with the win32 thread model: the compiler
# of vhd.dll. Its runtime locks with the system's critical sections, so the
# module links no winpthreads: no GetTickCount64 import (which Windows XP
# lacks), no process-wide vectored exception handler, and no mutex set up on
# the out-of-memory path of a throw that would itself need memory.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
