// Watches of name-service paths: each change of a watched node reaches the watcher of every handle that
// watches it, with the path within that handle's namespace and the action NS_MODIFY_VAL. A path is one
// subscription of the notification library per process; the last unwatch cancels it.
#pragma once

#include "ns_client.h"
#include "pruv.h"

// The client codes of a subscription result.
typedef enum { CM_PRUV_OK = 0, CM_PRUV_ERR_RETRY = -601, CM_PRUV_ERR_NO_RETRY = -602 } EN_PRUV_RETCODE;

typedef struct tag_ns_watch_option {
  const char *path;
  int children;  // carried, no effect: a node and its children are one subscription
  watcher_fn watcher;
  void *watchCtx;
  result_fn result;
  void *resultCtx;
  bool no_pub;
} ns_watch_option_s;

// Library result to client code: 0, 402, 501, 503 give 0; 100 and 102 give -602; the rest -601.
s32 ns_pruv_cm_retcode_conv(s32 retcode);

extern "C" {
// Asynchronous forms: 0 when accepted (result runs once later, or before the return for an unwatch that
// needs no cancellation, once the client's lock is let go), 1 refused; an unwatch without path or
// result gives 4.
int ns_watchAsyn(ns_hdl_t ns_hdl, const char *path, int children, watcher_fn watcher, void *watchCtx,
                 result_fn result, void *resultCtx);
int ns_watchAsynEx(ns_hdl_t ns_hdl, ns_watch_option_s *opt);
int ns_unwatchAsyn(ns_hdl_t ns_hdl, const char *path, int watch_type, result_fn result, void *context);
// Synchronous forms: the result, 1 when refused, 4 when the handle closed first. ns_watchEx replaces the
// option's result and resultCtx with its own.
int ns_watch(ns_hdl_t ns_hdl, const char *path, int children, watcher_fn watcher, void *watchCtx);
int ns_watchEx(ns_hdl_t ns_hdl, ns_watch_option_s *opt);
int ns_unwatch(ns_hdl_t ns_hdl, const char *path, int watch_type);

// The subscription's event handler: delivers one event to the watchers of its topic.
void handle_watch_ns_event(pruv_event_s *event, char *topic);
void ns_watch_ctx_finalize(void *ctx);
void ns_unwatch_ctx_finalize(void *ctx);
}

// For callers that hold g_cmc_ns_client_lock already: an unwatch finished at once calls back under it,
// before the return, so that callback must not take it (nor close, open or watch).
int ns_watchAsyn_without_lock(ns_hdl_t ns_hdl, const char *path, int children, watcher_fn watcher, void *watchCtx,
                              result_fn result, void *resultCtx);
int ns_watchAsynEx_without_lock(ns_hdl_t ns_hdl, const ns_watch_option_s *opt);
int ns_unwatchAsyn_without_lock(ns_hdl_t ns_hdl, const char *path, int watch_type, result_fn result, void *context);
