// vhd.dll's table of what runs at its detach (the destructors of static
// objects, and atexit), in place of mingw-w64's (onexit_table.c), whose
// definitions these keep out of the link. mingw's guards the table with the
// C library's exit lock, which is process-wide (the host's own atexit and
// exit take it too), and runs the table at every detach: at process exit,
// when ExitProcess had ended a thread that held that lock, the module's
// detach waited for it for ever. Here the table has a lock of its own, and
// at process exit it is not run at all (DllMain says when): nothing the
// module holds needs giving back to a process that is going away, and the
// threads that could hold the lock were ended wherever they were.

#include "plugins/vhd/windows/exit_table.h"

#include <stdlib.h>

typedef void(__cdecl* exit_function)(void);

// mingw's _onexit_table_t, which its DLL start-up code (dllcrt2.o) keeps.
struct onexit_table {
  exit_function* first;
  exit_function* last;
  exit_function* end;
};

int __cdecl _initialize_onexit_table(struct onexit_table* table);
int __cdecl _register_onexit_function(struct onexit_table* table, exit_function function);
int __cdecl _execute_onexit_table(struct onexit_table* table);

// A spin lock: it cannot fail to be made and is held only while a function
// goes into the table.
static volatile LONG table_lock;
static volatile LONG process_ending;

static void lock_table(void) {
  while (InterlockedExchange(&table_lock, 1) != 0) Sleep(0);
}

static void unlock_table(void) { InterlockedExchange(&table_lock, 0); }

void skip_exit_table(void) { InterlockedExchange(&process_ending, 1); }

int __cdecl _initialize_onexit_table(struct onexit_table* table) {
  if (!table) return -1;
  table->first = table->last = table->end = NULL;
  return 0;
}

int __cdecl _register_onexit_function(struct onexit_table* table, exit_function function) {
  if (!table) return -1;
  lock_table();
  if (table->last == table->end) {
    const size_t length = (size_t)(table->end - table->first);
    const size_t grown = length ? 2 * length : 32;
    exit_function* functions = realloc(table->first, grown * sizeof *functions);
    if (!functions) {
      unlock_table();
      return -1;
    }
    table->first = functions;
    table->last = functions + length;
    table->end = functions + grown;
  }
  *table->last++ = function;
  unlock_table();
  return 0;
}

// Last registered, first run; the table is empty afterwards.
int __cdecl _execute_onexit_table(struct onexit_table* table) {
  if (!table || process_ending) return 0;
  lock_table();
  exit_function* const first = table->first;
  exit_function* last = table->last;
  _initialize_onexit_table(table);
  unlock_table();
  while (last > first) {
    --last;
    if (*last) (*last)();
  }
  free(first);
  return 0;
}
