// The node's own file systems and logs: directory space, file-system status and inode usage alarms
// with the page-cache drop and key-store checks (every 600 s), the read-only check of "/opt" (every
// 20 s), the service-log check, and the RAID state of a hardware-RAID system disk.
//
// Threads: each check's state belongs to its own thread; the cycles are callable (tests, one pass).
#pragma once

#include <stdint.h>

#define DIR_ALARM_ROWS 19
#define DIR_SPACE_ALARM_ID 0x1EA650002ULL
#define PARTITION_SPACE_ALARM_ID2 0x100FEA61001DULL  // cleared at thread start only
#define PARTITION_INODE_ALARM_ID 0x100FEA61001CULL
#define PARTITION_STATUS_ALARM_ID 0x1EA650006ULL
#define PARTITION_READ_ONLY_ALARM_ID 0x1EA650006ULL
#define PARTITION_INODE_THRESHOLD 90u
#define PARTITION_STATUS_MAX 4
#define PARTITION_CHECK_PERIOD_S 600
#define PARTITION_READ_ONLY_PERIOD_S 20

typedef struct {
  char dir_name[256];
  int alarm_sent;  // -1 nothing sent yet, 0 cleared, 1 raised
} dir_space_alarm_manager;
extern dir_space_alarm_manager g_dir_alarm_list[DIR_ALARM_ROWS];

typedef struct {
  char partitionName[128];
  char checkFileName[256];  // product path; rooted when used
  uint32_t count;           // failures in a row
  int alarmStatus;          // -1 nothing sent yet, 0 cleared, 1 raised
} PartitionReadOnlyAlarm;
extern PartitionReadOnlyAlarm g_partitionCheckList[1];

// One pass of each check.
void partition_space_handle();
void partition_status_handle();
int OruInodeUsageAlarmHandler();
void check_and_drop_cache_handle();
void check_tesk_keystore_file();
// The space-check thread's pass: the five above in order.
void agent_space_chk_cycle();
void PartitionReadOnlyCheck();
void service_log_cycle();

// Steps "PartitionCheck" and "MonServiceLog": 0, or 1 when a thread cannot be made.
int StartPartitionCheckService();
int StartMonitorServiceLog();

// The RAID state of the first system disk; notify_flag is the system disk's notify-flag array.
void sys_disk_raid_state_handle(int process_type, int *notify_flag);
// The degraded member's ESN (64 bytes): 0, or 1.
int get_raid_downgrade_disk_esn(char *sys_esn);

// Tests: every table and remembered state back to its start.
void TEST_partition_check_reset();
