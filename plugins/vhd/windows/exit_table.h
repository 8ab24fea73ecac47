#ifndef PLUGINS_VHD_WINDOWS_EXIT_TABLE_H_
#define PLUGINS_VHD_WINDOWS_EXIT_TABLE_H_

// vhd.dll's own table of what runs at its detach (exit_table.c says why).

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// At a detach for process exit, before the start-up code runs the table:
// from then on the table is left as it is.
void skip_exit_table(void);

#ifdef __cplusplus
}
#endif

#endif  // PLUGINS_VHD_WINDOWS_EXIT_TABLE_H_
