// The start-up request to the management service to push the monitor configuration again (0x3006).
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "config/oru_sys_val.h"
#include "core/agent_manage_link.h"
#include "report/perf_mon_cfg.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

// Fixed size of the request body. The text is cut to 63 characters at most, so the last byte stays
// zero.
constexpr uint32_t kPerfMonSyncBody = 64;  // the node's management IP, NUL-padded

std::mutex g_perf_mon_sync_lock;
// Holds a joinable thread only while g_perf_mon_sync_set is true. Both are read and written under
// g_perf_mon_sync_lock.
pthread_t g_perf_mon_sync_thread;
bool g_perf_mon_sync_set = false;

void *SyncPerfMonitorCfgService(void *) {
  ORU_LOG(ORU_LOG_INFO, "Starting service sync perf monitor cfg server thread....");
  (void)SyncPerfMonitorCfgAttempts();
  return nullptr;
}

}  // namespace

int NotifySyncPerfMonitorCfg() {
  // calloc supplies the NUL padding: a 9-character address leaves 55 zero bytes behind it.
  auto *body = static_cast<uint8_t *>(calloc(1, kPerfMonSyncBody));
  if (body == nullptr) {
    ORU_LOG_ERRNO(errno);
    ORU_LOG(ORU_LOG_ERROR, "agent request malloc failed");
    return 1;
  }
  static_assert(sizeof g_agent_sys_val.node_manager_ip <= kPerfMonSyncBody);
  memcpy(body, g_agent_sys_val.node_manager_ip, strnlen(g_agent_sys_val.node_manager_ip, kPerfMonSyncBody - 1));
  norvane_agent_req_hdr req{static_cast<int32_t>(PERF_MON_SYNC_REQ), kPerfMonSyncBody, 0, body};
  norvane_agent_rsp_hdr rsp{};
  int ret = send_req_to_manage(&req, &rsp);
  // A failed send takes precedence. The peer's status counts only when the send itself returned 0.
  int result = ret != 0 ? ret : rsp.status;
  if (result != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send request(type 0x%x) to manage fail(result %d, status %d).", PERF_MON_SYNC_REQ, ret,
            rsp.status);
  }
  free(body);
  // rsp starts zeroed, so when no value was set this frees a null pointer, which does nothing.
  free(rsp.value);
  return result;
}

// Returns 0 at the first success, otherwise the code of the last attempt. It blocks its caller
// through the waits, which is why it runs on its own thread.
int SyncPerfMonitorCfgAttempts() {
  int rc = 0;
  for (int attempt = 0; attempt < PERF_MON_SYNC_ATTEMPTS; ++attempt) {
    rc = NotifySyncPerfMonitorCfg();
    if (rc == 0) {
      ORU_LOG(ORU_LOG_INFO, "notify sync perf monitor configuration successful.");
      return 0;
    }
    ORU_LOG(ORU_LOG_ERROR, "notify sync perf monitor configuration failed(%d), retry times(%d).", rc, attempt);
    // No wait follows the last attempt: with three attempts there would be two waits.
    if (attempt + 1 < PERF_MON_SYNC_ATTEMPTS) nrv_schedule_sleep_ms(PERF_MON_SYNC_WAIT_MS);
  }
  return rc;
}

int StartSyncPerfMonitorCfgService() {
  // Held across the join as well. The thread does not take this lock, so the join can finish.
  std::lock_guard<std::mutex> g(g_perf_mon_sync_lock);
  if (g_perf_mon_sync_set) {
    pthread_join(g_perf_mon_sync_thread, nullptr);  // a step run again (tests): the last run has ended
    g_perf_mon_sync_set = false;
  }
  int err = pthread_create(&g_perf_mon_sync_thread, nullptr, SyncPerfMonitorCfgService, nullptr);
  if (err != 0) {
    // pthread_create returns its error code and does not set errno, so err is what gets logged.
    ORU_LOG_ERRNO(err);
    ORU_LOG(ORU_LOG_ERROR, "failed to create service sync perf monitor configuration monitor thread");
    return 1;
  }
  pthread_setname_np(g_perf_mon_sync_thread, "perf_mon_sync");
  // Set only once the thread exists, so no join is made on a handle that was not filled.
  g_perf_mon_sync_set = true;
  return 0;
}

void perf_mon_sync_TEST_join() {
  std::lock_guard<std::mutex> g(g_perf_mon_sync_lock);
  if (!g_perf_mon_sync_set) return;
  pthread_join(g_perf_mon_sync_thread, nullptr);
  // Cleared because a thread may be joined only once. A second call then returns at once.
  g_perf_mon_sync_set = false;
}
