// The client's asynchronous request sends.
#include "cm_client_adapter_send.h"

#include <atomic>

namespace {
std::atomic<cmc_adapter_send_fn> g_adapter_send{nullptr};
std::atomic<cmc_adapter_send_flags_fn> g_adapter_send_flags{nullptr};
}  // namespace

void cmc_set_adapter_send(cmc_adapter_send_fn fn) { g_adapter_send.store(fn); }

s32 cmc_adapter_send(msg_adapter_send_req_s *req, const void *msg_obj) {
  cmc_adapter_send_fn fn = g_adapter_send.load();
  if (fn != nullptr) return fn(req, msg_obj);
  return msg_adapter_send_req(req, false, nullptr, nullptr, msg_obj, false, false);
}

s32 cmc_adapter_send_resend(msg_adapter_send_req_s *req, const void *msg_obj) {
  cmc_adapter_send_fn fn = g_adapter_send.load();
  if (fn != nullptr) return fn(req, msg_obj);
  return msg_adapter_send_req(req, false, nullptr, nullptr, msg_obj, true, true);
}

void cmc_set_adapter_send_flags(cmc_adapter_send_flags_fn fn) { g_adapter_send_flags.store(fn); }

s32 cmc_adapter_send_flags(msg_adapter_send_req_s *req, const void *msg_obj, bool need_retry, bool need_forward) {
  if (cmc_adapter_send_flags_fn fn = g_adapter_send_flags.load()) return fn(req, msg_obj, need_retry, need_forward);
  if (cmc_adapter_send_fn fn = g_adapter_send.load()) return fn(req, msg_obj);
  return msg_adapter_send_req(req, false, nullptr, nullptr, msg_obj, need_retry, need_forward);
}
