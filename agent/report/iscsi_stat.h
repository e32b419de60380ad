// The local VBS's iSCSI volumes, which have no block device on this node: while the VBS's iSCSI
// statistics are switched on, each statistics cycle asks the iSCSI statistics script for per-pool sums
// and adds them to the working pool table and node entry.
//
// Threads: the statistics thread.
#pragma once

#include <stddef.h>

#include <string_view>

#include "report/stat_state.h"

#define STAT_ISCSI_ANSWER_LEN 65536

// Whether the VBS's iSCSI statistics are on: through the script (with su) while the node is being
// upgraded, else from the VBS configuration file. A failed read counts as off. Logs each change.
bool OruPerfStatIsVbsIscsiSwitchOpen();
bool OruPerfStatIsVbsIscsiSwitchOpenInUpgradeMode();
bool OruPerfStatIsVbsIscsiSwitchOpenOutsideUpgradeMode();
// Runs get_iscsi_iostat: 0 with the per-pool line in buf; 2 when no pool has iSCSI I/O; other non-zero
// codes on failure.
int OruPerfStatGetIscsiStat(char *buf, size_t size);
// 0; 2 when no pool has iSCSI I/O; -1 when the script failed; DA_ERR_MALLOC_FAIL.
int start_to_handle_iscsi_volume_info();
// Adds a per-pool line (or "null" in any case) to the working tables; malformed entries and pools
// beyond the table are logged and skipped.
void stat_add_iscsi_answer(std::string_view value);
// Adds one pool's sums: 0, or 1 when the pool table is full.
int AttachIscsiIostatToResult(nrv_u16 pool_id, const quato_info *sums);
// Tests: forgets the switch state last seen.
void iscsi_stat_TEST_reset();
