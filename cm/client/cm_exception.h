// The crash notifier of a local service: in the platform's exception chain from the service's init to
// its end, it tells the CM master of a crash at once (message 51 with the LS id and session of the
// process's first local service) instead of leaving it to the heartbeat time-out.
#pragma once

#include "common/cm_types.h"
#include "tvax_exception.h"

namespace torvo {
namespace cm {
namespace client {

class CmException {
 public:
  explicit CmException(u32 lsId);
  ~CmException();
  CmException(const CmException &) = delete;
  CmException &operator=(const CmException &) = delete;

  // Joins the exception chain: 0, or the platform's refusal.
  int32 init();
  int32 ExceptionChainRegister();
  void ExceptionChainUnregister();
  // The chain's call: for SIGSEGV, SIGABRT, SIGILL and SIGBUS the send's result (-1 when nothing could
  // be sent); 0 for any other signal. nb and action are not used.
  static int ExceptionNotifierHandler(tvax_notifier_block_t *nb, uint64_t action, void *data);
  u32 ls_id() const { return lsId_; }

 private:
  u32 lsId_;
  tvax_notifier_block_t nb_;
};

}  // namespace client
}  // namespace cm
}  // namespace torvo
