// The client's schedule threads and heartbeat defaults.
#include "cm_client_schedule.h"

#include <sys/prctl.h>

#include <atomic>

#include "cm_local_service_group.h"
#include "cm_server_info.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_thread.h"
#include "common/cm_timer.h"
#include "tvax_thread.h"
#include "tvax_time.h"

using namespace torvo::cm::client;

namespace {

constexpr uint64 kCheckHbPeriodUs = 50000;
constexpr uint64 kSendHbPeriodUs = 50000;
constexpr uint64 kQueryPtViewPeriodUs = 500000;
// Compared with the distance between two pass starts, in microseconds like the periods. At 1 s it
// is twice the longest period, so ordinary sleeps stay below it.
constexpr uint64 kSleepTooLongUs = 1000000;

// The run flag and the handle of every thread made, so that finit can join them all.
struct cm_client_schedule_global_s {
  // 1 while the loops may run. The release store in finit pairs with the acquire load in
  // schedule_loop.
  std::atomic<u32> start_flag{0};
  tvax_pthread_t check_tid{};
  // True only after a creation that returned 0, which tells finit that the handle beside it can be
  // joined.
  bool check_started = false;
  tvax_pthread_t send_tid{};
  bool send_started = false;
  tvax_pthread_t query_tid{};
  bool query_started = false;
};

cm_client_schedule_global_s g_cm_client_schedule_global;

// Returns a snapshot whose shared pointers keep each service alive for the whole pass. When memory
// runs out the list is empty, so a thread's pass does nothing and the next period tries again.
torvo::vector<std::shared_ptr<local_service>> all_local_services() {
  torvo::vector<std::shared_ptr<local_service>> out;
  try {
    cm_server_info_manager::get_instance()->get_all_local_service(&out);
  } catch (const std::bad_alloc &) {
    out.clear();
  }
  return out;
}

// The loop all schedule threads share: work, then sleep for the period, while the flag is set.
template <typename Work>
void schedule_loop(const char *name, uint64 period_us, Work work) {
  (void)prctl(PR_SET_NAME, name, 0, 0, 0);
  uint64 lastStartTime = cm_get_cur_time();
  uint64 lastEndTime = lastStartTime;
  while (g_cm_client_schedule_global.start_flag.load(std::memory_order_acquire) == 1) {
    const uint64 now = cm_get_cur_time();
    // Measured from start to start, so it covers the previous run as well as the sleep. A pass
    // that started at 0, ended at 300000 and is followed by one at 1350000 logs a real sleep of
    // 1350000 us and a run of 300000 us.
    if (now - lastStartTime > kSleepTooLongUs) {
      CM_LOG(CM_LOG_WARN, "sleep too long, real sleep %lu us, run %lu us, current_time %lu.", now - lastStartTime,
             lastEndTime - lastStartTime, now);
    }
    lastStartTime = now;
    work();
    lastEndTime = cm_get_cur_time();
    // The sleep comes on top of the work: a 10 ms pass with a 50 ms period repeats about every 60
    // ms. A cleared flag is noticed only after this sleep.
    tvax_usleep(period_us);
  }
}

}  // namespace

void cm_client_instance_check_hb_timeout(const std::shared_ptr<local_service> &pClient_instance) {
  // The time-out counts only in a valid heartbeat state. It must be exceeded: with 5000000 us, an
  // age of 5000000 keeps the session and 5000001 ends it.
  if (pClient_instance == nullptr || pClient_instance->is_hb_fsm_state_valid() != 1 ||
      !pClient_instance->is_hb_timeout()) {
    return;
  }
  CM_BIG_LOCK();
  (void)fsmSendEvent(pClient_instance->get_hb_inst(), FSM_EVENT_CM_CLIENT_HB_TIMEOUT, nullptr);
  CM_BIG_UNLOCK();
  // UINT64_MAX marks the absence of a session. It is set here directly, without waiting for the
  // machine to handle the event.
  pClient_instance->communicate_info.SetSessionId(UINT64_MAX);
  CM_LOG(CM_LOG_INFO, "Set session to invalid value");
}

void cm_client_check_all_hb(void) {
  for (const std::shared_ptr<local_service> &ls : all_local_services()) cm_client_instance_check_hb_timeout(ls);
}

s32 CmClientCheckHb(void *) {
  CM_LOG(CM_LOG_INFO, "thread %s running, set highest prio.", "cmckhb");
  (void)tvax_thrd_setprio(0);
  schedule_loop("cmckhb", kCheckHbPeriodUs, [] { cm_client_check_all_hb(); });
  return 0;
}

void cm_client_send_all_hb(void) {
  const torvo::vector<std::shared_ptr<local_service>> services = all_local_services();
  // One reading serves the whole pass, so every service judges its interval against the same time.
  const uint64 now = cm_get_cur_time();
  for (const std::shared_ptr<local_service> &ls : services) {
    if (ls != nullptr) ls->send_hb_request(now, false);
  }
}

