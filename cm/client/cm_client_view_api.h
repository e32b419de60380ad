// The view API of a storage process: subscriptions to LS, partition and md-group views (with a result
// callback, blocking or in the background), one-time LS-view and md-group-view gets, unsubscriptions,
// and the small readers of events, commands and clients.
//
// Every function that takes the big lock must be called without it; callbacks never run on the
// caller's thread nor with the big lock held.
#pragma once

#include <memory>

#include "cm_client_types.h"
#include "common/cm_mdgroup_view_types.h"
#include "msg/cmc_topic_codec.h"  // cm_topic_type_e

namespace torvo::cm::client {
class local_service;
}

typedef void (*CM_TOPIC_CALLBACK)(void *ctx, void *view);
typedef s32 (*CM_SUBSCRIBEASYN)(u32 clientId, const char *dsName, CM_TOPIC_CALLBACK viewCallback, void *viewCtx,
                                CM_RESULT_CALLBACK resultCallback, void *resultCtx);

// CM_MDGROUP_VIEW_S: the view of a management-domain group, one LS view per domain.
typedef void (*CM_MDGROUP_VIEW_CALLBACK)(void *ctx, int32 result, CM_MDGROUP_VIEW_S *view);

typedef enum { CM_GET_VIEW_TYPE_LSVIEW = 0, CM_GET_VIEW_TYPE_MDLSVIEW = 1 } cm_get_view_type_e;

typedef enum tagCM_EVENT_INFO_TYPE_E {
  CM_EVENT_INFO_SESSIONID = 0,
  CM_EVENT_INFO_CLIENTID = 1,
  CM_EVENT_INFO_BUTT = 2,
} CM_EVENT_INFO_TYPE_E;

typedef struct tagCM_LS_COMMAND_INFO_S {
  u64 sessionId;
  u32 clientId;
} CM_LS_COMMAND_INFO_S;

typedef struct tagCM_CLIENT_INFO_S {
  u64 sessionId;
  u64 lease;  // us on the CM clock
} CM_CLIENT_INFO_S;

// The md-group get's inner message (67); the whole record is compared when queued messages merge.
typedef struct cmc_get_mdgroup_view_ctx_s {
  u32 client_id;
  void *usr_ctx;
  CM_MDGROUP_VIEW_CALLBACK cb;
} cmc_get_mdgroup_view_ctx_t;
static_assert(sizeof(cmc_get_mdgroup_view_ctx_t) == 24, "md-group get payload");

// Subscriptions. Asynchronous: 0 when the request went out (the result callback follows once, 0 on
// success, 1605635 when the subscription failed or the record could not be made), 1 otherwise.
// Blocking: the result callback's value, or 1 at once. Background: 0, 1, -101 or the subscriber's code.
s32 CM_subscribeAsyn(u32 clientId, const char *dsName, CM_VIEW_CALLBACK viewCallback, void *viewCtx,
                     CM_RESULT_CALLBACK resultCallback, void *resultCtx);
int32 CM_subscribePtviewAsyn(u32 clientId, const char *dsName, CM_TOPIC_CALLBACK viewCallback, void *viewCtx,
                             CM_RESULT_CALLBACK resultCallback, void *resultCtx);
s32 CM_subscribeMdGroupViewAsyn(u32 client_id, const char *md_group_name, CM_VIEW_CALLBACK view_callback,
                                void *view_ctx, CM_RESULT_CALLBACK result_callback, void *result_ctx);
s32 CM_subscribe(u32 clientId, const char *dsName, CM_VIEW_CALLBACK callback, void *ctx);
s32 CM_subscribePtview(u32 clientId, const char *dsName, CM_TOPIC_CALLBACK callback, void *ctx);
s32 CM_subscribeLsviewBackgroup(u32 client_id, const char *ds_name, CM_VIEW_CALLBACK callback, void *ctx);
s32 CM_subscribePtviewBackgroup(u32 client_id, const char *ds_name, CM_TOPIC_CALLBACK callback, void *ctx);
s32 CM_subscribeMdgroupViewBackgroup(u32 client_id, const char *ds_name, CM_VIEW_CALLBACK callback, void *ctx);

s32 cm_subscribeAsynInner(u32 clientId, const char *dsName, CM_TOPIC_CALLBACK viewCallback, void *viewCtx,
                          CM_RESULT_CALLBACK resultCallback, void *resultCtx, cm_topic_type_e sub_type);
// The result callback of the notification road: 0 and 501 are success, anything else 1605635; the
// record (context) is released after the caller's result callback.
void handle_subscribe_ls_view_cb(int32 result, void *context);

// One-time gets. 0 sent (one callback follows: the view, or none after the adapter's time-out), 1
// failure, 1605634 for a null name (or, with result, a null callback).
int32 CM_getLSView(u32 clientId, const char *dsName, CM_LS_VIEW_S **lsView);
int32 CM_getLSViewAsyn(u32 clientId, const char *dsName, CM_VIEW_CALLBACK callback, void *ctx);
int32 CM_getLSViewWithResultAsyn(u32 clientId, const char *dsName, CM_VIEW_RESULT_CALLBACK callback, void *ctx);
int32 CM_getMDomainLSViewWithResultAsyn(u32 clientId, const char *dsName, CM_VIEW_RESULT_CALLBACK callback,
                                        void *ctx);
// 0 queued for the inner thread; 1 not connected; -101 not queued; 1605634 for a null callback or prefix.
int32 CM_getMdGroupViewAsyn(u32 clientId, const char *prefix, CM_MDGROUP_VIEW_CALLBACK callback, void *ctx);

// Unsubscriptions: allowed in any connection state. The asynchronous result goes through the inner
// thread (a null callback is not called). CM_unsubscribe waits at most the send time-out plus 2 s and
// then answers 1605635.
int32 CM_unsubscribeAsyn(u32 clientId, const char *dsName, CM_RESULT_CALLBACK callback, void *ctx);
int32 CM_unsubscribeMdgroupViewAsyn(u32 client_id, const char *ds_name, CM_RESULT_CALLBACK callback, void *ctx);
int32 CM_unsubscribe(u32 clientId, const char *dsName);

// Readers: 0, or 1 on bad input; CM_getClientInfo 1605634 for a null info.
int32 CM_getEventInfo(CM_EVENT_S *event, CM_EVENT_INFO_TYPE_E type, void *info);
int32 CM_getCommandInfo(CM_LS_COMMAND_S *cmd, CM_LS_COMMAND_INFO_S *info);
int32 CM_getRiseVersion(u32 clientId, char *dsName, u64 *version);
int32 CM_getClientInfo(u32 clientId, CM_CLIENT_INFO_S *info);

// The cached LS view of a DS name at the first server that caches the name (the view may be null);
// borrowed from the cache: the caller holds the big lock while it uses it.
CM_LS_VIEW_S *cm_get_client_cached_lsview(const char *ds_name);
