// The agent's thread watchdog. Every long-running thread owns a fixed slot: it registers the slot with
// a time-out when it starts, beats it in every pass of its loop and frees it when it leaves. A checker
// thread looks at all slots every 30 seconds; a slot not beaten for longer than its time-out ends the
// process with status 1 after the agent's exit routine (agent_exit_hook.h) and closing descriptors.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include "utility/nrv_types.h"

typedef enum agent_thread_e {
  AGENT_MONITOR_T = 0,
  AGENT_STAT_T = 1,
  AGENT_THIRD_T = 2,
  AGENT_ZK_HOP_T = 3,
  AGENT_DISK_MON_T = 4,
  AGENT_SPACE_USE_MON_T = 5,
  AGENT_LOG_MON_T = 6,
  AGENT_IP_MON_T = 7,
  AGENT_PCIE_SPEED_MON_T = 8,
  AGENT_NET_MON_T = 9,
  AGENT_REQ_QUE_SERVICE_T = 10,
  AGENT_SDI_MSG_T = 11,
  AGENT_ASYNC_SERVICE_T = 12,
  AGENT_UVI_QUE_SERVICE_T = 13,
  AGENT_ASYNC_EV_T = 14,
  AGENT_ASYNC_QUERY_SERVICE_T = 15,
  AGENT_THREAD_POOL_MONITOR_T = 16,
  AGENT_SEND_MSG_THREAD_POOL_SERVICE_T = 17,
  AGENT_SHM_MASTER_SERVICE_T = 18,
  AGENT_THREAD_POOL_1_T = 19,
  AGENT_THREAD_POOL_2_T = 20,
  AGENT_THREAD_POOL_3_T = 21,
  AGENT_THREAD_POOL_4_T = 22,
  AGENT_THREAD_POOL_5_T = 23,
  AGENT_THREAD_POOL_6_T = 24,
  AGENT_THREAD_POOL_7_T = 25,
  AGENT_THREAD_POOL_8_T = 26,
  AGENT_THREAD_POOL_9_T = 27,
  AGENT_THREAD_POOL_10_T = 28,
  AGENT_COMPONENT_QUE_SERVICE_T = 29,
  AGENT_COMPITABLE_SERVICE_T = 30,
  AGENT_DAZ_SERVICE_T = 31,
  AGENT_HEARTBEAT_GET_ALARM_T = 32,
  AGENT_SYSDISK_SUBHEALTH_T = 33,
  AGENT_METADISK_INFO_UPDATE_T = 34,
  AGENT_FAULT_RECOVER_CHECK_T = 35,
  AGENT_DEV_MON_THREAD_T = 36,
  AGENT_DEV_MON_PING_T = 37,
  AGENT_CPU_TUYEYE_TEMP_MON_T = 38,
  AGENT_DISK_TEMP_MON_T = 39,
  AGENT_DEVINFO_REPORT = 40,
  AGENT_HEARTBEAT_REPORT = 41,
  AGENT_POOL_SERVICE_T = 42,
  AGENT_ALARM_SERVICE_T = 43,
  AGENT_GLESK_QUENDA_DISK_OWNER_SET_T = 44,
  AGENT_PARTITION_MON_T = 45,
  AGENT_SYS_DISK_MON_T = 46,
  AGENT_THREAD_NUM = 47,
} agent_thread_e;

#define AGENT_THREAD_CHECK_PERIOD_SEC 30
#define AGENT_THREAD_CHECK_TIMEOUT_DEFAULT 10

typedef void (*agent_thread_hb_func)(void);

typedef struct agent_thread_hb_monitor {
  int flag;               // 1 registered, 0 free
  nrv_u8 pthread_id;      // the slot
  nrv_u16 cur_times;      // checks since the last beat
  nrv_u32 time_out;       // seconds, after scaling
  pid_t os_thread_id;     // kernel thread id of the registering thread
  agent_thread_hb_func func;  // keep-alive callback, called by the checker with the lock held
} agent_thread_hb_monitor_t;

typedef struct agent_pthread_check {
  pthread_mutex_t lock;  // guards all slots
} agent_pthread_check_t;

extern agent_thread_hb_monitor_t agent_pthread_hb[AGENT_THREAD_NUM];
extern agent_pthread_check_t g_agent_pthread_t;
extern int g_agent_inner_thread_check_flag;
extern volatile bool is_process_monitor_exited;

// The service step "DeadLoopModule": 0, or 1 when the checker cannot be started.
int InitDeadLoopModule(void);
// Clears the slots, initialises the lock and starts the checker thread. 0 or 1.
int start_inner_dead_loop_thread(void);

// Registers the calling thread in slot (0 to 46; larger is ignored) with time_out seconds, scaled by
// agent_thread_check_timeout and raised to at least 30 x that setting. func (may be null) is called
// at every check; it must not block or use the slot operations.
void agent_regsiter_inner_thread(nrv_u8 slot, nrv_u32 time_out, agent_thread_hb_func func);
// A beat: the slot's missed-check count goes to 0. Any thread may beat any slot.
void agent_thread_set_hb(nrv_u8 slot);
// Frees the slot; it is no longer checked.
void agent_unregsiter_inner_thread(nrv_u8 slot);

// The checker thread body.
void *agent_thread_dead_loop_check(void *arg);

// The multiplier agent_thread_check_timeout of the agent settings (default 10), applied at
// registration. The agent core sets it from the settings before the watched threads start.
void agent_watchdog_set_check_timeout(nrv_u32 multiplier);
nrv_u32 agent_watchdog_get_check_timeout(void);

// Test hook: the checker's sleep between passes in milliseconds (30,000 in the agent). The hang rule
// still counts checks x 30 seconds against the scaled time-out.
void agent_watchdog_TEST_set_check_period_ms(nrv_u32 period_ms);
