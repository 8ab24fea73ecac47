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
// is allocated when it first enters a boundary call and is given back when
// the thread ends (the module asks for thread notifications for that). A
// thread that ended without one (killed) leaves its block on the module's
// list, where the next thread with the same ID finds it, emptied: thread IDs
// are reused. A thread whose block cannot be allocated takes one from a
// static reserve, back in the reserve when that thread ends. When even the
// reserve is spent, one last block is lent to one thread at a time for the
// length of its call, never kept in a TLS slot; a thread that finds it lent
// too does not throw at all: its call answers null with its report line.
//
// Each block holds the room for its thread's exceptions when the heap has
// none (exception_room.h): a thread that may throw has memory to throw
// with, and no thread ever waits for another's exception to end. Such a
// wait could last for ever, since the other thread may be calling its host
// (a line, a destroy) while its exception lives, and the host may be
// waiting for the first thread.

#include "plugins/vhd/windows/exception_globals.h"

#include <stdlib.h>
#include <string.h>

#include "plugins/vhd/exception_state.h"
#include "plugins/vhd/windows/exception_room.h"

// libstdc++'s __cxa_eh_globals on this target.
struct eh_globals {
  void* caught_exceptions;
  unsigned int uncaught_exceptions;
};

struct thread_globals {
  struct eh_globals globals;
  struct exception_room room;
  DWORD thread;  // the ID of the thread it was last given to
  BOOL bound;    // whether that thread's TLS slot points to it
  BOOL from_heap;
  struct thread_globals* next;
};

enum { kReserveBlocks = 16 };

static DWORD globals_index = TLS_OUT_OF_INDEXES;
static struct thread_globals* given_blocks;
static struct thread_globals reserve[kReserveBlocks];
static BOOL reserve_taken[kReserveBlocks];
// A spin lock over the list and the reserve: it cannot fail to be made, and
// is held only while a thread looks for its block or gives it back.
static volatile LONG list_lock;

// Never on the list and never in a TLS slot. Its owner is a thread ID (0 is
// none: no thread has it); only the owner counts its holds.
static struct thread_globals last_block;
static volatile LONG last_block_owner;
static int last_block_holds;

// Sleep(0) gives the processor only to a thread of the caller's priority
// or higher: a host thread of lower priority that holds the lock would not
// run again while higher ones spin for it, so after a few turns the wait
// sleeps, which lets any thread run.
static void lock_list(void) {
  for (unsigned turns = 0; InterlockedExchange(&list_lock, 1) != 0; turns++) {
    Sleep(turns < 16 ? 0 : 1);
  }
}

static void unlock_list(void) { InterlockedExchange(&list_lock, 0); }

// A block of the heap's, else of the reserve's; null when neither has one.
static struct thread_globals* new_block(void) {
  struct thread_globals* block = calloc(1, sizeof *block);
  if (block) {
    block->from_heap = TRUE;
    return block;
  }
  for (int i = 0; i < kReserveBlocks; i++) {
    if (reserve_taken[i]) continue;
    reserve_taken[i] = TRUE;
    memset(&reserve[i], 0, sizeof reserve[i]);
    return &reserve[i];
  }
  return NULL;
}

static void give_back(struct thread_globals* block) {
  if (block->from_heap) {
    free(block);
  } else {
    reserve_taken[block - reserve] = FALSE;
  }
}

// The block of the thread with ID thread, whose TLS slot points to none:
// one that was given to this ID before but could not be bound (still this
// thread's), one bound to an ended thread with this ID (emptied), else a
// new one; null when there is none to be had. Called with the list locked.
static struct thread_globals* find_block(DWORD thread) {
  for (struct thread_globals* block = given_blocks; block; block = block->next) {
    if (block->thread != thread) continue;
    if (block->bound) {
      block->globals.caught_exceptions = NULL;
      block->globals.uncaught_exceptions = 0;
      memset((void*)block->room.used, 0, sizeof block->room.used);
      block->bound = FALSE;
    }
    return block;
  }
  struct thread_globals* block = new_block();
  if (!block) return NULL;
  block->thread = thread;
  block->next = given_blocks;
  given_blocks = block;
  return block;
}