s32 CmClientSendHb(void *) {
  CM_LOG(CM_LOG_INFO, "thread %s running, set highest prio.", "cmSendHb");
  (void)tvax_thrd_setprio(0);
  // No big lock: heartbeats keep flowing while machine actions or handlers hold it.
  schedule_loop("cmSendHb", kSendHbPeriodUs, [] {
    cm_schedStat(CM_SCHED_STAT_CLIENT_HB_SEND);
    cm_client_send_all_hb();
  });
  return 0;
}

void cm_server_query_ptview(const std::shared_ptr<cm_server_info> &cms) {
  if (cms == nullptr) return;
  torvo::vector<std::shared_ptr<local_service_group>> groups;
  try {
    cms->get_all_local_service_group(&groups);
  } catch (const std::bad_alloc &) {
    return;
  }
  for (const std::shared_ptr<local_service_group> &group : groups) {
    // The query belongs to the server entry, not to the group, so the first group in need settles
    // it and one pass starts at most one query per entry.
    if (group != nullptr && group->is_need_query_ptview() == 1) {
      cms->query_ptview();
      return;
    }
  }
}

void cm_client_query_ptview(void) {
  torvo::vector<std::shared_ptr<cm_server_info>> all;
  try {
    cm_server_info_manager::get_instance()->get_all_cm_server_info(&all);
  } catch (const std::bad_alloc &) {
    return;
  }
  for (const std::shared_ptr<cm_server_info> &cms : all) cm_server_query_ptview(cms);
}

void cm_client_check_subscribe_expired(void) {
  for (const std::shared_ptr<local_service> &ls : all_local_services()) {
    if (ls != nullptr) ls->check_sub_topic_expired();
  }
}

s32 CmClientQueryPtView(void *) {
  schedule_loop("cmQueryPt", kQueryPtViewPeriodUs, [] {
    // Held once across both steps, which do not take the lock themselves.
    CM_BIG_LOCK();
    cm_client_query_ptview();
    cm_client_check_subscribe_expired();
    CM_BIG_UNLOCK();
  });
  return 0;
}

s32 cm_client_schedule_init(void) {
  cm_client_schedule_global_s &g = g_cm_client_schedule_global;
  // The flag goes up before any thread exists, because a loop that found it at 0 would end at
  // once. A repeated call finds 1 and creates nothing.
  if (g.start_flag.exchange(1) == 1) return 0;
  const s32 ret = cm_pthreadCreate(&g.check_tid, CmClientCheckHb, nullptr, CM_THREAD_CREATE_WITH_DEFAULT_SIZE);
  g.check_started = ret == 0;
  // The flag stays 1 after a failure, so finit has to run before another init can create threads.
  if (ret != 0) return ret;
  const s32 qret = cm_pthreadCreate(&g.query_tid, CmClientQueryPtView, nullptr, CM_THREAD_CREATE_WITH_DEFAULT_SIZE);
  g.query_started = qret == 0;
  if (qret != 0) return qret;
  const s32 sret = cm_pthreadCreate(&g.send_tid, CmClientSendHb, nullptr, CM_THREAD_CREATE_SCHED_RR);
  g.send_started = sret == 0;
  return sret;
}

void cm_client_schedule_finit(void) {
  cm_client_schedule_global_s &g = g_cm_client_schedule_global;
  // Cleared before the joins, which would otherwise never return. The caller must not hold the big
  // lock: a thread waiting for it could not finish its pass.
  g.start_flag.store(0, std::memory_order_release);
  if (g.check_started) {
    (void)tvax_thrd_join(g.check_tid, nullptr);
    // Reset so that a second finit does not join the same handle again.
    g.check_started = false;
  }
  if (g.query_started) {
    (void)tvax_thrd_join(g.query_tid, nullptr);
    g.query_started = false;
  }
  if (g.send_started) {
    (void)tvax_thrd_join(g.send_tid, nullptr);
    g.send_started = false;
  }
}

void cm_client_set_hb_timeout(uint32_t hbTimeOut) {
  CM_BIG_LOCK();
  const u64 old = cm_client_get_hb_timeout();
  // Seconds to microseconds in 64 bits: 3 becomes 3000000, while 4295 s would already overflow 32
  // bits.
  const u64 now = static_cast<u64>(hbTimeOut) * 1000000ull;
  // The default and the services' copies change under one hold of the lock, so two concurrent
  // setters cannot mix their values.
  cm_client_store_hb_timeout(now);
  for (const std::shared_ptr<local_service> &ls : all_local_services()) ls->communicate_info.SetClientHbTimeout(now);
  CM_BIG_UNLOCK();
  CM_LOG(CM_LOG_INFO, "CMC: set hb_timeout success, old HB=%lu, new HB=%lu", old, now);
}

void cm_client_set_hb_internal(uint64_t hb_interval) {
  CM_BIG_LOCK();
  const u64 old = cm_client_get_hb_interval();
  // Milliseconds to microseconds: 200 becomes 200000.
  const u64 now = hb_interval * 1000ull;
  cm_client_store_hb_interval(now);
  for (const std::shared_ptr<local_service> &ls : all_local_services()) ls->communicate_info.SetClientHbInterval(now);
  CM_BIG_UNLOCK();
  CM_LOG(CM_LOG_INFO, "CMC: set hb_interval success, old HB=%lu, new HB=%lu", old, now);
}
