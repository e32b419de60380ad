// The "cmc" inspection printers reached through the word tables of cm_client_diagnose.
#pragma once

#include "common/cm_ls_view_types.h"
#include "common/cm_types.h"

// "cmc fsm show [type]": the FSM instance table, every type without a type word.
void cmc_dbgFsmShow(s32 argc, char **argv);
// "cmc show clientinfo [clientId]": every client's block, or the one named.
void cmc_dbgShowClientInfo(s32 argc, char **argv);
// "cmc getGlobalClock clientId recordNum": checks the words and the first read, then samples.
void cm_clientDbgGetGlobalClock(s32 argc, char **argv);
// Samples the client's global clock recordNum times, 100 ms apart, printing in rings of ten.
void CmPrintClockRecord(u32 clientId, u32 recordNum);
// "cmc show globalinfo": the process's identity and, per cluster, its clients, master and servers.
void cmc_dbgShowClientGlobalInfo(s32 argc, char **argv);
// "cmc show lsview": copies the cached views under the big lock, prints them after it.
void cmc_dbgShowLsView(s32 argc, char **argv);
// "cmc show lsviewKv": the key/values of every cached view.
void cmc_dbgShowLsViewKv(s32 argc, char **argv);
// One view: its head row and LS table; nothing for a null view.
void cmc_dbgPrintLs(const CM_LS_VIEW_S *view);
// A view's key/values, at most the eight each array holds, each value within its length.
void cmc_dbgPrintLsKv(const CM_LS_VIEW_S *view);
// "cmc show subinfo [clientId]": the LS-view subscriptions of every client, or of the one named.
void cmc_dbgShowSubscribeInfo(s32 argc, char **argv);
// "cmc show groupinfo": every local-service group of every cluster.
void cmc_dbgShowGroupInfo(s32 argc, char **argv);
// "cmc show recvTopicRecord [clientId]": the topics each client received; nothing for an unknown client.
void cmc_dbgRecvTopicRecord(s32 argc, char **argv);
// "cmc show ptviewinfo": each cluster's partition-view manager and its md domains.
void cmc_dbgShowPtviewInfo(s32 argc, char **argv);
// Every local service's subscription topics, one table each.
void cmc_dbgShowSubTopicInfo(s32 argc, char **argv);
// "cmc show memrecord": the memory checker's allocation records, when it runs.
void cmc_dbgShowMemRecord(s32 argc, char **argv);
// A view's LS table through the printer given.
namespace torvo::cm::common {
class cm_dbg_printer;
}
void cmc_dbgPrintLsArray(const CM_LS_VIEW_S *view, torvo::cm::common::cm_dbg_printer &printer);
