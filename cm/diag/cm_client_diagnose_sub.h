// The "cmc" view-subscription words: sub, unsub, submdgroup, unsubmdgroup, getmdgroupview and findls,
// with the callbacks that fill the view caches of cm_client_diagnose_cache.
#pragma once

#include "common/cm_mdgroup_view_types.h"
#include "common/cm_types.h"

// "cmc sub|unsub dsName clientId": subscribe to or cancel an LS view; prints the result, or a time-out
// after 7000 one-second polls.
void cmc_dbgSubscribeLsView(s32 argc, char **argv);
void cmc_dbgUnsubscribeLsView(s32 argc, char **argv);
// "cmc submdgroup|unsubmdgroup md_name clientId": the same for an md-group view; a subscription of a
// group already cached also fetches and merges its md-group view.
void cmc_dbgSubscribeMdgroupView(s32 argc, char **argv);
void cmc_dbgUnSubscribeMdgroupView(s32 argc, char **argv);
// "cmc getmdgroupview clientId prefix": fetches an md-group view, holds it and prints its domains.
void cmc_gdb_get_mdgroup_view(s32 argc, char **argv);
// "cmc findls clientId ds_name lsId": an LS of the held md-group view, once the group has had a change.
void cmc_dbg_findls(s32 argc, char **argv);

// The subscriptions' view callbacks (client library threads): an LS view into the LS view cache; a domain
// view folded into its group's md-group view, with the group's LS changes from the second view on.
void cmc_dbgSubHandleViewCb(void *ctx, CM_LS_VIEW_S *view);
void cmc_dbg_handle_subscribe_view(void *ctx, CM_LS_VIEW_S *view);

// Test hook: subscription results received so far (each after its waiter was told).
u64 cmc_dbg_sub_results_TEST(void);
