// The runner's handler of clients' role commands.
#include <string.h>

#include "cm_client_hooks.h"
#include "cm_client_manager.h"
#include "cm_client_role_cmd.h"
#include "cm_client_view_api.h"
#include "cm_command_runner.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_timer.h"
#include "common/cm_tracepoint.h"

static_assert(sizeof(CMC_COMMAND_RESULT_S) == 396, "the command result as posted");

namespace {

using namespace torvo::cm::client;

// The content handed with a command to the process's handler (CM_getCommandInfo reads it).
static_assert(sizeof(CM_LS_COMMAND_INFO_S) == 16, "the command content is 16 bytes");

// Records the command's master version in its client, under the big lock. -1 when the group or the
// client can no longer be found.
int32 cmc_command_update_master_version(const CMC_COMMAND_CTX_S *command) {
  CM_BIG_LOCK();
  cm_server_info_manager *registry = cm_server_info_manager::get_instance();
  std::shared_ptr<local_service_group> group =
      registry != nullptr ? registry->get_local_service_group(command->cm_path) : nullptr;
  if (group == nullptr) {
    CM_BIG_UNLOCK();
    CM_LOG(CM_LOG_WARN, "find local_service_group failed cm_path=%s", command->cm_path);
    return -1;
  }
  std::shared_ptr<cm_client> client =
      cm_get_client_virtual_have_command_by_group(group, command->lsId, command->dsName);
  if (client == nullptr) {
    CM_BIG_UNLOCK();
    CM_LOG(CM_LOG_WARN, "find cm_client failed, cm_path=%s, ds_name=%s, lsId=%u", command->cm_path, command->dsName,
           command->lsId);
    return -1;
  }
  CM_LOG(CM_LOG_INFO, "CM: update master version=%lu, clientId=%u", command->version, client->get_client_id());
  client->update_master_version(command->version);
  CM_BIG_UNLOCK();
  return 0;
}

void copy_text(char *dst, size_t room, const char *src) {
  memset(dst, 0, room);
  memcpy(dst, src, strnlen(src, room - 1));
}

}  // namespace

int32 cmc_command_runner_func(void *command, void * /*context*/) {
  auto *ctx = static_cast<CMC_COMMAND_CTX_S *>(command);
  if (ctx == nullptr) return -1;
  // A command whose client is gone is dropped here: the runner does not dispose of what it handed over.
  if (cmc_command_update_master_version(ctx) != 0) {
    cmc_command_ctx_free(ctx, nullptr);
    return -1;
  }
  CM_LS_COMMAND_INFO_S info = {ctx->sessionId, ctx->clientId};
  CM_LS_COMMAND_S cmd = {ctx->type, sizeof(info), reinterpret_cast<char *>(&info)};
  const uint64 start = cm_get_cur_time();
  (void)CM_TRACEPOINT("CM_CLIENT_RUN_COMMAND_PAUSE_392_0", CM_TP_QUIET);
  (void)CM_TRACEPOINT("CM_CLIENT_RISE_DROP_PAUSE_392_1_0", CM_TP_QUIET);
  int32 retval = -1;
  if (!CM_TRACEPOINT("CM_CLIENT_RUN_COMMAND_FAILED_392_1", CM_TP_QUIET, &retval)) {
    retval = ctx->handleFn != nullptr ? ctx->handleFn(&cmd) : -1;
  }
  const uint64 took = cm_get_cur_time() - start;
  if (cmc_isNeedPrintCommandLog(ctx->dsName, static_cast<CM_LS_COMMAND_TYPE_E>(ctx->type), static_cast<u32>(retval),
                                took)) {
    CM_LOG_NOLIMIT(CM_LOG_INFO, "CMC: notify command=%u handle_fn=%p dsname=%s retval=%u timeIntval=%u end",
                   static_cast<u32>(ctx->type), reinterpret_cast<void *>(ctx->handleFn), ctx->dsName,
                   static_cast<u32>(retval), static_cast<u32>(took));
  }
  CMC_COMMAND_RESULT_S result{};
  result.retval = retval;
  result.type = ctx->type;
  copy_text(result.cm_path, sizeof(result.cm_path), ctx->cm_path);
  result.lsId = ctx->lsId;
  copy_text(result.dsName, sizeof(result.dsName), ctx->dsName);
  cmc_command_ctx_free(ctx, nullptr);
  const CMC_MSG_CALLS_S *calls = cmc_get_msg_calls();
  const s32 ret = calls->send_to_thread != nullptr
                      ? calls->send_to_thread(CM_MSG_TYPE_HANDLE_COMMAND_RESULT, &result, sizeof(result))
                      : -1;
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: post command result of %s failed(%d)", result.dsName, ret);
    cmc_command_failed(result.cm_path, result.lsId, result.dsName, static_cast<CM_LS_COMMAND_TYPE_E>(result.type));
  }
  return 0;
}
