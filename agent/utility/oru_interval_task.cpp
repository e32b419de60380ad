#include "utility/oru_interval_task.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "safemem.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_log_fold.h"
#include "utility/oru_shell.h"
#include "utility/oru_timer.h"
#include "utility/oru_util.h"

intervaltasks g_interval_tasks = {{&g_interval_tasks.interval_head, &g_interval_tasks.interval_head}, 1};
nrv_u32 g_interval_task_timer_id = 0;

namespace {

bool g_interval_timer_running = false;
// Seconds the armed timer spans: the counter moves by this much when it fires (1 for a direct call).
nrv_u64 g_interval_step = 1;
// Guards the timer's id and the running flag between the timer thread's re-arm and a reset.
std::mutex g_interval_timer_mutex;
// The longest single wait: the next due round may lie years ahead, the timer's length is 32-bit ms.
constexpr nrv_u64 kLongestWaitS = 24 * 3600;

void free_tasks(list_head_t *head) {
  list_head_t *pos = nullptr;
  list_head_t *next = nullptr;
  list_for_each_safe(pos, next, head) {
    list_del_node(pos);
    UVO_MEM_FREE(list_entry(pos, interval_task, brother));
  }
}

void interval_timer_round(const void *arg);

// Arms the one-shot timer for the next round after counter value from that has a task due. False when
// it could not be made.
bool arm_next_round(nrv_u64 from) {
  nrv_u64 step = interval_next_due(&g_interval_tasks.interval_head, from);
  if (step == 0) return true;  // nothing to run: no timer wakes the thread
  if (step > kLongestWaitS) step = kLongestWaitS;
  g_interval_step = step;
  return agent_nrv_timer_create(interval_timer_round, static_cast<nrv_u32>(step * 1000), NRV_TIMER_MODE_ONE_SHOT,
                                &g_interval_task_timer_id) == 0;
}

// The thread sleeps from round to round that runs something instead of waking each second to count:
// the counter moves by the seconds slept, and the next one-shot is armed before the scripts run, so
// their time does not shift the schedule.
void interval_timer_round(const void *arg) {
  {
    std::lock_guard<std::mutex> lock(g_interval_timer_mutex);
    const nrv_u64 now = g_interval_tasks.time + g_interval_step;
    g_interval_tasks.time = now - 1;  // the round's own second is counted by interval_call_back
    g_interval_step = 1;
    if (g_interval_timer_running && !arm_next_round(now)) {
      g_interval_timer_running = false;
      ORU_LOG(ORU_LOG_ERROR, "failed to create a interval task timer,");
    }
  }
  interval_call_back(arg);
}

}  // namespace

int parser_single_task(const char *line, list_head_t *head) {
  if (line == nullptr || head == nullptr) return DA_FAIL;
  // The interval: a decimal number after leading blanks, ending at the first non-digit.
  const char *p = line;
  while (*p == ' ' || *p == '\t') ++p;
  nrv_u64 interval = 0;
  bool too_big = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (too_big) continue;
    interval = interval * 10 + static_cast<nrv_u64>(*p - '0');
    too_big = interval > 0xFFFFFFFFULL;
  }
  const char *at = strchr(line, '@');
  if (at == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "dont find @ cha(%s)", line);
    return DA_FAIL;
  }
  if (at[1] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "script path is invalid(%s)", line);
    return DA_FAIL;
  }
  // The schedule divides its counter by the interval: 0 (or none) could never run, and a number past
  // 32 bits would silently become another period.
  if (interval == 0 || too_big) {
    ORU_LOG(ORU_LOG_ERROR, "interval time is invalid(%s)", line);
    return DA_FAIL;
  }
  auto *task = static_cast<interval_task *>(ORU_ZMALLOC(sizeof(interval_task)));
  if (task == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc fail");
    return DA_FAIL;
  }
  task->interval_time = static_cast<nrv_u32>(interval);
  // Cut to 255 characters, as the command field holds.
  size_t n = strnlen(at + 1, sizeof(task->path) - 1);
  memcpy(task->path, at + 1, n);
  task->path[n] = '\0';
  list_add_tail(&task->brother, head);
  return DA_OK;
}

