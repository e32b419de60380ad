// The client-operation words of the "cmc" debug command: one-time view gets, test clients, heartbeat
// and send time-outs, rise versions, LS properties and business key/value reports. argv holds the
// words after the sub-command word (for the third-word forms, the sub-command word first).
#pragma once

#include "client/cm_client_report.h"
#include "common/cm_types.h"

void cmc_dbgGetLsView(s32 argc, char **argv);             // dsName, clientId
void cmc_dbgGetMdomainLsView(s32 argc, char **argv);      // dsName, clientId
void cmc_ns_client_dbg_open(s32 argc, char **argv);       // the whole line goes to the name-service open
void cmc_client_dbg_close(s32 argc, char **argv);         // clientId
void cmc_dbgOpenCmc(s32 argc, char **argv);               // dsName, lsid, hosts, local_ip
void cm_clientDbgSetHbTimeOut(s32 argc, char **argv);     // seconds
void cm_clientDbgSetHbInterval(s32 argc, char **argv);    // milliseconds
void cm_clientDbgSetMsgTimeOut(s32 argc, char **argv);    // seconds
void cm_clientDbgGetRiseVersion(s32 argc, char **argv);   // (word), clientId, dsName
void cm_clientDbgGetLsInfoByKey(s32 argc, char **argv);   // (word), dsName, lsid, property
void cm_client_dbg_report_ls_kv(s32 argc, char **argv);        // srv_lsid, lsId, key, value
void cm_client_dbg_report_multi_ls_kv(s32 argc, char **argv);  // srv_lsid, lsid, kv_num, key:value...
void cm_client_dbg_report_ls_kv_ex(s32 argc, char **argv);     // clientId, key, value
void cm_client_dbg_report_ds_kv(s32 argc, char **argv);        // clientId, key, value [, dsName]

// The reportDs words into a zeroed record: 0, or -1 (a copy failed, or an "lsk_ignore_hb_list" value
// without its version field).
int32 CmClientDbgRportDsKvParseParam(int32 argc, char **argv, u32 *clientId, CM_DS_REPORT_INFO_S *reportInfo);
