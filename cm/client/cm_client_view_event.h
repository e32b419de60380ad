// View events of subscribed topics: the LS-view and partition-view payloads that the notification
// library delivers are decoded and handed to the subscribers' view callbacks, each version at most once
// per client and never an older one; the client keeps one cached copy of each LS view (per DS name) to
// judge whether an arriving view is stale.
//
// Everything here but the two _withlock handlers runs under the big lock; callbacks run with it
// released, on the delivering thread, in the order of the clients.
#pragma once

#include "cm_client_types.h"
#include "cpp/cm_allocator.h"
#include "pruv.h"

namespace torvo {
namespace cm {
namespace client {

typedef int32 (*SUBSCRIBE_EVENT_HANDLE)(torvo::vector<subscribe_ls_view_t> &sub_array, void *event, u64 event_len,
                                        char *topic);

// Event handlers bound to LS-view and partition-view topics: take the big lock and handle with retries
// (6 attempts, 500 ms apart, the big lock released while waiting).
void handle_subscribe_ls_view_event_withlock(pruv_event_s *event, char *topic);
void handle_subscribe_ptview_event_withlock(pruv_event_s *event, char *topic);
void handle_subscribe_ls_view_event(pruv_event_s *event, char *topic);
void handle_subscribe_ptview_event(pruv_event_s *event, char *topic);
int32 handle_subscribe_event(pruv_event_s *event, char *topic, SUBSCRIBE_EVENT_HANDLE event_handle);
int32 subscribe_ls_view_handle(torvo::vector<subscribe_ls_view_t> &sub_array, void *event, u64 event_len, char *topic);
int32 subscribe_ptview_handle(torvo::vector<subscribe_ls_view_t> &sub_array, void *event, u64 event_len, char *topic);

// Copies of every client's entries for topic that have a callback, in client order.
void cmc_getAllSubLsView(torvo::vector<subscribe_ls_view_t> &subArray, const char *topic);
void cmc_updateHaveReceivedLsView(const torvo::string &view_name);
// 1 when version is not newer than the last one the client received of topic; else records it, 0.
int32 cmc_receive_expired_topic_value(u32 client_id, const char *topic_name, u64 version);

// The cache entry of a DS name, made at the first cluster when missing; null when none can be had.
CM_LS_VIEW_CACHE_S *cm_getLsViewCacheInClient(const char *dsName);
// 1 when the view is older than or as old as the cached one, or newer but equal apart from its version;
// a newer view is cached.
int32 cm_isExpiredLsView(CM_LS_VIEW_S *newLsView);
// Replaces the cached copy unless the cached one is newer: 0, or -1 (old copy kept) when memory is short.
int32 cm_cacheLsViewInClient(CM_LS_VIEW_CACHE_S *lsViewCache, CM_LS_VIEW_S *newLsView);
// Drops the cached views that no client subscribes to.
void deleteNoSubView();

}  // namespace client
}  // namespace cm
}  // namespace torvo