// The calling thread's own block, found or made; null when none can be had.
static struct thread_globals* own_block(void) {
  struct thread_globals* block = TlsGetValue(globals_index);
  if (block) return block;
  lock_list();
  block = find_block(GetCurrentThreadId());
  // A slot of the expansion range is allocated on its first use and can
  // fail to be; the block is then found by the thread's ID again.
  if (block) block->bound = TlsSetValue(globals_index, block);
  unlock_list();
  return block;
}

static BOOL owns_last_block(void) { return last_block_owner == (LONG)GetCurrentThreadId(); }

// The block the calling thread's exceptions live in; null when it has none.
// The runtime calls this on the host's thread between the host's own calls
// (TlsGetValue sets the last error even when it succeeds): every function
// here leaves the host's last error as it was.
static struct thread_globals* current_block(void) {
  if (globals_index == TLS_OUT_OF_INDEXES) return NULL;
  const DWORD last_error = GetLastError();
  struct thread_globals* block = owns_last_block() ? &last_block : own_block();
  SetLastError(last_error);
  return block;
}

static struct eh_globals* thread_globals(void) {
  struct thread_globals* block = current_block();
  // Only a throw outside every boundary call could find no block, and the
  // module makes none: the last block is what it could share.
  return block ? &block->globals : &last_block.globals;
}

struct exception_room* thread_exception_room(void) {
  struct thread_globals* block = current_block();
  return block ? &block->room : NULL;
}

struct eh_globals* __cxa_get_globals(void) {
  return thread_globals();
}

struct eh_globals* __cxa_get_globals_fast(void) {
  return thread_globals();
}

// Whether the block's room has what one more call's exceptions may take: a
// call made from inside the host's call of another (a log_line that opens
// again) finds the room of the calls under it partly taken.
static BOOL has_room_for_a_call(const struct thread_globals* block) {
  int free_slots = 0;
  for (int slot = 0; slot < kExceptionSlots; slot++) free_slots += block->room.used[slot] == 0;
  return free_slots >= kExceptionsPerCall;
}

int hold_exception_state(void) {
  if (globals_index == TLS_OUT_OF_INDEXES) return 0;
  if (owns_last_block()) {
    if (!has_room_for_a_call(&last_block)) return 0;
    last_block_holds++;
    return 1;
  }
  const DWORD last_error = GetLastError();
  const struct thread_globals* const block = own_block();
  int held = block && has_room_for_a_call(block);
  if (!block && InterlockedCompareExchange(&last_block_owner, (LONG)GetCurrentThreadId(), 0) == 0) {
    last_block_holds = 1;
    held = 1;
  }
  SetLastError(last_error);
  return held;
}

void release_exception_state(void) {
  if (!owns_last_block() || --last_block_holds > 0) return;
  // Every exception of the call has ended by now; one of another runtime's
  // that passed through leaves nothing the next thread should see.
  memset(&last_block.globals, 0, sizeof last_block.globals);
  memset((void*)last_block.room.used, 0, sizeof last_block.room.used);
  InterlockedExchange(&last_block_owner, 0);
}

BOOL take_exception_globals_index(void) {
  globals_index = TlsAlloc();
  return globals_index != TLS_OUT_OF_INDEXES;
}

void end_thread_exception_globals(void) {
  if (globals_index == TLS_OUT_OF_INDEXES) return;
  // The thread may still call in after this (its host's own thread-end
  // code runs later): it then finds no block, rather than the one given
  // back here, which another thread may have by then.
  TlsSetValue(globals_index, NULL);
  const DWORD thread = GetCurrentThreadId();
  lock_list();
  for (struct thread_globals** link = &given_blocks; *link; link = &(*link)->next) {
    struct thread_globals* block = *link;
    if (block->thread != thread) continue;
    *link = block->next;
    give_back(block);
    break;
  }
  unlock_list();
}

void free_exception_globals(BOOL process_ending) {
  // When the process ends, other threads were stopped wherever they were,
  // the list's lock or the heap's perhaps held: the system takes it all.
  if (process_ending || globals_index == TLS_OUT_OF_INDEXES) return;
  while (given_blocks) {
    struct thread_globals* block = given_blocks;
    given_blocks = block->next;
    give_back(block);
  }
  memset(&last_block, 0, sizeof last_block);
  last_block_owner = 0;
  last_block_holds = 0;
  TlsFree(globals_index);
  globals_index = TLS_OUT_OF_INDEXES;
}
