// The disk health checks: slow and blocked system disks (from /proc/diskstats on ordinary servers), the
// DIDO health bits of the metadata disks and of the system disks (proprietary hardware), and the
// notifications to the owners: the ZooKeeper, DAZ CCDB and replication CCDB scripts, or the system-disk
// fault report and alarm.
//
// The checks are plain functions called once a second by the watching thread with its running count
// and its own per-disk state (notify-flag arrays, counter records); each decides from the count
// whether it runs in this cycle.
//
// Threads: the per-disk state belongs to the calling thread and needs no lock. Identities are copied
// out of the disk records under their mutexes, and every status-bit change takes the system-disk
// record's mutex.
#pragma once

#include <stdint.h>

#include "disk/dido_usr.h"  // _ds_disk_state_mask_e: the DIDO health bits
#include "disk/disk_lists.h"

// Whose disk: process types.
enum ds_process_type {
  DS_PROCESS_ZK = 1,
  DS_PROCESS_DAZ_CCDB = 2,
  DS_PROCESS_REP_CCDB = 3,
  DS_PROCESS_SYS_DISK = 4,
};

// Notify types: the condition.
enum ds_notify_type {
  DS_NOTIFY_SLOW = 1,
  DS_NOTIFY_SMART = 2,
  DS_NOTIFY_HIGH_TEMP = 3,
  DS_NOTIFY_MEDIA_FAULT = 4,
  DS_NOTIFY_NOT_EXIST = 5,
  DS_NOTIFY_IO_BLOCK = 6,
  DS_NOTIFY_RAID = 7,
  DS_NOTIFY_TEMP_SLOW = 8,
};

// Category: the condition starts (send) or ends (resume).
#define DS_SEND 0
#define DS_RESUME 1

// Slots of the per-disk notify-flag array: -1 unknown, 0 start reported, 1 end reported.
enum DS_NOTIFY_FLAG {
  DS_DISK_NOT_EXIST = 0,
  DS_DISK_SMART_EXCEED = 1,
  DS_DISK_HIGH_TMEP = 2,
  DS_DISK_SLOW = 3,
  DS_DISK_IO_BLOCK = 4,
  DS_DISK_RAID_DOWN_GRADE = 5,
  DS_DISK_MEDIA_FAULT = 6,
  DS_DISK_TEMP_SLOW = 7,
  DS_NOTIFY_FLAG_NUM = 8,
};

#define DS_MEDIA_FAULT_MASK                                                                             \
  (DS_HEALTH_MASK_RESPAWN | DS_HEALTH_MASK_EC_FAULT | DS_HEALTH_MASK_BB_FAULT | DS_HEALTH_MASK_WP | \
   DS_HEALTH_MASK_FATAL)

typedef struct {
  uint32_t health_mask_1;
  uint32_t health_mask_2;
  int disk_stat;    // the notify type sent
  int notify_flag;  // its notify-flag slot
} ds_notify_table;

#define DS_SMART_NOTIFY_ROWS 5
extern const ds_notify_table g_ds_smart_notify_table[DS_SMART_NOTIFY_ROWS];

// Slow-disk window of one system disk.
typedef struct {
  uint64_t max_loop_period_counter;
  uint64_t has_io_period_counter;
  uint64_t max_loop_slipping_flag;
  uint64_t slow_disk_counter;
  uint64_t serious_slow_disk_counter;
  uint64_t rd_ios;
  uint64_t wr_ios;
  uint32_t tot_ticks;
  uint32_t rq_ticks;
  uint64_t limit_svctm;
  uint8_t block_io_detect_counter;
  uint8_t block_io_alarm_flag;
  uint8_t no_block_io_detect_cnt;
  uint64_t no_slow_disk_counter;
  uint8_t slow_disk_alarm_flag;
  uint32_t sdisk_sd;
  uint64_t query_time;
} ds_slow_disk_count_t;

// IO-block counts of one disk.
typedef struct {
  int32_t io_block_count;
  int32_t io_no_block_count;
  uint64_t rd_ios;
  uint64_t wr_ios;
  uint32_t tot_ticks;
  uint32_t rq_ticks;
} ds_io_block_count_t;