void print_all_interval_task_info(list_head_t *head) {
  if (head == nullptr || list_is_empty(head)) {
    ORU_LOG(ORU_LOG_ERROR, "no have interval task ");
    return;
  }
  // The tasks in one line, not a line each.
  OruLogFold tasks = ORU_LOG_FOLD(ORU_LOG_INFO, "", "; ");
  list_head_t *pos = nullptr;
  list_for_each(pos, head) {
    const interval_task *task = list_entry(pos, interval_task, brother);
    tasks.Add("interval task:interval=%d,exec path=%s", static_cast<int>(task->interval_time), task->path);
  }
}

void call_shell(const char *cmd) {
  shell_rsp rsp;
  rsp.status = 0;
  rsp.value[0] = '\0';
  shell_operate_without_return(cmd, &rsp, INTERVAL_TASK_SHELL_TIMEOUT);
  if (rsp.status != 0) ORU_LOG(ORU_LOG_ERROR, "exec shell (%s) fail", cmd);
}

void exec_task(list_head_t *head, nrv_u64 time) {
  list_head_t *pos = nullptr;
  list_for_each(pos, head) {
    const interval_task *task = list_entry(pos, interval_task, brother);
    if (task->interval_time != 0 && time % task->interval_time == 0) call_shell(task->path);
  }
}

nrv_u64 interval_next_due(list_head_t *head, nrv_u64 time) {
  nrv_u64 next = 0;
  list_head_t *pos = nullptr;
  list_for_each(pos, head) {
    const interval_task *task = list_entry(pos, interval_task, brother);
    if (task->interval_time == 0) continue;
    nrv_u64 wait = task->interval_time - time % task->interval_time;
    if (next == 0 || wait < next) next = wait;
  }
  return next;
}

void interval_call_back(const void *arg) {
  (void)arg;
  ++g_interval_tasks.time;
  exec_task(&g_interval_tasks.interval_head, g_interval_tasks.time);
}

int InitUvoIntervalTask(void) {
  list_init_head(&g_interval_tasks.interval_head);
  g_interval_tasks.time = 1;
  char path[256];
  if (snprintf_s(path, sizeof(path), sizeof(path) - 1, "%s/conf/intervaltask", g_uvi_agent_dir) < 0) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s error");
    return DA_FAIL;
  }
  FILE *fp = fopen(path, "re");
  if (fp == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "config file is not exist(%s)", path);
    return DA_OK;
  }
  char line[INTERVAL_TASK_LINE_LEN];
  while (fgets(line, sizeof(line), fp) != nullptr) {
    line[strcspn(line, "\r\n")] = '\0';
    if (parser_single_task(line, &g_interval_tasks.interval_head) != DA_OK) {
      ORU_LOG(ORU_LOG_ERROR, "parser_single_task(%s)fail", line);
    }
  }
  (void)fclose(fp);
  print_all_interval_task_info(&g_interval_tasks.interval_head);
  std::lock_guard<std::mutex> lock(g_interval_timer_mutex);
  if (!arm_next_round(g_interval_tasks.time)) {
    ORU_LOG(ORU_LOG_ERROR, "failed to create a interval task timer,");
    return DA_FAIL;
  }
  g_interval_timer_running = true;
  return DA_OK;
}

void TEST_interval_task_reset(void) {
  std::lock_guard<std::mutex> lock(g_interval_timer_mutex);
  if (g_interval_timer_running) {
    (void)agent_nrv_timer_delete(g_interval_task_timer_id);
    g_interval_timer_running = false;
  }
  g_interval_step = 1;
  g_interval_task_timer_id = 0;
  free_tasks(&g_interval_tasks.interval_head);
  list_init_head(&g_interval_tasks.interval_head);
  g_interval_tasks.time = 1;
}
