// The hardware alarm service: one thread that runs a fixed table of alarm tasks (BMC, expanders, SAS
// PHYs) on the proprietary server boards. Which rows run is fixed at thread start from the hardware
// type, derived from the baseboard type and, on the first series, from the expander generation.
//
// Threads: the start and stop functions take g_serviceCtlMutex; the task contexts belong to the alarm
// thread. The cycle function runs one pass over any table, so tests drive fake tasks on it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <pthread.h>

typedef enum {
  ALL_SERVER_EXP_COMMON = 0,
  TAVIRN_4861_EXP_BEFOR_5307 = 1,
  TAVIRN_4861_EXP_5307_AND_AFTER = 2,
} SERVER_AND_HARDWARD_TYPE;

#define ALARM_TASK_TYPE_NUM 64
#define ALARM_TASK_NAME_LEN 64
#define ALARM_TASK_NUM 5
#define ALARM_SERVICE_TIMEOUT 120

typedef struct {
  int typeList[ALARM_TASK_TYPE_NUM];  // hardware types, ended by the first -1
  char name[ALARM_TASK_NAME_LEN];
  uint64_t interval_sec;
  void *(*init)(int hardwareType);  // the task's context, or null on failure
  int (*execute)(void *ctx);
  int (*destroy)(void *ctx);  // frees the context; accepts null
} alarm_task_item_t;

typedef struct {
  int srvType;
  const char *expIds;
  const char *newExpTypes;
} ServerExpanderInfo;

#define SERVER_EXP_INFO_NUM 64

extern const alarm_task_item_t alarm_task_table[ALARM_TASK_NUM];
extern const ServerExpanderInfo g_serverExpInfoList[SERVER_EXP_INFO_NUM];

// The step "AlarmService": starts the thread when the baseboard and the node role need it. 0 (started
// or not needed), 1 when it runs already or the thread cannot be created.
int oru_start_alarm_service();
// Clears the running flag and joins the thread. 0.
int oru_stop_alarm_service();
void *oru_alarm_service(void *arg);

// Hardware type of a baseboard type: 0 for every type but 1; for 1, 2 when the expanders are of the
// newer generation, else 1.
int GetServerHdType(int serverType);
// True when serverType stands in the row's typeList before the first -1.
bool IsServerHdTypeInTask(const alarm_task_item_t *task, int serverType);
// True when a row of g_serverExpInfoList has the baseboard type (the zero rows match type 0).
bool IsNeedStartAlarmService(int serverType);
// "norvane_agent_handle.sh IsNewExpanderType <ids> <types>": true when it answers a non-zero number.
bool IsNewExpanderType(const char *expIds, const char *newExpTypes);
// The highest common factor of the list into *factor (1 when the smallest value is 0). 0.
int calculate_highest_common_factor(const unsigned int *integer_list, size_t integer_num, unsigned int *factor);

void setAlarmThreadRunningStatus(bool running);
bool getAlarmThreadRunningStatus();
void setAlarmThreadId(pthread_t id);
pthread_t getAlarmThreadId();

// The expander id of a blade (0 or 1) and index (0..3), or -1.
int get_expander_id_by_index(int srv_node_id, int index);

// The run state of the thread: per row the last run (uptime seconds) and the context.
struct AlarmTaskRunState {
  uint64_t lastRun[ALARM_TASK_NUM];
  void *ctx[ALARM_TASK_NUM];
};

// One pass over the first n rows of table (at most ALARM_TASK_NUM) for hardwareType at uptime seconds:
// a row without context is initialised (a null result retries next pass); a row with context runs
// when its interval has passed since its last run, which starts at 0.
void OruAlarmServiceCycle(const alarm_task_item_t *table, size_t n, int hardwareType, AlarmTaskRunState *state,
                          uint64_t uptime);
// Destroys every context of the rows of hardwareType and clears them.
void OruAlarmServiceDestroy(const alarm_task_item_t *table, size_t n, int hardwareType, AlarmTaskRunState *state);
