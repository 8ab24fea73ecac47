// The C++ runtime's per-thread exception state of vhd.dll: the two functions
// by which libstdc++ finds a thread's caught exceptions and its count of
// exceptions in flight. Defined here, they keep libstdc++'s own out of the
// link. Those kept the state in emulated TLS, which takes a TLS index on the
// first throw that it never gives back (one lost per load and unload) and
// calls abort() when that index or the thread's block cannot be had: on a
// thread whose first throw is the one for exhausted memory, the host died.
//
// Here the module takes its one TLS index when it is attached and gives it
// back when it is detached; without one it does not load. A thread's block
// is allocated at its first throw or catch and kept on the module's list
// until the module is detached, so a thread that has thrown costs one block
// until unload. Threads do not tell the module when they end (their
// notifications are off), but thread IDs are reused: a block whose thread
// has ended goes, emptied, to the next thread that gets the same ID, so the
// list holds at most one block per thread ID that has thrown. A thread
// whose block cannot be allocated takes one from a static reserve, and when
// even that is spent, one last block is shared: the runtime's
// bookkeeping can then go wrong only for threads that are handling
// exceptions at the same moment, where the alternative is to abort.

#include "plugins/vhd/windows/exception_globals.h"

#include <stdlib.h>

// libstdc++'s __cxa_eh_globals on this target.
struct eh_globals {
  void* caught_exceptions;
  unsigned int uncaught_exceptions;
};

struct thread_globals {
  struct eh_globals globals;
  DWORD thread;  // the ID of the thread it was last given to
  BOOL bound;    // whether that thread's TLS slot points to it
  BOOL from_heap;
  struct thread_globals* next;
};

enum { kReserveBlocks = 16 };

static DWORD globals_index = TLS_OUT_OF_INDEXES;
static struct thread_globals* given_blocks;
static struct thread_globals reserve[kReserveBlocks];
static int reserve_used;
// Never on the list: shared by the threads that found the reserve spent,
// and by any throw outside the module's attachment.
static struct thread_globals last_resort;
// A spin lock: it cannot fail to be made, and is held only while a thread
// looks for its block.
static volatile LONG list_lock;

static void lock_list(void) {
  while (InterlockedExchange(&list_lock, 1) != 0) Sleep(0);
}

static void unlock_list(void) { InterlockedExchange(&list_lock, 0); }

// The block of the thread with ID thread, whose TLS slot points to none:
// one that was given to this ID before but could not be bound (still this
// thread's), one bound to an ended thread with this ID (emptied), else a
// new one. Called with the list locked.
static struct thread_globals* find_block(DWORD thread) {
  for (struct thread_globals* block = given_blocks; block; block = block->next) {
    if (block->thread != thread) continue;
    if (block->bound) {
      block->globals.caught_exceptions = NULL;
      block->globals.uncaught_exceptions = 0;
      block->bound = FALSE;
    }
    return block;
  }
  struct thread_globals* block = calloc(1, sizeof *block);
  if (block) {
    block->from_heap = TRUE;
  } else if (reserve_used < kReserveBlocks) {
    block = &reserve[reserve_used++];
  } else {
    return &last_resort;
  }
  block->thread = thread;
  block->next = given_blocks;
  given_blocks = block;
  return block;
}

static struct eh_globals* thread_globals(void) {
  // The runtime calls this on the host's thread between the host's own
  // calls; the host's last error is left as it was.
  if (globals_index == TLS_OUT_OF_INDEXES) return &last_resort.globals;
  const DWORD last_error = GetLastError();
  struct thread_globals* block = TlsGetValue(globals_index);
  if (!block) {
    lock_list();
    block = find_block(GetCurrentThreadId());
    // A slot of the expansion range is allocated on its first use and can
    // fail to be; the block is then found by the thread's ID again.
    block->bound = TlsSetValue(globals_index, block);
    unlock_list();
  }
  SetLastError(last_error);
  return &block->globals;
}

struct eh_globals* __cxa_get_globals(void) {
  return thread_globals();
}

struct eh_globals* __cxa_get_globals_fast(void) {
  return thread_globals();
}

BOOL take_exception_globals_index(void) {
  globals_index = TlsAlloc();
  return globals_index != TLS_OUT_OF_INDEXES;
}

void free_exception_globals(BOOL process_ending) {
  // When the process ends, other threads were stopped wherever they were,
  // the list's lock or the heap's perhaps held: the system takes it all.
  if (process_ending || globals_index == TLS_OUT_OF_INDEXES) return;
  while (given_blocks) {
    struct thread_globals* block = given_blocks;
    given_blocks = block->next;
    if (block->from_heap) free(block);
  }
  reserve_used = 0;
  TlsFree(globals_index);
  globals_index = TLS_OUT_OF_INDEXES;
}
