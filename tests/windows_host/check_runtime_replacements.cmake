# Fails unless vhd.dll's link took the module's own pieces of the C++ runtime
# and the unwinder in place of libstdc++'s and libgcc's:
#   - the per-thread exception state, __cxa_get_globals(_fast), from
#     exception_globals.c, and nothing of emulated TLS (libgcc's __emutls_*,
#     which takes a TLS index it never gives back and aborts when it cannot);
#   - the memory of exceptions, __cxa_allocate_exception and its kin, from
#     exception_memory.cpp, and no emergency pool of libstdc++'s;
#   - the search of the unwind tables, _Unwind_Find_FDE, from frame_lookup.c,
#     and no registry of tables (__register_frame_info and its lock);
#   - the table of what runs at detach from exit_table.c, not mingw's, which
#     takes the C library's process-wide exit lock.
#   cmake -DOBJDUMP=<objdump> -DMODULE=<vhd.dll> -P check_runtime_replacements.cmake
cmake_minimum_required(VERSION 3.16)

# The stripped DLL keeps no symbols; its debug file beside it has them all.
set(symbols_file ${MODULE}.debug)
execute_process(COMMAND ${OBJDUMP} -t ${symbols_file} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -t ${symbols_file} failed")
endif()
foreach(unwanted emutls emergency_pool register_frame_info)
  string(REGEX MATCHALL "[^\n]*${unwanted}[^\n]*" found "${dump}")
  if(found)
    string(REPLACE ";" "\n" found "${found}")
    message(FATAL_ERROR "${MODULE} links what it replaces:\n${found}")
  endif()
endforeach()

# The symbol table lists a source file's symbols between its .file entry
# (storage class 103) and the next one.
function(expect_symbols_from file)
  string(FIND "${dump}" " ${file}\n" file_entry)
  if(file_entry EQUAL -1)
    message(FATAL_ERROR "${MODULE} has no symbols of ${file}")
  endif()
  string(SUBSTRING "${dump}" ${file_entry} -1 from_file)
  string(SUBSTRING "${from_file}" 1 -1 after_entry)
  string(FIND "${after_entry}" "(scl 103)" next_file)
  string(SUBSTRING "${after_entry}" 0 ${next_file} file_symbols)
  foreach(symbol ${ARGN})
    if(NOT file_symbols MATCHES " _${symbol}\n")
      message(FATAL_ERROR "${MODULE}'s ${symbol} does not come from ${file}")
    endif()
  endforeach()
endfunction()

expect_symbols_from(exception_globals.c __cxa_get_globals __cxa_get_globals_fast)
expect_symbols_from(exception_memory.cpp __cxa_allocate_exception __cxa_free_exception
                    __cxa_allocate_dependent_exception __cxa_free_dependent_exception)
expect_symbols_from(frame_lookup.c _Unwind_Find_FDE)
expect_symbols_from(exit_table.c _initialize_onexit_table _register_onexit_function
                    _execute_onexit_table)
message(STATUS "${MODULE} keeps its exception state, exception memory, unwind-table search and "
               "exit table")
