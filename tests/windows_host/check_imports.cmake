# Fails when vhd.dll imports anything a Windows XP SP3 host lacks, or the
# means to take over the whole process's exception handling.
#   cmake -DOBJDUMP=<objdump> -DMODULE=<vhd.dll> -P check_imports.cmake
#
# A host that cannot resolve one import cannot load the module at all. The
# module may import from the two system DLLs every XP has, and from them
# nothing that came with Windows Vista or later. The names below are the
# Vista-era entries that mingw's runtimes, libstdc++ and winpthreads reach
# for, so a change of compiler, thread model or runtime that brings one of
# them in fails here:
#   - GetTickCount64: winpthreads' timed waits (posix thread model).
#   - slim reader/writer locks, condition variables and one-time
#     initialisation (SRWLock*, *ConditionVariable*, InitOnce*): the win32
#     thread model of newer compilers, std::mutex and std::call_once.
#   - fiber-local storage (Fls*): runtimes that keep per-thread data there.
#   - the Ex forms of object creation and the locale-name functions
#     (InitializeCriticalSectionEx, Create*Ex, *StringEx, *LocaleName*,
#     GetLocaleInfoEx): newer msvcrt and libstdc++ locale code.
#   - a few more that newer runtimes call on their error and time paths.
# msvcrt.dll of XP has none of the bounds-checked *_s functions and none of
# the *_l functions that take a locale: both arrived with Vista's msvcrt.
cmake_minimum_required(VERSION 3.16)
set(allowed_dlls KERNEL32.dll msvcrt.dll)
# A plug-in has no business with the host's exceptions: winpthreads' vectored
# handler, for one, swallowed every thread-name exception of the process.
set(process_wide_handlers AddVectoredExceptionHandler AddVectoredContinueHandler
  SetUnhandledExceptionFilter)
set(post_xp_kernel32
  GetTickCount64
  InitializeSRWLock AcquireSRWLockExclusive AcquireSRWLockShared ReleaseSRWLockExclusive
  ReleaseSRWLockShared TryAcquireSRWLockExclusive TryAcquireSRWLockShared
  InitializeConditionVariable SleepConditionVariableCS SleepConditionVariableSRW
  WakeConditionVariable WakeAllConditionVariable
  InitOnceInitialize InitOnceExecuteOnce InitOnceBeginInitialize InitOnceComplete
  FlsAlloc FlsFree FlsGetValue FlsSetValue
  InitializeCriticalSectionEx CreateEventExA CreateEventExW CreateMutexExA CreateMutexExW
  CreateSemaphoreExA CreateSemaphoreExW
  CompareStringEx LCMapStringEx GetLocaleInfoEx GetUserDefaultLocaleName LocaleNameToLCID
  LCIDToLocaleName
  GetSystemTimePreciseAsFileTime GetCurrentProcessorNumber GetThreadId GetErrorMode
  RaiseFailFastException GetFileInformationByHandleEx GetFinalPathNameByHandleA
  GetFinalPathNameByHandleW QueryFullProcessImageNameA QueryFullProcessImageNameW
  CancelIoEx SetThreadDescription)

execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed")
endif()
string(REGEX MATCH "The Import Tables.*The Export Tables" imports "${headers}")
if(imports STREQUAL "")
  message(FATAL_ERROR "no import table in the dump of ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${imports}")

set(dll "")
set(faults "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "DLL Name: (.+)$")
    set(dll "${CMAKE_MATCH_1}")
    if(NOT dll IN_LIST allowed_dlls)
      list(APPEND faults "the DLL ${dll}")
    endif()
  elseif(line MATCHES "^\t[0-9a-f]+\t +[0-9]+ +([A-Za-z0-9_]+)$")
    set(name "${CMAKE_MATCH_1}")
    math(EXPR count "${count} + 1")
    if(dll STREQUAL "KERNEL32.dll" AND name IN_LIST post_xp_kernel32)
      list(APPEND faults "${dll} ${name}")
    elseif(dll STREQUAL "KERNEL32.dll" AND name IN_LIST process_wide_handlers)
      list(APPEND faults "${dll} ${name} (a process-wide exception handler)")
    elseif(dll STREQUAL "msvcrt.dll" AND name MATCHES "_[sl]$")
      list(APPEND faults "${dll} ${name}")
    endif()
  endif()
endforeach()

# A dump this script misreads must not pass as an empty import list.
if(count LESS 10)
  message(FATAL_ERROR "read only ${count} imports from the dump of ${MODULE}")
endif()
if(faults)
  list(JOIN faults "\n  " listed)
  message(FATAL_ERROR "${MODULE} imports what it must not:\n  ${listed}")
endif()
message(STATUS "${count} imports of ${MODULE}: all on Windows XP SP3, no process-wide handler")
