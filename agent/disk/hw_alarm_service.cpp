/*
 * Runs a fixed table of hardware alarm tasks on one background thread. Starting checks the board
 * type and node role, then creates the thread under the mutex that guards the running flag and
 * thread id. The thread derives its sleep period from the task intervals and its hardware type
 * from the board, then makes passes that create missing contexts and execute the rows that are
 * due. Stopping clears the flag and joins the thread, which destroys the contexts before it exits.
 * Those contexts live in a local of the thread function, so a restart begins with fresh ones.
 */
#include "disk/hw_alarm_service.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "disk/board_identity.h"
#include "disk/hw_alarm_glesk.h"
#include "disk/hw_alarm_tavirn.h"
#include "monitor/agent_watchdog.h"
#include "utility/agent_thread_slots.h"
#include "utility/nrv_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_timer.h"

// Hardware type 0 runs the last two rows, type 1 the first three, and type 2 all but "phy". The -1
// is needed because the rest of typeList is zero-filled and would otherwise match type 0.
const alarm_task_item_t alarm_task_table[ALARM_TASK_NUM] = {
    {{1, 2, -1}, "bmc", 60, oru_4861_alarm_bmc_init, oru_4861_alarm_bmc_execute, oru_4861_alarm_bmc_destroy},
    {{1, 2, -1}, "expander temperature", 60, oru_4861_alarm_expander_init, oru_4861_alarm_expander_execute,
     oru_4861_alarm_expander_destroy},
    {{1, -1}, "phy", 60, oru_4861_alarm_phy_init, oru_4861_alarm_phy_execute, oru_4861_alarm_phy_destroy},
    {{0, 2, -1}, "expander present", 15, OruAlarmExpanderInit, OruAlarmExpanderExecute, OruAlarmExpanderDestroy},
    {{0, 2, -1}, "new phy", 60, OruAlarmPhyInit, OruAlarmPhyExecute, OruAlarmPhyDestroy},
};

// Rows 2 to 63 are zero: baseboard type 0 without texts, and they take part in every search.
const ServerExpanderInfo g_serverExpInfoList[SERVER_EXP_INFO_NUM] = {
    {BASEBOARD_TAVIRN_4861, "00@01@02@03@04@05@06@07", "07"},
    {BASEBOARD_GLESK_38240_FAILOVER, "00@01", "13"},
};

namespace {

// Row is the node, column the index: node 1, index 2 gives 5. The two rows share no id and
// together cover 0 to 7.
constexpr int kNodeExpMapList[2][4] = {{1, 3, 4, 6}, {0, 2, 5, 7}};
constexpr int kExpanderTypeTimeout = 60;
constexpr size_t kExpanderTypeCmdLen = 512;

// Not recursive: the four accessors below lock it themselves, so a caller must not hold it
// already.
std::mutex g_serviceCtlMutex;
bool g_AlarmRunning = false;       // guarded by g_serviceCtlMutex
pthread_t g_alarmThreadId = 0;     // guarded by g_serviceCtlMutex

}  // namespace

void setAlarmThreadRunningStatus(bool running) {
  std::lock_guard<std::mutex> lock(g_serviceCtlMutex);
  g_AlarmRunning = running;
}

bool getAlarmThreadRunningStatus() {
  std::lock_guard<std::mutex> lock(g_serviceCtlMutex);
  return g_AlarmRunning;
}

void setAlarmThreadId(pthread_t id) {
  std::lock_guard<std::mutex> lock(g_serviceCtlMutex);
  g_alarmThreadId = id;
}

pthread_t getAlarmThreadId() {
  std::lock_guard<std::mutex> lock(g_serviceCtlMutex);
  return g_alarmThreadId;
}

// Counts down from the smallest value, so the first number that divides the whole list is the
// highest. For 60, 60, 60, 15, 60 it starts at 15, which already divides them all. A null or empty
// input also answers 0 but leaves *factor unwritten, so callers should preset it.
int calculate_highest_common_factor(const unsigned int *integer_list, size_t integer_num, unsigned int *factor) {
  if (integer_list == nullptr || factor == nullptr || integer_num == 0) return 0;
  unsigned int smallest = integer_list[0];
  for (size_t i = 1; i < integer_num; ++i) smallest = integer_list[i] < smallest ? integer_list[i] : smallest;
  *factor = 1;
  for (unsigned int f = smallest; f >= 1; --f) {
    bool divides = true;
    for (size_t i = 0; i < integer_num && divides; ++i) divides = integer_list[i] % f == 0;
    if (divides) {
      *factor = f;
      break;
    }
  }
  return 0;
}

