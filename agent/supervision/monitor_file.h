// The monitored-process file conf/agentMonitor: what is supervised survives restarts here.
//
// Sections "<NAME>_PROCESS" ("OPPOSITE_OSD_PROCESS" for the peer controller's OSDs), each with the key
// process_name. ZK and MDC (one per node) have <t>_is_monitor, <t>_alarm_status and, for ZK, zk_para.
// OSD, VFS, KVS and OPENSM entries are indexed: <stem>_num holds the highest index in use and entry i
// has <stem>_i_para and <stem>_i_is_monitor ("True"/"False"), an OSD also <stem>_i_vnode_id and
// osd_P_i_out_reason. The stem is the type word with "_<pool>" for an entry in a pool; peer-side keys
// carry the prefix "opposite_". Indexes start at 1 and are never reused: a removal writes "False".
//
// Results: 0, DA_ERR_PROCESS_MONITOR (501013) or 1 as listed. Each key access takes the
// configuration-file mutex for itself; callers adding OSD entries hold g_monitor_op_osd_mutex.
#pragma once

#include <mutex>

#include "utility/nrv_types.h"

#define OSD_PROCESS_SECTION "OSD_PROCESS"
#define OPPOSITE_OSD_PROCESS_SECTION "OPPOSITE_OSD_PROCESS"
#define MONITOR_KEY_LEN 1024
// Out reason written for an OSD removed while the OSD service is stopped by command.
#define OSD_OUT_REASON_SERVICE_STOPPED (-100001)

// Writes one process: its section's process_name, then its keys (ZK, MDC) or entry (OSD, VFS, KVS,
// OPENSM; a para already indexed only gets is_monitor "True" again). section null or empty: the one
// formed from the name. own_side 1 own, 0 peer. A name over 31 or a para over 63 characters, a para
// the script requires but lacks, or one holding an injection character, is refused before anything
// is written. 0 or 501013.
int add_monitor_process_to_file(const char *name, const char *para, nrv_u16 poolId, const char *section,
                                nrv_u16 vnode_id, nrv_u32 own_side);
// Marks one process removed (is_monitor "False"); an OSD removed while g_uvi_stop_osd_service is 1
// also gets out reason -100001. A section "OPPOSITE_OSD_PROCESS" finds the entry among the peer-side
// keys. 0; 501013 (bad name/para, no or duplicate index, failed write); 1 when the type word cannot be
// formed.
int del_monitor_process_from_file(const char *name, nrv_u16 poolId, const char *para, const char *section);
// Sets osd_P_i_<field> = value of an own-side OSD entry; other names: nothing, 0. 1 for a null
// argument, 501013 when the entry is absent or the write fails.
int modify_monitor_process_from_file(const char *name, const char *para, const char *field, int value,
                                     nrv_u16 pool_id);
// Has the monitor script clear the entries of a type (OSD: one pool and side; VFS/KVS: the ids of a
// management address's client table, nothing run when it has none). 0, 1, 501013 for an unknown name,
// DA_ERR_PARA for a null name.
int clear_monitor_process_from_file(const char *name, const char *manager_ip, nrv_u16 poolId, nrv_u32 own_side);
// Has the agent script remove the entries of a disk serial in other pools. 0 or 1.
int del_redundancy_monitor_info(nrv_u16 poolId, const char *esn);
// The index of a para among the entries of a type ("osd", "vfs", "kvs", "opensm"): the index, -2 when
// absent, -1 on a read error, a duplicate or an unknown type. check_process_in_file takes the section
// from the type and side.
int check_process_in_file(const char *para, const char *type, nrv_u16 poolId, nrv_u32 own_side);
int get_process_num(const char *para, const char *type, const char *section, nrv_u16 pool_id, nrv_u32 own_side);
// The own-side is_monitor and para keys of one index (MONITOR_KEY_LEN bytes each). 0 or 1.
int format_read_profile_key(char *key, char *para_key, const char *type, int index, nrv_u16 poolId);
// One field of own-side OSD entry index: is_monitor gives 0 for "True", else 1; other fields their
// integer. An absent key gives 0. 0, or -1 for a null field or output.
int get_osd_monitor_process_info_from_file(int index, const char *field, nrv_u16 pool_id, int *value);
// "<NAME>_PROCESS" for a valid name and para (at most 31 characters into section[32]). 0 or -1.
int get_process_section(const char *name, const char *para, char *section);

// Held around every change of the file's entries (inside list mutexes, outside the configuration-file
// mutex), so that two writers never take the same index.
extern std::mutex g_monitor_file_mutex;
