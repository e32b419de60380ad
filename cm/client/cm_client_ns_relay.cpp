// The name-service event relay (inner message 71).
#include "cm_client_ns_relay.h"

#include <string.h>

#include "cm_client_hook_table.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"

namespace {

// Read through get(), which gives the handler its own copy of the calls to work with from start to
// end.
cmc_hook_table<CMC_NS_RELAY_CALLS_S> g_relay_calls;

// Used only under the instance lock.
u32 s_this_ns_event = CM_EVENT_BUTT;
// The walk hands its callback nothing but the instance, so the event and the list have to reach it
// through these statics. That is why both are filled and read within one hold of the instance
// lock.
ns_notify_event_array_t s_ns_notify_array;

s32 relay_cache_event(cmc_ns_instance_ref_s *instance) { return cm_L_ns_cache_event(instance); }

}  // namespace

void cmc_set_ns_relay_calls(const CMC_NS_RELAY_CALLS_S *calls) { g_relay_calls.set(calls); }

int32 cm_L_ns_cache_event(void *pHt_data) {
  auto *instance = static_cast<cmc_ns_instance_ref_s *>(pHt_data);
  // Comparing with last_event makes a repeated event silent: after a connect it holds 0, so a
  // second connect lists nothing, while a disconnect (1) lists the instance again.
  if (instance == nullptr || instance->evt_handle == nullptr || instance->last_event == nullptr ||
      *instance->last_event == s_this_ns_event) {
    return 0;
  }
  // The open-instance limit keeps the walk within the array; a fuller table is cut, not overrun.
  if (s_ns_notify_array.notify_num >= NS_NOTIFY_INSTANCE_MAX) {
    CM_LOG(CM_LOG_ERR, "ns notify array is full, ns_handle(%u) not notified.", instance->cur_ns_hdl);
    // last_event stays as it was, so an instance that did not fit is still due at the next relay
    // of the same event.
    return 0;
  }
  ns_notify_event_s &slot = s_ns_notify_array.ns_instance_array[s_ns_notify_array.notify_num++];
  slot.cur_ns_hdl = instance->cur_ns_hdl;
  slot.event = instance->evt_handle;
  slot.context = instance->context;
  *instance->last_event = s_this_ns_event;
  return 0;
}

void cm_L_ns_notify_client_event(uint32_t event, ns_notify_event_array_t *notify_array) {
  const CMC_NS_RELAY_CALLS_S calls = g_relay_calls.get();
  if (calls.call_event == nullptr) return;
  for (u32 i = 0; i < notify_array->notify_num; ++i) {
    const ns_notify_event_s &n = notify_array->ns_instance_array[i];
    if (n.event == nullptr) continue;
    CM_LOG(CM_LOG_INFO, "notify ns client begin, event(%u) ns_handle(%u) context(%p).", event, n.cur_ns_hdl,
           n.context);
    // A handle closed since the walk has its callback skipped: its caller may have freed the context.
    calls.call_event(n.cur_ns_hdl, n.event, static_cast<int32_t>(event), n.context);
    CM_LOG(CM_LOG_INFO, "notify ns client end, event(%u) ns_handle(%u) context(%p).", event, n.cur_ns_hdl,
           n.context);
  }
}

void cm_client_send_event_to_ns_client(char *pBuf, uint32_t buf_len, CM_MSG_HANDLE_CTX_S *) {
  // The OM-client machine always posts 4 bytes; a shorter payload carries no event.
  if (pBuf == nullptr || buf_len < sizeof(u32)) {
    CM_LOG(CM_LOG_ERR, "ns event payload too short, len(%u).", buf_len);
    return;
  }
  u32 event = 0;
  // Copied bytewise because the message buffer need not be aligned for a u32.
  memcpy(&event, pBuf, sizeof(event));
  const CMC_NS_RELAY_CALLS_S calls = g_relay_calls.get();
  ns_notify_event_array_t local{};
  if (calls.instance_lock != nullptr && calls.instance_unlock != nullptr && calls.instance_foreach != nullptr &&
      calls.call_event != nullptr) {
    calls.instance_lock();
    s_this_ns_event = event;
    // Empties the list of the previous relay; otherwise its entries would be called again and use
    // up slots.
    memset(&s_ns_notify_array, 0, sizeof(s_ns_notify_array));
    (void)calls.instance_foreach(relay_cache_event);
    // The shared list may be rewritten by another relay once the lock is dropped, so the callbacks
    // work from a copy on this stack.
    memcpy(&local, &s_ns_notify_array, sizeof(local));
    calls.instance_unlock();
  }

  // Callbacks are the client's own code and run without the big lock. It is taken again before the
  // done-event goes out, and the caller gets it back held on every path below.
  CM_BIG_UNLOCK();
  cm_L_ns_notify_client_event(event, &local);
  CM_BIG_LOCK();

  u32 done = 0;
  // The done-event follows even when no instance was listed, as the OM-client machine waits for
  // the round and not for a callback.
  if (event == NS_EVENT_CONNECT) {
    done = FSM_EVENT_NS_OM_CMC_NOTIFY_CONNECT_DONE;
  } else if (event == NS_EVENT_DISCONNECT) {
    done = FSM_EVENT_NS_OM_CMC_NOTIFY_DISCONNECT_DONE;
  } else {
    CM_LOG(CM_LOG_ERR, "error event(%u).", event);
    return;
  }
  if (calls.om_send_event == nullptr) {
    CM_LOG(CM_LOG_ERR, "no ns om client to report event(%u) done.", event);
    return;
  }
  (void)calls.om_send_event(done);
}