bool IsNewExpanderType(const char *expIds, const char *newExpTypes) {
  if (expIds == nullptr || newExpTypes == nullptr) return false;
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return false;
  std::string cmd = std::string(dir) + "norvane_agent_handle.sh IsNewExpanderType " + OruShellQuote(expIds) + " " +
                    OruShellQuote(newExpTypes);
  // A command of 512 characters or more is refused instead of being cut short.
  if (cmd.size() >= kExpanderTypeCmdLen) return false;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kExpanderTypeTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "IsNewExpanderType failed, command=%s", cmd.c_str());
    return false;
  }
  // An answer that does not start with a number parses as 0 and so counts as not new.
  bool is_new = strtol(rsp.value, nullptr, 10) != 0;
  ORU_LOG(ORU_LOG_INFO, "expander ids(%s) is %s new type(%s)", expIds, is_new ? "in" : "not in", newExpTypes);
  return is_new;
}

int GetServerHdType(int serverType) {
  if (serverType != BASEBOARD_TAVIRN_4861) return ALL_SERVER_EXP_COMMON;
  for (const ServerExpanderInfo &row : g_serverExpInfoList) {
    if (row.srvType != serverType) continue;
    // A failed script run also yields false, so the board is then treated as the older generation.
    return IsNewExpanderType(row.expIds, row.newExpTypes) ? TAVIRN_4861_EXP_5307_AND_AFTER
                                                          : TAVIRN_4861_EXP_BEFOR_5307;
  }
  return ALL_SERVER_EXP_COMMON;
}

bool IsServerHdTypeInTask(const alarm_task_item_t *task, int serverType) {
  if (task == nullptr) return false;
  for (int t : task->typeList) {
    // Tested before the match, so a serverType of -1 is never found.
    if (t == -1) return false;
    if (t == serverType) return true;
  }
  return false;
}

bool IsNeedStartAlarmService(int serverType) {
  for (const ServerExpanderInfo &row : g_serverExpInfoList) {
    if (row.srvType == serverType) return true;
  }
  return false;
}

int get_expander_id_by_index(int srv_node_id, int index) {
  if (srv_node_id < 0 || srv_node_id > 1) {
    ORU_LOG(ORU_LOG_ERROR, "invalid server node id %d", srv_node_id);
    return -1;
  }
  if (index < 0 || index > 3) {
    ORU_LOG(ORU_LOG_ERROR, "invalid index %d", index);
    return -1;
  }
  return kNodeExpMapList[srv_node_id][index];
}

void OruAlarmServiceCycle(const alarm_task_item_t *table, size_t n, int hardwareType, AlarmTaskRunState *state,
                          uint64_t uptime) {
  if (table == nullptr || state == nullptr) return;
  // The arrays in state hold ALARM_TASK_NUM entries, so a longer table must be cut to that.
  if (n > ALARM_TASK_NUM) n = ALARM_TASK_NUM;
  for (size_t i = 0; i < n; ++i) {
    const alarm_task_item_t &task = table[i];
    if (!IsServerHdTypeInTask(&task, hardwareType)) continue;
    if (state->ctx[i] == nullptr && task.init != nullptr) state->ctx[i] = task.init(hardwareType);
    if (state->ctx[i] == nullptr || task.execute == nullptr) continue;
    // With an interval of 60 and a last run at 1000, the row is due in the first pass at 1060 or
    // later. As lastRun starts at 0, a new row runs at once unless uptime is still below its
    // interval.
    if (uptime >= state->lastRun[i] + task.interval_sec) {
      // Set before the call and whatever its result, so a failing task waits a full interval too,
      // and missed runs are not made up.
      state->lastRun[i] = uptime;
      (void)task.execute(state->ctx[i]);
    }
  }
}

// Rows whose init never succeeded are passed too, which is why destroy has to accept null.
void OruAlarmServiceDestroy(const alarm_task_item_t *table, size_t n, int hardwareType, AlarmTaskRunState *state) {
  if (table == nullptr || state == nullptr) return;
  if (n > ALARM_TASK_NUM) n = ALARM_TASK_NUM;
  for (size_t i = 0; i < n; ++i) {
    if (!IsServerHdTypeInTask(&table[i], hardwareType) || table[i].destroy == nullptr) continue;
    (void)table[i].destroy(state->ctx[i]);
    state->ctx[i] = nullptr;
  }
}

