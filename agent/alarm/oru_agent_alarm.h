// The agent's own alarms: the raised-alarm list kept in conf/oru_alarm_info, the senders of the node
// alarms the agent raises about itself, the agent alarm list answered to the alarm query, the alarm
// report to the management service and the start-up step "UvoAlarm".
//
// Results: 0 success; the failure codes are named per function. Every failure is logged once, where
// its cause is known. Senders keep no state and may be called from any thread.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include "alarm/oru_alarm_record.h"
#include "utility/nrv_types.h"

// ---- Raised-alarm list (conf/oru_alarm_info, maintained by the handler script) ----

#define ORU_ALARM_INFO_FILE "conf/oru_alarm_info"  // under the agent directory
#define ORU_ALARM_KEY_LEN 64
#define ORU_ALARM_LINE_MAX 1023                    // longest line read from the file
#define ORU_ALARM_SCRIPT_TIMEOUT 600               // seconds, the handler script's "alarm" action

typedef struct alarm_info {
  long long alarm_id;
  char key[ORU_ALARM_KEY_LEN];
  int status;  // 1 for entries read from the file
} alarm_info;

// One entry, allocated alone (ORU_ZMALLOC) and owned by g_alarm_list while it is in it.
typedef struct alarm_info_list {
  list_head_t head;
  struct alarm_info alarm_info;
} alarm_info_list;

extern list_head_t g_alarm_list;      // guarded by g_alarm_lock
extern pthread_mutex_t g_alarm_lock;  // never held while the script runs

// Has the handler script record ("add") or remove ("delete") the entry in the file, then copies the
// file to the backup medium. 0, or 1 (null key, script failure, backup copy failure).
int write_alarm_to_file(long long alarm_id, const char *key, char *action);
// 0 when an entry with the same id and key (over 64 characters) is in the list; 1 when not, and for a
// null entry.
int check_alarm_in_list(alarm_info_list *entry);
// Appends the entry unless the same one is already there (then 0 and the entry stays the caller's).
// With w_flag non-zero the entry is also recorded through the script; when that fails the entry is
// deleted again (freed) or, when even that fails, left in the list: either way the caller must not
// touch it after a result of 1. 0 when the entry is in the list afterwards, 1 on failure.
int add_alarm_to_list(alarm_info_list *entry, int w_flag);
// Removes the entry from the file through the script, then unlinks and frees every list entry with
// the same id and key (the given one too, when it is linked). 0, or 1 (null entry, script failure: the
// list is then unchanged).
int delete_alarm_from_list(alarm_info_list *entry);
// Logs one info line per entry.
void list_each_alarm();
// Parses one line of the file ("id=<decimal>;key=<word>") into a new list entry. 0 when the line gave
// an entry (added, or already listed), 1 when it was malformed or could not be stored.
int analyze_alarm_info(char *line);
// Loads conf/oru_alarm_info into the list. 0, or 1 when the file cannot be opened (the list stays as
// it was).
int read_alarm_from_file();
// Empties the list, creates g_alarm_lock and loads the file; a failed load does not fail. 0 or 1.
int oru_alarm_init();
// Unlinks and frees every entry of the raised-alarm list (tests; the process keeps it until it ends).
void TEST_oru_alarm_list_clear();

// ---- Node alarms ----

#define ORU_ALARM_LEVEL_NODE 2
#define ORU_ALARM_CAUSE_PARTITION_SPACE 5
#define ORU_ALARM_CAUSE_BOND_CHANGE 21
#define ORU_ALARM_CAUSE_PARTITION_INODE 64
#define ORU_ALARM_CAUSE_PARTITION_READ_ONLY 80
#define ORU_ALARM_CAUSE_PARTITION_STATUS 81
#define ORU_ALARM_CAUSE_SDI 89
#define ORU_BOND_INFO_CHANGE_ALARM_ID 0x100100D50001LL
#define ORU_SDI_ENV_ALARM_ID 0x1EA640004LL  // SDI environment not ready (8227389444)

// category: 0 raise, 1 clear. Results: 0 sent; DA_ERR_PARA for a null text or another category;
// 1 when the node manager address is the loop-back address of the manager's family (nothing sent) or
// sending fails; DA_ERR_INNER_ERROR when a text does not fit its field.
int send_partition_inode_alarm(const char *path, const char *info, int category, nrv_u64 alarm_id);  // no loop-back test
int send_partition_space_alarm(const char *info, int category, nrv_u64 alarm_id);
int send_partition_status_alarm(const char *info, int category, nrv_u64 alarm_id);
int send_sdi_alarm(nrv_s64 alarm_id, int category, const char *info);
// The partition read-only alarm, reported to the management service (ReportAlarmInfoToUvi) instead of
// the fault-management library. 0 when the management service answered status 0, else 1.
int SendAlarmToUvi(const char *info, int category, nrv_u64 alarm_id);

