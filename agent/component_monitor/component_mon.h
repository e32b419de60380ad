// The registry of monitored component processes (g_component_mon): add and remove (which start and
// stop watching the FIFO), lookups, availability, and the switch that stops restarts.
//
// g_component_mon.lock guards every group and record. Lookups expect the caller to hold it; the other
// operations take it themselves. FIFO table calls are made with the lock released.
#pragma once

#include <pthread.h>

#include <list>

#include "component_monitor/component_types.h"

typedef enum {
  PROCESS_RUNING = 0,
  PROCESS_NORUNING = 1,
  PROCESS_UNKNOW = 2,
  PROCESS_HANG = 3,
  PROCESS_PREPARE = 4,
  HEARTBEAT_HANG = 5,
} PROCESS_RUN_STATUS;

typedef enum { PROCESS_NO_STARTING = 0, PROCESS_STARTING = 1 } START_FLAG;

typedef enum {
  ALARM_FLAGE_ALARM_FALSE = 0,
  ALARM_FLAGE_ALARM_TRUE = 1,
  ALARM_FLAGE_RESUME_TRUE = 2,
} c_process_alarm;

#define PROTECT_SHOCK_LEN 12
#define COMPONENT_COUNTER_MAX 10000
#define COMPONENT_COUNTER_MIN (-10000)

struct protect_shock {
  nrv_s32 monitor_status[PROTECT_SHOCK_LEN];
  nrv_s32 now_ptr;
};

struct component_alarm {
  nrv_s32 is_alarm;
  nrv_s32 send_alarm_status;  // 0 none, 1 raise sent, 2 raise failed, 3 clear sent, 4 clear failed
  nrv_s32 alarm_happen_time;
  c_process_alarm alarm_flag;
};

struct component_process {
  process_logo logo;
  nrv_s32 status;
  nrv_s32 tmp_status;
  nrv_s32 is_monitor;  // 0 monitored, 1 leave down, 2 leave down in alarm
  nrv_s32 fault_times;
  nrv_s32 normal_times;
  nrv_s32 kill_times;
  nrv_s32 start_flag;
  nrv_s32 start_wait_times;
  nrv_s32 pid;
  nrv_s32 lost_times;
  nrv_s32 retcode;
  component_alarm alarm;
  nrv_s32 wait_shell_time;
  protect_shock monitor_protect_shock;
};

struct component {
  char type[COMPONENT_TYPE_LEN];
  nrv_u32 clusterId;
  nrv_u32 num;
  std::list<component_process> process;
};

struct component_mon {
  pthread_mutex_t lock;
  std::list<::component> component;  // groups, one per component type
};
extern component_mon g_component_mon;

// Lock convention: a lock failing with anything but EDEADLK, or an unlock failing with anything but
// EPERM, aborts.
void component_mon_init();
void component_mon_lock();
void component_mon_unlock();

void num_add(nrv_s32 *counter, nrv_s32 max);
void num_minus(nrv_s32 *counter, nrv_s32 min);
void init_protect_shock(protect_shock *history);
void set_start_status(protect_shock *history, nrv_s32 value);

// 0 (added, already monitored, or flagged not to be monitored), 1, or DA_ERR_CREATE_FIFO_FAIL.
int component_mon_add_process(const process_logo *logo, int start_flag);
// Settles the alarm, removes the record and stops watching the FIFO. Always 0.
int component_mon_del_process(const process_logo *logo);
// Sets is_monitor of the record. Always 0.
int set_mem_mon_status(const process_logo *logo, int value);
// 0 available (running and monitored; "cloudbackup" always), 1 not.
int is_available_service_process(const char *component_type, const char *process_type, nrv_u32 serviceId);

// Lookups (lock held): 0 found, 1 none.
int hb_get_process(const process_logo *logo, component_process **record);
int hb_find_process(const char *component_type, nrv_u32 clusterId, const char *process_type, const char *process_id);
int hb_find_process_type(const char *component_type, nrv_u32 clusterId, const char *process_type);
int hb_find_process_type_no_cluster_id(const char *component_type, const char *process_type);
component *get_component(const char *type);
component *get_exist_component(const char *type);
int check_service_process_status(const char *component_type, const char *process_type, nrv_u32 serviceId);
void init_logo_shock_protect_param(process_logo *logo);

// Test view: drops every record without sending or unwatching.
void TEST_component_mon_clear();