void *oru_alarm_service(void *) {
  pthread_setname_np(pthread_self(), "alarm_service");
  unsigned int intervals[ALARM_TASK_NUM];
  for (size_t i = 0; i < ALARM_TASK_NUM; ++i) intervals[i] = static_cast<unsigned int>(alarm_task_table[i].interval_sec);
  unsigned int period = 1;
  (void)calculate_highest_common_factor(intervals, ALARM_TASK_NUM, &period);
  ORU_LOG(ORU_LOG_INFO, "starting alarm service, sleep time = %u seconds", period);

  AlarmTaskRunState state{};
  agent_regsiter_inner_thread(AGENT_ALARM_SERVICE_T, ALARM_SERVICE_TIMEOUT, nullptr);
  int board = GetCtrlBoardType();
  int hardwareType = GetServerHdType(board);
  ORU_LOG(ORU_LOG_INFO, "server hardware type is %d by server type (%d)", hardwareType, board);

  while (getAlarmThreadRunningStatus()) {
    // Set once per pass, so the gap between two heartbeats spans all due tasks plus the sleep.
    agent_thread_set_hb(AGENT_ALARM_SERVICE_T);
    nrv_u64 uptime = 0;
    (void)agent_get_sys_uptime_seconds(&uptime);
    OruAlarmServiceCycle(alarm_task_table, ALARM_TASK_NUM, hardwareType, &state, uptime);
    // The period is slept a second at a time, so that a stop does not wait out a whole period.
    for (unsigned int s = 0; s < period && getAlarmThreadRunningStatus(); ++s) nrv_wait_sleep_ms(1000);
  }
  OruAlarmServiceDestroy(alarm_task_table, ALARM_TASK_NUM, hardwareType, &state);
  agent_unregsiter_inner_thread(AGENT_ALARM_SERVICE_T);
  ORU_LOG(ORU_LOG_INFO, "existing alarm service");
  return nullptr;
}

int oru_start_alarm_service() {
  int board = GetCtrlBoardType();
  if (!IsNeedStartAlarmService(board)) {
    ORU_LOG(ORU_LOG_INFO, "unsupported server baseboard type %d, unnecessary to start alarm service.", board);
    return 0;
  }
  if (g_agent_sys_val.is_storage_ostrin == 0 || !g_nodeRoleIsStorage) {
    ORU_LOG(ORU_LOG_INFO, "node role is not storage, unnecessary to start alarm service.");
    return 0;
  }
  // Held until the id is stored: the new thread's first flag check waits on this mutex, and a
  // second start cannot slip in between.
  std::unique_lock<std::mutex> lock(g_serviceCtlMutex);
  // The id is tested as well because during a stop the flag is already false while the old thread
  // may still be running.
  if (g_AlarmRunning || g_alarmThreadId != 0) {
    lock.unlock();
    ORU_LOG(ORU_LOG_ERROR, "alarm service is running, cannot start it again");
    return 1;
  }
  // Must precede the creation, since the thread leaves its loop as soon as it reads false.
  g_AlarmRunning = true;
  pthread_t tid = 0;
  int rc = pthread_create(&tid, nullptr, oru_alarm_service, nullptr);
  if (rc != 0) {
    // Rolled back so that a later start is not refused.
    g_AlarmRunning = false;
    lock.unlock();
    ORU_LOG(ORU_LOG_ERROR, "create alarm service thread failed %d: %s", rc, strerror(rc));
    return 1;
  }
  g_alarmThreadId = tid;
  lock.unlock();
  ORU_LOG(ORU_LOG_INFO, "create alarm service thread success.");
  return 0;
}

int oru_stop_alarm_service() {
  std::unique_lock<std::mutex> lock(g_serviceCtlMutex);
  if (g_alarmThreadId != 0 && g_AlarmRunning) {
    g_AlarmRunning = false;
    pthread_t tid = g_alarmThreadId;
    // The thread takes this mutex to read the flag, so joining with it held would deadlock.
    lock.unlock();
    ORU_LOG(ORU_LOG_INFO, "alarm service is running, stop it");
    (void)pthread_join(tid, nullptr);
    // Cleared only after the join, so a start is refused until the old thread has ended.
    setAlarmThreadId(0);
    ORU_LOG(ORU_LOG_INFO, "stop alarm service success");
    return 0;
  }
  lock.unlock();
  ORU_LOG(ORU_LOG_WARN, "the alarm service is not running, unnecessary to stop it");
  return 0;
}
