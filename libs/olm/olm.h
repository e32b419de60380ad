// Service-node monitor library: the state of the node's applications.
//
// On one machine the monitor's application table is a text file under the sandbox root (NORVANE_ROOT),
// written by whatever plays the applications (a test, a fake VBS): one line per application,
//
//   <application id> <LS id> <logic id> <status>
//
// numbers in decimal or 0x-hexadecimal, blanks between them; '#' starts a comment line. Status 0 is
// normal, 2 invalid, any other value abnormal. The file is read afresh at every call.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OLM_APP_TABLE "/var/run/olm/app_table"

#define OLM_OK 0
#define OLM_ERR_PARA 1       // null info
#define OLM_ERR_NO_TABLE 2   // the table cannot be read
#define OLM_ERR_NOT_FOUND 3  // no line for the application id

typedef struct {
  uint64_t ls_id;
  uint32_t logic_id;
  uint32_t status;
} olm_app_mon_info;

// The application's line of the table: OLM_OK with *info filled, or an OLM_ERR_ code. A later line of
// the same id wins, so a writer may append changes.
int olm_get_appstatus(uint32_t app_id, olm_app_mon_info *info);

// While this file exists under the root, every olm_shm_ops_init fails and counts nothing (a sandbox's
// way to refuse the table).
#define OLM_INIT_FAIL_FILE "/var/run/olm/init_fail"

// Opens the application table (created empty, with its folder, when missing) for the process's users.
// Opens are counted: every further init only counts, and only the exit that balances the first init
// closes the table. OLM_OK, or OLM_ERR_NO_TABLE (nothing counted). Thread-safe.
int olm_shm_ops_init(void);
// Balances one init; the last closes the table. An exit without an open init does nothing.
void olm_shm_ops_exit(void);
// Number of opens not yet balanced.
int olm_shm_ops_open_count(void);

#ifdef __cplusplus
}
#endif
