// What the client core reaches of this client through its tables: the md-group view helper, the
// asynchronous get of any handle, the depart of the "ns_global" local service, and the md-ns clients'
// share of name-service events and read-backs.
#include <mutex>

#include "client/cm_client_hooks.h"
#include "client/cm_client_subscriber.h"
#include "cm_md_ns_client.h"
#include "cm_mdgroup_view_helper.h"
#include "ns_client.h"
#include "pruv.h"

using torvo::cm::client::md_ns_client_manager;

namespace {

constexpr ns_hdl_t kNoHandle = 0xFFFFFFFFu;

u32 mdns_valid_handle() { return md_ns_client_manager::get_instance().GetOneValidClient(); }

void mdns_notify_inner(const char *path, ns_name_info_t *info) {
  if (path == nullptr || info == nullptr) return;
  md_ns_client_manager::get_instance().NotifyEventInner(torvo::string(path), *info);
}

s32 get_async(u32 ns_hdl, const char *path, void (*cb)(s32, ns_name_info_t *, void *), void *ctx) {
  return ns_getAsyn(ns_hdl, path, cb, ctx);
}

// A published NS_CREATE_REQ of a watched path, for the md-ns clients' watchers.
void md_ns_event(pruv_event_s *event, char *topic) {
  if (event == nullptr || topic == nullptr || event->event_type != PRUV_EVENT_TYPE_DATA) return;
  md_ns_client_manager::get_instance().notify_event(event->event, static_cast<int32_t>(event->event_size),
                                                    torvo::string(topic));
}

int32 sub_valid_handle(ns_hdl_t *hdl) {
  const ns_hdl_t h = md_ns_client_manager::get_instance().GetOneValidClient();
  if (h == kNoHandle) return -1;
  *hdl = h;
  return 0;
}

std::once_flag g_ns_hooks_once;

// A program that links this library whole has the tables filled before main, so that no thread of the
// library ever reads them while they are written.
[[maybe_unused]] const bool g_ns_hooks_installed = (cm_ns_client_install_hooks(), true);

}  // namespace

void cm_ns_client_fill_upcalls(CMC_UPCALLS_S *up) {
  up->reg_mdgroup_helper = CM_regMdGroupHelperParams;
  up->update_mdgroup_view = CM_updateMdGroupView;
  up->free_mdgroup_view = CM_freeMdGroupView;
  up->ns_get_async = get_async;
  up->mdns_valid_handle = mdns_valid_handle;
  up->mdns_notify_inner = mdns_notify_inner;
  up->ns_om_recv_depart = ns_omcmc_recv_depart;
}

void cm_ns_client_install_hooks(void) {
  std::call_once(g_ns_hooks_once, [] {
    CMC_UPCALLS_S up = *cmc_get_upcalls();
    cm_ns_client_fill_upcalls(&up);
    cmc_set_upcalls(&up);
    torvo::cm::client::CMC_SUBSCRIBER_CALLS_S calls{};
    calls.ns_event = md_ns_event;
    calls.ns_valid_handle = sub_valid_handle;
    calls.ns_get_async = get_async;
    calls.ns_notify_inner = mdns_notify_inner;
    torvo::cm::client::cmc_set_subscriber_calls(&calls);
  });
}
