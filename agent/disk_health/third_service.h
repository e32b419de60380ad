// The threads that drive the disk health checks: the metadisk update thread (every 10 s), the
// third-service thread (every second: ZooKeeper clean-up, resumes, system-disk and metadata-disk
// checks; the SDI endpoint check on compute-only nodes) and the system-disk sub-health thread (every
// 5 s: software-RAID probe and M.2 checks); step "StartThirdThread" starts them with the temperature
// threads. Each thread's cycle is callable with its counter.
#pragma once

#include <stdint.h>

#include "disk_health/disk_health.h"

// The third-service thread's own state.
struct ThirdServiceState {
  int notify_zk[DS_NOTIFY_FLAG_NUM];
  int notify_daz[DS_NOTIFY_FLAG_NUM];
  int notify_rep[DS_NOTIFY_FLAG_NUM];
  int notify_sys[2][DS_NOTIFY_FLAG_NUM];
  ds_slow_disk_count_t slow[2];
  ds_io_block_count_t io[2];
  uint32_t count = 0;
  int raid_counter = 0;
  ThirdServiceState();
};

// The system-disk sub-health thread's own state.
struct SysDiskSubhealthState {
  uint32_t count = 0;
  int flush_flag = -1;
  int link0 = -1;
  int link1 = -1;
};

// The resume of a removed process's metadata-disk alarms: seven end notifications, the need-resume
// flag cleared only when all went out.
void ds_resume_check(int process_type, int *notify_flag);
void RaidPeriodCheck(int *counter, int sys_disk_num, int sys_raid_type, int *notify_flag_sys);
// One cycle of the third-service thread after its sleep (the counter already advanced).
void agent_third_service_cycle(ThirdServiceState *st);
// One cycle of the system-disk sub-health thread after its sleep.
void agent_sysdisk_subhealth_cycle(SysDiskSubhealthState *st);
// Reads whether the system disks are on software RAID ("sys_raid_env_check").
void ds_init_check_sys_raid_env();
extern bool g_sys_raid_flag;

// Step "StartThirdThread": 0, or 1 when a thread cannot be made.
int StartThirdThreadService();
