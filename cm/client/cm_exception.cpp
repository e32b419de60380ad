// The crash notifier: runs on the thread that received the fatal signal, inside the platform's
// exception handling and without the big lock; the registry, the service and the send path guard
// themselves, and the chain's alarm ends the process should one of their locks never come free.
#include "cm_exception.h"

#include <signal.h>
#include <string.h>

#include "cm_local_service.h"
#include "cm_server_info.h"
#include "common/cm_log.h"
#include "msg/cm_msg_head.h"
#include "msg/cmc_exception_codec.h"
#include "tvuc.h"

namespace torvo {
namespace cm {
namespace client {

namespace {

constexpr tvax_notify_priority_t kCmExceptionPriority = 1;
// The message library's I/O thread writes the notice; the process ends when the chain returns.
constexpr uint32_t kNoticeFlushMs = 1000;

bool is_crash_signal(int signr) { return signr == SIGSEGV || signr == SIGABRT || signr == SIGILL || signr == SIGBUS; }

}  // namespace

CmException::CmException(u32 lsId) : lsId_(lsId), nb_{ExceptionNotifierHandler, nullptr, kCmExceptionPriority} {}

CmException::~CmException() { ExceptionChainUnregister(); }

int32 CmException::init() { return ExceptionChainRegister(); }

int32 CmException::ExceptionChainRegister() { return tvax_exception_chain_register__(&nb_, __FILE__, __LINE__); }

void CmException::ExceptionChainUnregister() { (void)tvax_exception_chain_unregister__(&nb_, __FILE__, __LINE__); }

int CmException::ExceptionNotifierHandler(tvax_notifier_block_t *, uint64_t, void *data) {
  if (data == nullptr) return 0;
  const auto *args = static_cast<const tvax_exception_args_t *>(data);
  CM_LOG(CM_LOG_INFO, "CM monitor exception: err %ld, trapnr %d, signr %d.", args->err, args->trapnr, args->signr);
  if (!is_crash_signal(args->signr)) return 0;
  cm_server_info_manager *registry = cm_server_info_manager::get_instance();
  if (registry == nullptr) {
    CM_LOG(CM_LOG_ERR, "Server manager ptr is null.");
    return -1;
  }
  torvo::vector<std::shared_ptr<local_service>> services;
  registry->get_all_local_service(&services);
  if (services.empty()) {
    CM_LOG(CM_LOG_ERR, "Local service vector size is 0.");
    return -1;
  }
  // Every service's notifier sends the first service's notice: the master learns of the process.
  const std::shared_ptr<local_service> &first = services[0];
  const CmcCatchException notice(first->get_lsid(), first->get_session_id());
  uint8_t *buf = nullptr;
  uint32_t len = 0;
  if (notice.Pack(&buf, &len) != 0) {
    CM_LOG(CM_LOG_ERR, "Pack failed.");
    return -1;
  }
  cm_msg_send_param_s param;
  memset(&param, 0, sizeof(param));
  param.pMsg_buf = reinterpret_cast<char *>(buf);
  param.buf_len = len;
  param.cmd_type = CM_MSG_TYPE_CMC_CATCH_EXCEPTION;
  const int32 ret = first->SendMsgToServer(param);
  if (ret == 0) (void)tvuc_flush_sends(kNoticeFlushMs);
  CM_LOG(CM_LOG_INFO, "CM buffer len: %u, send ret: %d", len, ret);
  CmcCatchException::FreePackBuf(buf);
  return ret;
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
