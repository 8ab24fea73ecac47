# Fails unless vhd.dll keeps the C++ runtime's per-thread exception state
# itself: __cxa_get_globals comes from the module's exception_globals.c, and
# nothing of emulated TLS (libgcc's __emutls_*, which takes a TLS index it
# never gives back and aborts when it cannot) is linked in.
#   cmake -DOBJDUMP=<objdump> -DMODULE=<vhd.dll> -P check_exception_globals.cmake
cmake_minimum_required(VERSION 3.16)

# The stripped DLL keeps no symbols; its debug file beside it has them all.
set(symbols_file ${MODULE}.debug)
execute_process(COMMAND ${OBJDUMP} -t ${symbols_file} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -t ${symbols_file} failed")
endif()
string(REGEX MATCHALL "[^\n]*emutls[^\n]*" emutls "${dump}")
if(emutls)
  string(REPLACE ";" "\n" emutls "${emutls}")
  message(FATAL_ERROR "${MODULE} links emulated TLS:\n${emutls}")
endif()
# The symbol table lists a source file's symbols between its .file entry
# (storage class 103) and the next one.
string(FIND "${dump}" " exception_globals.c\n" file_entry)
if(file_entry EQUAL -1)
  message(FATAL_ERROR "${MODULE} has no symbols of exception_globals.c")
endif()
string(SUBSTRING "${dump}" ${file_entry} -1 from_file)
string(SUBSTRING "${from_file}" 1 -1 after_entry)
string(FIND "${after_entry}" "(scl 103)" next_file)
string(SUBSTRING "${after_entry}" 0 ${next_file} file_symbols)
if(NOT file_symbols MATCHES " ___cxa_get_globals\n" OR
   NOT file_symbols MATCHES " ___cxa_get_globals_fast\n")
  message(FATAL_ERROR "${MODULE}'s __cxa_get_globals does not come from exception_globals.c")
endif()
message(STATUS "${MODULE} keeps its exception state itself, without emulated TLS")
