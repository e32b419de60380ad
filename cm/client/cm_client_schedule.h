// The clockwork of the client's sessions: the heartbeat time-out thread "cmckhb", which turns a
// session of a connected local service whose time-out passed into event 116 of its heartbeat machine
// and an invalid session, the heartbeat-sending thread "cmSendHb", which polls every 50 ms and lets
// each service send at its own interval, the partition-view thread "cmQueryPt", which every 500 ms
// starts the query cycles the md-domain groups need and expires subscriptions, and the process-wide
// heartbeat defaults with their setters.
#pragma once

#include <memory>

#include "cm_local_service.h"
#include "cm_server_info.h"

// Starts the threads; 0, or the failing creation's code (the threads made before it keep running).
s32 cm_client_schedule_init(void);
// Clears the run flag and joins the threads: once it returns no loop reads client state.
void cm_client_schedule_finit(void);

// The process-wide defaults, copied into every local service: seconds and milliseconds.
void cm_client_set_hb_timeout(uint32_t hbTimeOut);
void cm_client_set_hb_internal(uint64_t hb_interval);

// One pass of "cmckhb" over every local service, and the check of one.
void cm_client_check_all_hb(void);
void cm_client_instance_check_hb_timeout(const std::shared_ptr<torvo::cm::client::local_service> &pClient_instance);
s32 CmClientCheckHb(void *arg);
// One pass of "cmSendHb": every local service at one reading of the clock.
void cm_client_send_all_hb(void);
s32 CmClientSendHb(void *arg);
// One pass of "cmQueryPt" (the big lock held): a query cycle for every CM server entry one of whose
// groups needs the view, then the subscription expiry of every local service.
void cm_client_query_ptview(void);
void cm_server_query_ptview(const std::shared_ptr<torvo::cm::client::cm_server_info> &cms);
void cm_client_check_subscribe_expired(void);
s32 CmClientQueryPtView(void *arg);