// The bond-change alarm over a list of bond_HdWare (alarm/oru_bond_list.h); category 0 raise, 1 clear,
// 2 changed ports found at start-up. 1 for a null list, another category or a loop-back node manager
// address (nothing sent); else OM_SendAlarm's result.
int send_bond_info_change_alarm(list_head_t *bonds, int category);
// The bond text of the alarm: "<bond>:<port>,<address>,<port>,<address>" per flagged bond (flagged
// ports only), bonds separated by a line feed. Written into buf (len bytes); 0, or 1 when it does not
// fit (buf then holds what fitted, terminated).
int oru_bond_alarm_text(list_head_t *bonds, char *buf, size_t len);

// ---- Alarm report to the management service ----

#define ORU_ALARM_REPORT_TYPE 733201  // 0xB3011

// The outbound link's request to the management service (the core's send_req_to_manage), registered
// by main. Unregistered, a report fails with 1.
struct norvane_agent_req_hdr;
struct norvane_agent_rsp_hdr;
typedef int (*oru_alarm_manage_sender)(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
void oru_alarm_set_manage_sender(oru_alarm_manage_sender sender);

// Sends the record as it lies in memory (5,400 bytes, version 0) through the registered sender.
// 0 when the management service answered status 0; 1 for a null record; the sender's result when
// sending failed; else the answer's status.
int ReportAlarmInfoToUvi(oru_alarm_t *alarm);

// ---- Agent alarm list and the alarm query ----

typedef struct norvane_alarm_info {
  nrv_s64 internal_id;
  nrv_s32 alarm_type;
  nrv_s32 alarm_level;
  nrv_s32 alarm_cause;
  nrv_s32 dt_time;
  char sv_moc[FML_MOC_LEN];
  char sv_resourceID[FML_RESOURCE_ID_LEN];
  char sv_location_info[FML_LOCATION_INFO_LEN];
  char sv_additional_info[FML_ADDITIONAL_INFO_LEN];
  list_head_t alarm_chain;
} norvane_alarm_info;

typedef struct norvane_alarm_list {
  pthread_mutex_t alarm_list_lock;
  nrv_u32 alarm_num;
  list_head_t alarm_list;  // of norvane_alarm_info.alarm_chain
} norvane_alarm_list;

extern norvane_alarm_list g_uvo_alarm_list;

// One alarm of a process as the alarm query carries it (716 bytes, host byte order).
typedef struct __attribute__((packed)) alarm_entry_t {
  nrv_s64 i_internal_id;
  nrv_s32 i_alarm_type;
  nrv_s32 i_alarm_level;
  nrv_s32 i_alarm_cause;
  nrv_s32 i_dt_time;
  char sv_moc[128];
  char sv_resourceID[20];
  char sv_location_info[256];
  char sv_additional_info[256];
  nrv_u8 reserved[32];
} alarm_entry_t;
static_assert(sizeof(alarm_entry_t) == 716, "alarm_entry_t is a fixed 716-byte record");

// One answering process: 136 bytes, then alarm_num entries; allocated in one block.
typedef struct process_alarm_info_t {
  nrv_s32 status;
  nrv_u32 alarm_num;
  char process_name[64];
  char process_para[64];
  alarm_entry_t alarms[];
} process_alarm_info_t;
static_assert(sizeof(process_alarm_info_t) == 136, "process record head is 136 bytes");

#define ORU_ALARM_QUERY_MAX_PROCESS 1000

// The collection of one query cycle, owned by the maintenance handlers (in-process only).
typedef struct all_process_alarm_t {
  nrv_u16 send_process_num;
  nrv_u16 recv_process_num;
  nrv_u16 alarm_index;  // next free slot, taken with an atomic increment
  process_alarm_info_t *process_alarms[ORU_ALARM_QUERY_MAX_PROCESS];
} all_process_alarm_t;

// Empties g_uvo_alarm_list and creates its lock. 0.
int alarm_list_init();
// Stores one record named process_name holding the agent alarm list in the next slot of the
// collection (the caller frees it). timeout, type and manager_ip are not used. 0, or 1 when the record
// cannot be allocated, the name does not fit, or the collection is full.
int get_uvo_alarm_info(const char *process_name, nrv_u32 timeout, nrv_u32 type,
                       all_process_alarm_t *all_process_alarms, const char *manager_ip);
// Converts one agent alarm into the query's shorter form; a text that does not fit leaves its field
// empty (logged), the others are still copied.
void switch_query_alarm_info(const norvane_alarm_info *src, alarm_entry_t *dst);

// ---- Start-up ----

// Module step "UvoAlarm": oru_alarm_init, then alarm_list_init. 0, or 1 (stops start-up).
int InitUvoAlarm();
