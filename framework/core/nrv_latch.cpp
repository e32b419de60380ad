// The process-wide count-down latch of the task module.
#include <errno.h>
#include <time.h>

#include <atomic>

#include "core/nrv_task.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_assert.h"

namespace nrv_frm {

namespace {

typedef struct nrv_count_down_latch_s {
  std::atomic<nrv_int> count;  // sequentially consistent operations only
  pthread_mutex_t mutex;
  pthread_cond_t cond;  // monotonic clock: the waits compute their deadlines on it
} nrv_count_down_latch_t;

nrv_count_down_latch_t s_task_running_count_single = {{0}, PTHREAD_MUTEX_INITIALIZER, {}};
pthread_once_t s_latch_cond_once = PTHREAD_ONCE_INIT;
int s_latch_cond_rc = 0;

// The latch is used from its zeroed state, without nrv_init_count_down_latch: its condition is set up
// on the monotonic clock before the first use, whoever comes first.
void latch_cond_init() {
  pthread_condattr_t attr;
  s_latch_cond_rc = pthread_condattr_init(&attr);
  if (s_latch_cond_rc != 0) return;
  s_latch_cond_rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (s_latch_cond_rc == 0) s_latch_cond_rc = pthread_cond_init(&s_task_running_count_single.cond, &attr);
  pthread_condattr_destroy(&attr);
}

int latch_ready() {
  pthread_once(&s_latch_cond_once, latch_cond_init);
  return s_latch_cond_rc;
}

}  // namespace

nrv_int nrv_init_count_down_latch(void) {
  const int rc = latch_ready();
  if (rc != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "initialize count down latch cond failed(%d)", rc);
    return -1;
  }
  s_task_running_count_single.count.exchange(0);
  return 0;
}

nrv_int nrv_increase_count_down_latch(void) { return ++s_task_running_count_single.count; }

nrv_int nrv_decrease_count_down_latch(void) {
  const nrv_int count = --s_task_running_count_single.count;
  if (count <= 0 && latch_ready() == 0) {
    NRV_MUTEX_LOCK(&s_task_running_count_single.mutex);
    pthread_cond_broadcast(&s_task_running_count_single.cond);
    NRV_MUTEX_UNLOCK(&s_task_running_count_single.mutex);
  }
  return count;
}

void nrv_count_down_latch_wait(void) {
  const int ready = latch_ready();
  if (ready != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "count down latch wait failed(%d)", ready);
    return;
  }
  int rc = 0;
  NRV_MUTEX_LOCK(&s_task_running_count_single.mutex);
  while (s_task_running_count_single.count.load() > 0) {
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    rc = pthread_cond_timedwait(&s_task_running_count_single.cond, &s_task_running_count_single.mutex, &deadline);
    if (rc != 0 && rc != ETIMEDOUT) break;
    rc = 0;
  }
  NRV_MUTEX_UNLOCK(&s_task_running_count_single.mutex);
  if (rc != 0) NRV_FRM_LOG(NRV_FRM_ERROR, "count down latch wait failed(%d)", rc);
}

}  // namespace nrv_frm
