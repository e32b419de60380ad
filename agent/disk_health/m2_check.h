// The M.2 boot disks that take the battery-backed memory's flush: a timed write test per disk whose
// failures raise the M.2 flush-capability alarm and mark the disk in DIDO, and the hourly link-speed
// check with its down-speed alarm and one post-down-speed test. Settings from conf/disk_monitor.cfg.
//
// Threads: called by the system-disk sub-health thread; the M.2 record is changed only under its mutex.
#pragma once

#include <stdint.h>

#include "disk/dido_types.h"  // DIDO_MEDIA_WRITE_DISK_DECLINE

#define M2_LINK_ALARM_ID 0x1001EA610001LL
#define M2_FLUSH_ALARM_ID 0x1001EA610002LL
#define M2_DISK_MONITOR_FILE "disk_monitor.cfg"  // under the agent's conf/

typedef enum tagCHECK_RESULT_E {
  CHECK_RESULT_PASS = 0,
  CHECK_RESULT_NO_PASS = 1,
  CHECK_RESULT_UNKNOW = 2,
} CHECK_RESULT_E;

extern uint32_t g_m2_flush_check_period;   // cycles of the 5-second thread
extern uint32_t g_m2_link_check_period;    // cycles
extern uint32_t g_m2_flush_exect_time_8;   // ms, memory of at most 8 GiB
extern uint32_t g_m2_flush_exect_time_16;  // ms, larger memory; also the script time-out
extern uint32_t g_m2_flush_alarm_count;    // failed tests that raise the flush alarm

// Step "DiskMonitorConf": reads the five settings and the periods of the system-disk SMART monitor and
// the CPU temperature thread. 0.
int InitM2DiskMonitorConf();
// One key of monitor_file: its value when a positive integer, else defaultValue (a missing key's default
// is said to the system log, a refused value in the run log).
int GetM2ConfigVaule(const char *monitor_file, const char *p_name, int defaultValue);

// Size of the protected memory in GiB (the DIDO DRAM entry); 0 when unknown.
int ds_get_m2_memory_size();
// 0 protection on, 1 off or unknown.
int ds_is_enable_memory_protection();
// The write test of one disk: CHECK_RESULT_*.
int do_m2_flush_aio_write_test_by_script(const char *dev_name, int memory_size);
// The M.2 location (0 or 1) of a device, -1 when unknown.
int ds_get_m2_location_by_name(const char *dev_name);
// alarm_type 1 the link alarm, 0 the flush alarm; category notify_type (0 raise, 1 clear). 0 sent, 1 not.
int ds_m2_send_alarm(int notify_type, int m2_id, int alarm_type);
// Marks the disk with DIDO_MEDIA_WRITE_DISK_DECLINE. 0, or 1.
int ds_m2_notify_dido(int notify_type, const char *disk_name);

void ds_m2_disk_flush_capability_check(uint32_t count);
void ds_m2_disk_link_downspeed_check(uint32_t count, int *notify_flag, int *notify_flag_ata1, int *notify_flag_ata2);
// 0 when a post-down-speed test found a failing disk (marked in DIDO), else 1.
int ds_m2_disk_flush_check_for_link_downspeed();