#define DS_SLOW_SERIOUS_MS 1000
#define DS_SLOW_SAMPLE_MS 3000
#define DS_SLOW_WINDOW 100

// ---- Identities: 0 when ESN and name are both non-empty, else "unknown" in the first empty one, 1 ----
int ds_get_metadisk_info(int process_type, int *dev_slot, char *dev_esn, char *dev_name, int *disk_type);
// The second system disk when check_flag is 1 and there are two, else the first.
int ds_get_sysdisk_info(int *dev_slot, char *dev_esn, char *dev_name, int *disk_type, int check_flag);
// Sets (send) or clears (resume) bit sys_disk_alarm of system disk index_flag (0, 1; more: nothing).
void set_sys_disk_status(int sys_disk_alarm, int send_or_resume, int index_flag);

// ---- /proc/diskstats (under the root) ----
// The counters of dev_name ("/dev/<name>"): 0, or 1 (bad name, no file, no line) with the record unchanged.
int ds_query_diskstats(const char *dev_name, ds_slow_disk_count_t *slow_disk_count);
int ds_get_diskstats(const char *dev_name, ds_io_block_count_t *io_block_count);

// ---- Slow disk ----
// One sample: the service time in ms (0 without IO or below the utilisation standard); the new
// counters become the old ones.
uint64_t ds_slow_disk_check_min_period(const char *disk_name, ds_slow_disk_count_t *disk_io_count_old);
// Counts one sample: 0 undecided, 1 slow, 2 restored.
int ds_slow_disk_check_max_period(uint64_t svctm, const char *dev_name, ds_slow_disk_count_t *slow_disk_count,
                                  int disk_type);
void ds_reset_slow_disk_count(ds_slow_disk_count_t *slow_disk_count);
// Every third cycle, ordinary servers only.
void ds_sys_slow_disk_check(uint32_t count, int check_flag, ds_slow_disk_count_t *slow_disk_count, int *notify_flag);

// ---- IO block ----
// 0 blocked, 1 normal or unknown.
int ds_get_disk_io_state(const char *disk_name, ds_io_block_count_t *disk_io_count_p);
// 0 decided (*need_notify: 1 ended, 0 started), 1 keep counting.
int ds_disk_io_block_notify(int process_type, int io_stat, int *need_notify, ds_io_block_count_t *io_block_count,
                            int *notify_flag);
// Every fifth cycle, ordinary servers only.
void ds_sysdisk_io_block_check(uint32_t count, int check_flag, int process_type, ds_io_block_count_t *io_block_count,
                               int *notify_flag);

// ---- DIDO health bits ----
// -1 no change, 0 a start reported, 1 an end reported (or a temporary-slow answer not recorded).
int ds_dido_check_handle_smart(ds_dm_disk_info_t *dev_disk_info, int process_type, int *notify_flag);
int ds_dido_check_handle_fault(ds_dm_disk_info_t *dev_disk_info, int process_type, int *notify_flag);
void ds_smart_check_send_alarm(ds_dm_disk_info_t *dev_disk_info, int process_type, int notify_type, int alarm_type);
// Every zk_disk_check_interval cycles (0 or less: 20).
void ds_dido_check(uint32_t count, int process_type, int *notify_flag, ds_dm_dev_lis_t *p_dev_list);
void ds_sys_dido_check(uint32_t count, int check_flag, int *notify_flag, ds_dm_dev_lis_t *p_dev_list);
// The SMART checks' period in cycles.
uint32_t ds_zk_disk_check_interval();

// ---- Notifications ----
// "<owner script> disk_stat_notify <type> <category> <slot> <esn> <name>", 10 s: 0, or 1.
int ds_notify(int process_type, int notify_type, int category, int disk_slot, const char *disk_serial,
              const char *disk_name);
// ZooKeeper only: the script's result when 0 or 255, else 1.
int ds_notify_tmp_slow(int process_type, int notify_type, int category, ds_dm_disk_info_t dev_disk_info);
// Every 180th cycle: the software-RAID probe script, logged only.
void software_raid_status_check(uint32_t count);
