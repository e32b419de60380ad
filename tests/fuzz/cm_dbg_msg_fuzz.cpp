// The payloads a CM server's debug messages bring to a client process (83 to 97 and the LS-view query
// 232) and the client's inner md-group (67) and md name-service (78) messages, the first byte picking the
// handler. Each payload lies in a buffer of exactly its size. No client is open and the message layer
// refuses every registration and send, so an open (86) ends after reading its host and nothing leaves the
// process: what is fuzzed is the reading of the payloads. After each input every client block is back,
// a name-service path handed on lies within its payload and ends there, and a md-group callback ran
// exactly once with no view.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "client/cm_client_dbg_msg.h"
#include "client/cm_client_hooks.h"
#include "client/cm_client_mdgroup_msg.h"
#include "client/cm_client_mem.h"
#include "client/cm_client_resource.h"
#include "common/cm_big_lock.h"
#include "olm.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

int64_t live() {
  int64_t n = 0;
  for (const CM_UMM_MEM_INFO_S &e : s_cm_client_lv_mem_info) n += tvax_atomic64_read(&e.stat.burst);
  return n;
}

// The message layer of a process whose registrations all fail: nothing is found, registered or sent
// (a reference count of 0 and a key of 0 are what an endpoint that is not there reads as).
void *no_eid(u32, u32, u32, u32) { return nullptr; }
u32 no_ref(void *) { return 0; }
void *no_obj(void *) { return nullptr; }
u64 no_key(void *) { return 0; }
s32 refuse_regedit(u32, u32, u32, u32, void **) { return -1; }
s32 refuse_obj(void *, const char *) { return -1; }
s32 refuse_insert(void *) { return -1; }
s32 refuse_post(u32, const void *, u32) { return -1; }
s32 refuse_send(cm_msg_send_param_s *, u32, const void *) { return -1; }
s32 refuse_rsp(u64, tvuc_eid_t, char *, u32, const void *) { return -1; }

// The md name-service read (78): the path must lie within the payload, terminated; the get answers at
// once, failed or with a value, as the input's second byte says.
const char *g_payload = nullptr;
u32 g_payload_len = 0;
bool g_get_ok = false;
int g_notified = 0;

u32 md_handle() { return 3; }
s32 get_async(u32 hdl, const char *path, void (*cb)(s32, ns_name_info_t *, void *), void *ctx) {
  check(hdl == 3);
  const size_t len = strlen(path);
  check(len <= g_payload_len && memcmp(path, g_payload, len) == 0);
  ns_name_info_t info{};
  cb(g_get_ok ? 0 : 1, &info, ctx);
  return 0;
}
void notify(const char *path, ns_name_info_t *info) {
  check(path != nullptr && info != nullptr);
  ++g_notified;
}

// The md-group get (67): the payload's callback slot is the process's own, so the target sets it.
int g_views = 0;
void on_mdgroup_view(void *, int32 result, CM_MDGROUP_VIEW_S *view) {
  check(result != 0 && view == nullptr);
  ++g_views;
}

using handler = void (*)(char *, u32, CM_MSG_HANDLE_CTX_S *);
const handler kHandlers[] = {
    cm_client_dbg_restart_fn,        cm_client_dbg_mutil_report_fn,  cm_dbgOpenClient,
    cm_dbgCloseClient,               cm_client_dbg_start_hb_fn,      cm_client_dbg_stop_hb_fn,
    cm_client_dbg_report_state_fn,   cm_client_dbg_set_rise_state_fn, cm_client_dbg_set_drop_state_fn,
    cm_client_dbg_subscribe_fn,      cm_client_dbg_unsubscribe_fn,   cm_client_dbg_report_ds_state_fn,
    cm_client_dbg_get_lsview_fn,     cm_client_handle_mdgroup_view_fn, CmClientHandleGetMdNs,
};
constexpr size_t kHandlerCount = sizeof(kHandlers) / sizeof(kHandlers[0]);

// An open brings the library up with its threads; they are stopped before the program's static objects
// go (registered after the first bring-up, so that it runs before their destructors).
void tear_down() {
  if (cm_client_resource_get() == nullptr) return;
  cm_client_resource_reset();
  olm_msg_stop();
}

bool set_up() {
  if (cm_client_init_mem(1) != 0) return false;
  const CMC_MSG_CALLS_S calls = {no_eid,     no_ref,        no_obj,      no_key,     refuse_regedit,
                                 refuse_obj, refuse_insert, refuse_post, refuse_send};
  cmc_set_msg_calls(&calls);
  cmc_set_dbg_send_rsp(refuse_rsp);
  CMC_UPCALLS_S up{};
  up.ns_get_async = get_async;
  up.mdns_valid_handle = md_handle;
  up.mdns_notify_inner = notify;
  cmc_set_upcalls(&up);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = set_up();
  if (!ready || size < 2 || size > (1u << 20)) return 0;
  const size_t which = data[0] % kHandlerCount;
  std::vector<char> payload(data + 2, data + size);
  g_get_ok = (data[1] & 1) != 0;
  const bool mdgroup = kHandlers[which] == cm_client_handle_mdgroup_view_fn;
  bool with_cb = false;
  if (mdgroup && payload.size() >= sizeof(cmc_get_mdgroup_view_ctx_t)) {
    cmc_get_mdgroup_view_ctx_t req;
    memcpy(&req, payload.data(), sizeof(req));
    with_cb = (data[1] & 2) != 0;
    req.cb = with_cb ? on_mdgroup_view : nullptr;
    memcpy(payload.data(), &req, sizeof(req));
  }
  g_payload = payload.data();
  g_payload_len = static_cast<u32>(payload.size());
  g_notified = 0;
  g_views = 0;
  CM_MSG_HANDLE_CTX_S ctx{};
  ctx.commCtx.srcEid = 0x188000001ull;
  ctx.commCtx.requestId = 7;
  const int64_t before = live();
  CM_BIG_LOCK();
  kHandlers[which](payload.empty() ? nullptr : payload.data(), static_cast<u32>(payload.size()), &ctx);
  CM_BIG_UNLOCK();
  static bool tear_down_registered = false;
  if (!tear_down_registered && cm_client_resource_get() != nullptr) {
    tear_down_registered = true;
    atexit(tear_down);
  }
  check(live() == before);
  check(g_views == (with_cb ? 1 : 0));
  const bool md_ns = kHandlers[which] == CmClientHandleGetMdNs;
  check(g_notified == (md_ns && g_get_ok && !payload.empty() ? 1 : 0));
  return 0;
}
