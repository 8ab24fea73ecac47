# Fails unless every object vhd.dll can throw fits the room each thread has
# for its exceptions when the heap has none: VHD_LARGEST_THROWN_OBJECT of
# plugins/vhd/windows/exception_room.h. Every throw in the linked DLL, the
# module's own, Boost's and the C++ runtime's, asks __cxa_allocate_exception
# for its object's size; each call is found in the disassembly, and the size
# it passes must be a constant stored as its argument just before it, no
# larger than that limit. A call whose size is not such a constant, or any
# other use of the function's address, fails the check as well: what it
# throws cannot be told here.
#   cmake -DOBJDUMP=<objdump> -DMODULE=<vhd.dll> -DROOM_HEADER=<exception_room.h>
#         -P check_exception_sizes.cmake
cmake_minimum_required(VERSION 3.16)

file(STRINGS ${ROOM_HEADER} limit_line REGEX "^#define VHD_LARGEST_THROWN_OBJECT [0-9]+$")
if(NOT limit_line MATCHES "([0-9]+)$")
  message(FATAL_ERROR "${ROOM_HEADER} defines no VHD_LARGEST_THROWN_OBJECT")
endif()
set(limit ${CMAKE_MATCH_1})

# The stripped DLL keeps no symbols; its debug file beside it has them, as
# offsets into the code section.
execute_process(COMMAND ${OBJDUMP} -t ${MODULE}.debug OUTPUT_VARIABLE symbols
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -t ${MODULE}.debug failed")
endif()
if(NOT symbols MATCHES "\\(sec  1\\)[^\n]* 0x([0-9a-f]+) ___cxa_allocate_exception\n")
  message(FATAL_ERROR "${MODULE} has no __cxa_allocate_exception in its code")
endif()
set(offset ${CMAKE_MATCH_1})
execute_process(COMMAND ${OBJDUMP} -h ${MODULE} OUTPUT_VARIABLE sections RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT sections MATCHES "\n +0 \\.text +[0-9a-f]+ +([0-9a-f]+) ")
  message(FATAL_ERROR "${MODULE} has no code section first")
endif()
math(EXPR address "0x${CMAKE_MATCH_1} + 0x${offset}" OUTPUT_FORMAT HEXADECIMAL)
string(TOLOWER "${address}" address)

execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${MODULE} OUTPUT_VARIABLE code
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d ${MODULE} failed")
endif()
string(REGEX MATCHALL "[^\n]*${address}[^\n]*" uses "${code}")
foreach(use IN LISTS uses)
  if(NOT use MATCHES "\tcall +${address}$")
    message(FATAL_ERROR "${MODULE} uses __cxa_allocate_exception other than by a call:\n${use}")
  endif()
endforeach()

set(calls 0)
set(largest 0)
set(rest "${code}")
while(TRUE)
  string(REGEX MATCH "\n *([0-9a-f]+):\tcall +${address}\n" call "${rest}")
  if(NOT call)
    break()
  endif()
  set(site ${CMAKE_MATCH_1})
  string(FIND "${rest}" "${call}" at)
  # The instructions just before the call, and among them the last store
  # to the argument.
  set(start 0)
  if(at GREATER 1500)
    math(EXPR start "${at} - 1500")
  endif()
  math(EXPR length "${at} + 1 - ${start}")
  string(SUBSTRING "${rest}" ${start} ${length} before)
  string(FIND "${before}" ",(%esp)\n" store_end REVERSE)
  if(store_end EQUAL -1)
    set(store_end ${length})
  endif()
  string(SUBSTRING "${before}" 0 ${store_end} up_to_store)
  string(FIND "${up_to_store}" "\n" store_start REVERSE)
  string(SUBSTRING "${before}" ${store_start} -1 from_store)
  set(size "")
  if(from_store MATCHES "^\n[^\n]*\tmovl +\\$0x([0-9a-f]+),\\(%esp\\)\n")
    math(EXPR size "0x${CMAKE_MATCH_1}")
  endif()
  # Nothing between the store and the call may move the stack.
  if(size STREQUAL "" OR from_store MATCHES "\n[^\n]*(push|pop|,%esp\n)")
    message(FATAL_ERROR "${MODULE}: the call at ${site} throws an object whose size is no "
                        "constant:${from_store}")
  endif()
  if(size GREATER limit)
    message(FATAL_ERROR "${MODULE}: the call at ${site} throws an object of ${size} bytes, more "
                        "than the ${limit} a thread's exception room holds")
  endif()
  if(size GREATER largest)
    set(largest ${size})
  endif()
  math(EXPR calls "${calls} + 1")
  math(EXPR next "${at} + 1")
  string(SUBSTRING "${rest}" ${next} -1 rest)
endwhile()
if(calls EQUAL 0)
  message(FATAL_ERROR "${MODULE} never calls __cxa_allocate_exception: the check found no throw")
endif()
message(STATUS "${MODULE}: ${calls} throws, the largest object ${largest} bytes, at most ${limit}")
