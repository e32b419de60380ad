// The agent's thread watchdog: one checker thread counts the checks since each slot's last beat and
// ends the process when a slot has gone silent for longer than its time-out.
#include "monitor/agent_watchdog.h"

#include <pthread.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "monitor/agent_exit_hook.h"
#include "utility/oru_log.h"
#include "utility/oru_log_fold.h"
#include "utility/oru_util.h"

agent_thread_hb_monitor_t agent_pthread_hb[AGENT_THREAD_NUM];
agent_pthread_check_t g_agent_pthread_t = {PTHREAD_MUTEX_INITIALIZER};
int g_agent_inner_thread_check_flag = 1;
volatile bool is_process_monitor_exited = false;

namespace {

std::atomic<nrv_u32> g_check_timeout_multiplier{AGENT_THREAD_CHECK_TIMEOUT_DEFAULT};
std::atomic<nrv_u32> g_check_period_ms{AGENT_THREAD_CHECK_PERIOD_SEC * 1000U};

bool slot_valid(nrv_u8 slot) { return slot < AGENT_THREAD_NUM; }

// Slots registered since the checker last named them (a bit each), and their threads' names; under
// the slot lock. The start registers some thirty threads: one line at the next pass names them all.
static_assert(AGENT_THREAD_NUM <= 64);
uint64_t g_unreported = 0;
char g_thread_name[AGENT_THREAD_NUM][16];

// Sleeps one check period, resuming after signals.
void sleep_period() {
  nrv_u32 ms = g_check_period_ms.load();
  struct timespec req = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  struct timespec rem;
  while (nanosleep(&req, &rem) != 0) req = rem;
}

// Ends the agent from the checker thread, the slot lock still held.
[[noreturn]] void agent_thread_hang_exit(const agent_thread_hb_monitor_t &slot) {
  ORU_LOG(ORU_LOG_ERROR, "agent thread %d:%d abnormal,%d no response.", (int)slot.pthread_id, (int)slot.os_thread_id,
          (int)slot.time_out);
  is_process_monitor_exited = true;
  agent_exit(1, true);
}

// One pass over all slots with the lock held for the whole pass.
void agent_thread_check_pass() {
  pthread_mutex_lock(&g_agent_pthread_t.lock);
  for (int i = 0; i < AGENT_THREAD_NUM; ++i) {
    agent_thread_hb_monitor_t &slot = agent_pthread_hb[i];
    if (slot.flag != 1) continue;
    if ((nrv_u32)slot.cur_times * AGENT_THREAD_CHECK_PERIOD_SEC > slot.time_out) agent_thread_hang_exit(slot);
    // The count saturates rather than wrapping back to a fresh beat.
    if (slot.cur_times < UINT16_MAX) slot.cur_times++;
    if (slot.func != nullptr) slot.func();
  }
  pthread_mutex_unlock(&g_agent_pthread_t.lock);
}

}  // namespace

int start_inner_dead_loop_thread(void) {
  memset(agent_pthread_hb, 0, sizeof(agent_pthread_hb));
  g_unreported = 0;
  if (pthread_mutex_init(&g_agent_pthread_t.lock, nullptr) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "init agent inner thread lock error.");
    return 1;
  }
  pthread_t tid;
  int rc = pthread_create(&tid, nullptr, agent_thread_dead_loop_check, nullptr);
  if (rc != 0) {
    ORU_LOG_ERRNO(rc);
    ORU_LOG(ORU_LOG_ERROR, "failed to create a inner dead loop check thread");
    return 1;
  }
  pthread_detach(tid);
  return 0;
}

int InitDeadLoopModule(void) { return start_inner_dead_loop_thread() != 0 ? 1 : 0; }

void *agent_thread_dead_loop_check(void *arg) {
  (void)arg;
  pthread_setname_np(pthread_self(), "agent_watchdog");
  ORU_LOG(ORU_LOG_INFO, "start inner thread dead loop check.");
  while (g_agent_inner_thread_check_flag != 0) {
    sleep_period();
    agent_thread_report_registrations();
    agent_thread_check_pass();
  }
  return nullptr;
}

void agent_regsiter_inner_thread(nrv_u8 slot, nrv_u32 time_out, agent_thread_hb_func func) {
  if (!slot_valid(slot)) return;
  nrv_u32 multiplier = g_check_timeout_multiplier.load();
  nrv_u32 scaled = time_out * multiplier;
  nrv_u32 floor = AGENT_THREAD_CHECK_PERIOD_SEC * multiplier;
  if (scaled < floor) scaled = floor;
  pthread_mutex_lock(&g_agent_pthread_t.lock);
  agent_thread_hb_monitor_t &s = agent_pthread_hb[slot];
  s.flag = 1;
  s.pthread_id = slot;
  s.time_out = scaled;
  s.os_thread_id = (pid_t)syscall(SYS_gettid);
  s.func = func;
  g_unreported |= uint64_t{1} << slot;
  if (pthread_getname_np(pthread_self(), g_thread_name[slot], sizeof(g_thread_name[slot])) != 0) {
    g_thread_name[slot][0] = '\0';
  }
  pthread_mutex_unlock(&g_agent_pthread_t.lock);
}

void agent_thread_report_registrations(void) {
  struct Registered {
    int slot;
    nrv_u32 time_out;
    char name[16];
  };
  Registered seen[AGENT_THREAD_NUM];
  int n = 0;
  pthread_mutex_lock(&g_agent_pthread_t.lock);
  for (int i = 0; i < AGENT_THREAD_NUM; ++i) {
    if ((g_unreported & (uint64_t{1} << i)) == 0 || agent_pthread_hb[i].flag != 1) continue;
    seen[n] = {i, agent_pthread_hb[i].time_out, {}};
    memcpy(seen[n].name, g_thread_name[i], sizeof(seen[n].name));
    ++n;
  }
  g_unreported = 0;
  pthread_mutex_unlock(&g_agent_pthread_t.lock);
  OruLogFold line = ORU_LOG_FOLD(ORU_LOG_INFO, "regsiter inner thread ,id:time_out(thread):", "");
  for (int i = 0; i < n; ++i) line.Add(" %d:%u(%s)", seen[i].slot, seen[i].time_out, seen[i].name);
}

void agent_thread_set_hb(nrv_u8 slot) {
  if (!slot_valid(slot)) return;
  pthread_mutex_lock(&g_agent_pthread_t.lock);
  agent_pthread_hb[slot].cur_times = 0;
  pthread_mutex_unlock(&g_agent_pthread_t.lock);
}

void agent_unregsiter_inner_thread(nrv_u8 slot) {
  if (!slot_valid(slot)) return;
  pthread_mutex_lock(&g_agent_pthread_t.lock);
  memset(&agent_pthread_hb[slot], 0, sizeof(agent_pthread_hb[slot]));
  pthread_mutex_unlock(&g_agent_pthread_t.lock);
}

void agent_watchdog_set_check_timeout(nrv_u32 multiplier) { g_check_timeout_multiplier.store(multiplier); }

nrv_u32 agent_watchdog_get_check_timeout(void) { return g_check_timeout_multiplier.load(); }

void agent_watchdog_TEST_set_check_period_ms(nrv_u32 period_ms) { g_check_period_ms.store(period_ms); }
