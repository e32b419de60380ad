// The command runner of a client.
#include "cm_command_runner.h"

#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_thread.h"

static_assert(sizeof(CMC_COMMAND_RUNNER_S) == 32992, "the runner fills its pool's slot");
static_assert(sizeof(CMC_COMMAND_CTX_S) == 432, "a command fills its pool's slot");

namespace {

bool runner_null(const CMC_COMMAND_RUNNER_S *runner) {
  if (runner != nullptr) return false;
  CM_LOG(CM_LOG_ERR, "CMC: input runner is NULL, invalid param");
  return true;
}

}  // namespace

CMC_COMMAND_RUNNER_S *cmc_command_runner_malloc(void) {
  return static_cast<CMC_COMMAND_RUNNER_S *>(
      cm_mem_malloc(CM_MPOOL_cmc_command_runner_s, sizeof(CMC_COMMAND_RUNNER_S)));
}

void cmc_command_runner_free(CMC_COMMAND_RUNNER_S *runner) {
  if (runner != nullptr) cm_mem_free(CM_MPOOL_cmc_command_runner_s, runner);
}

int32 cmc_command_runner_init(CMC_COMMAND_RUNNER_S *runner, CM_BLOCKING_QUEUE_HANDLE_FN handler,
                              CM_BLOCKING_QUEUE_FREE_FN free_fn) {
  if (runner_null(runner)) return -1;
  tvax_spinlock_init(&runner->lock);
  if (cm_blocking_queue_init(&runner->runQueue, handler, free_fn) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: cm_blocking_queue_init failed");
    return -1;
  }
  runner->isRunning = 0;
  if (cm_ring_queue_init(&runner->cacheQueue) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: cm_ring_queue_init failed");
    return -1;
  }
  CM_LOG(CM_LOG_INFO, "CMC: cmc command runner init ok");
  return 0;
}

int32 cmc_command_runner_start(CMC_COMMAND_RUNNER_S *runner) {
  if (runner_null(runner)) return -1;
  if (cm_blocking_queue_start(&runner->runQueue, CM_THREAD_CREATE_WITH_DEFAULT_SIZE) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: cm_blocking_queue_start failed");
    return -1;
  }
  return 0;
}

void cmc_command_runner_stop(CMC_COMMAND_RUNNER_S *runner) {
  if (runner_null(runner)) return;
  const CM_BLOCKING_QUEUE_HANDLE_FN handler = runner->runQueue.handle_fn;
  const CM_BLOCKING_QUEUE_FREE_FN free_fn = runner->runQueue.free_fn;
  cm_blocking_queue_stop(&runner->runQueue);
  // The stopped queue is made again, stopped, so that a later hand-over is refused as on a queue that
  // never started rather than on released synchronisation objects.
  (void)cm_blocking_queue_init(&runner->runQueue, handler, free_fn);
  tvax_spinlock_lock(&runner->lock);
  runner->isRunning = 0;
  void *command = nullptr;
  while (cm_ring_queue_take(&runner->cacheQueue, &command) == 0) {
    if (command != nullptr && free_fn != nullptr) free_fn(command, runner->runQueue.ctx);
  }
  tvax_spinlock_unlock(&runner->lock);
}

int32 cmc_command_runner_run(CMC_COMMAND_RUNNER_S *runner, void *command) {
  if (runner_null(runner)) return -1;
  return cm_blocking_queue_put(&runner->runQueue, command);
}

int32 cmc_command_runner_cache(CMC_COMMAND_RUNNER_S *runner, void *command) {
  if (runner_null(runner)) return -1;
  tvax_spinlock_lock(&runner->lock);
  const int32 ret = cm_ring_queue_put(&runner->cacheQueue, command);
  tvax_spinlock_unlock(&runner->lock);
  return ret;
}

int32 cmc_command_runner_take_from_cache(CMC_COMMAND_RUNNER_S *runner, void **command) {
  if (runner_null(runner)) return -1;
  tvax_spinlock_lock(&runner->lock);
  const int32 ret = cm_ring_queue_take(&runner->cacheQueue, command);
  tvax_spinlock_unlock(&runner->lock);
  return ret;
}

int32 cmc_command_runner_is_running(CMC_COMMAND_RUNNER_S *runner) {
  if (runner_null(runner)) return 0;
  tvax_spinlock_lock(&runner->lock);
  const int32 running = runner->isRunning;
  tvax_spinlock_unlock(&runner->lock);
  return running;
}

void cmc_command_runner_set_running(CMC_COMMAND_RUNNER_S *runner) {
  if (runner == nullptr) return;
  tvax_spinlock_lock(&runner->lock);
  runner->isRunning = 1;
  tvax_spinlock_unlock(&runner->lock);
}

void cmc_command_runner_set_not_running(CMC_COMMAND_RUNNER_S *runner) {
  if (runner == nullptr) return;
  tvax_spinlock_lock(&runner->lock);
  runner->isRunning = 0;
  tvax_spinlock_unlock(&runner->lock);
}

CMC_COMMAND_CTX_S *cmc_command_ctx_malloc(void) {
  return static_cast<CMC_COMMAND_CTX_S *>(cm_mem_malloc(CM_MPOOL_cmc_command_ctx_s, sizeof(CMC_COMMAND_CTX_S)));
}

void cmc_command_ctx_free(void *command, void * /*context*/) {
  if (command != nullptr) cm_mem_free(CM_MPOOL_cmc_command_ctx_s, command);
}
