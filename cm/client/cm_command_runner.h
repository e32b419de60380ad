// The command runner of a client with a command handler: its role-change commands run one at a time,
// in arrival order, on the runner's own thread "CM_BLOCKING_QUEUE". A command handed over runs; one
// that arrives meanwhile is parked (at most 2048) until the client has handled the running command's
// result. The check of the running flag and the hand-over or parking that follows stay consistent
// because both run in message handlers under the big lock.
#pragma once

#include "cm_client_types.h"
#include "common/cm_queue.h"
#include "msg/cm_msg_head.h"
#include "tvax_sync.h"

typedef struct tagCMC_COMMAND_RUNNER_S {
  CM_BLOCKING_QUEUE_S runQueue;  // commands handed to the thread
  CM_RING_QUEUE_S cacheQueue;    // commands parked while one runs, oldest first
  int32 isRunning;               // 1 from a hand-over until the client handled its result
  tvax_spinlock_t lock;          // guards cacheQueue and isRunning
} CMC_COMMAND_RUNNER_S;

// A role-change command (pool CM_MPOOL_cmc_command_ctx_s).
typedef struct tagCMC_COMMAND_CTX_S {
  int32 type;  // CM_LS_COMMAND_TYPE_E
  CM_HANDLE_COMMAND handleFn;
  char cm_path[256];  // the client's group path
  uint32 lsId;
  uint64 version;  // the master version of the command
  char dsName[CM_VIRTUAL_DS_NAME_LEN];
  uint32 clientId;
  uint64 sessionId;
} CMC_COMMAND_CTX_S;

// The result of a command, posted to the client's message thread (inner message 73).
typedef struct tagCMC_COMMAND_RESULT_S {
  int32 retval;
  int32 type;
  char cm_path[256];
  uint32 lsId;
  char dsName[CM_VIRTUAL_DS_NAME_LEN];
} CMC_COMMAND_RESULT_S;

CMC_COMMAND_RUNNER_S *cmc_command_runner_malloc(void);
void cmc_command_runner_free(CMC_COMMAND_RUNNER_S *runner);
int32 cmc_command_runner_init(CMC_COMMAND_RUNNER_S *runner, CM_BLOCKING_QUEUE_HANDLE_FN handler,
                              CM_BLOCKING_QUEUE_FREE_FN free_fn);
int32 cmc_command_runner_start(CMC_COMMAND_RUNNER_S *runner);
// Ends the thread; every command that did not run is disposed of once; the runner is not running and
// refuses commands afterwards.
void cmc_command_runner_stop(CMC_COMMAND_RUNNER_S *runner);
int32 cmc_command_runner_run(CMC_COMMAND_RUNNER_S *runner, void *command);
int32 cmc_command_runner_cache(CMC_COMMAND_RUNNER_S *runner, void *command);
int32 cmc_command_runner_take_from_cache(CMC_COMMAND_RUNNER_S *runner, void **command);
int32 cmc_command_runner_is_running(CMC_COMMAND_RUNNER_S *runner);
void cmc_command_runner_set_running(CMC_COMMAND_RUNNER_S *runner);
void cmc_command_runner_set_not_running(CMC_COMMAND_RUNNER_S *runner);

// Commands of clients.
CMC_COMMAND_CTX_S *cmc_command_ctx_malloc(void);
void cmc_command_ctx_free(void *command, void *context);
// The runner's handler: finds the command's client (by group path, LS id and DS name, with a command
// handler), runs its handler without the big lock, disposes of the command and posts the result (inner
// message 73). -1, the command kept, when the client can no longer be found.
int32 cmc_command_runner_func(void *command, void *context);
