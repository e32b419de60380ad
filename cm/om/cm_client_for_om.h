// The OM client of the cluster-manager servers (CMS): open and close client instances, and ask the
// servers to create, delete, expand, shrink or return data services (DS), LS views, the metadata LS view
// of a domain, the pt view and server role states.
//
// Every operation comes in an asynchronous form (0: exactly one outcome reaches the callback later, on a
// messaging thread under the big lock; non-zero: the callback is never called) and a synchronous form
// that blocks until that outcome. A synchronous form is never called while holding the big lock nor from
// an OM callback. Results are CM_ERROR_CODE_E codes. Closing a client ends each of its requests still in
// flight once, with CM_ERROR_CODE_FAIL.
#pragma once

#include "client/cm_client_types.h"
#include "cm_om_agent.h"
#include "msg/cm_om_ptview.h"

#define CM_OM_MAX_CLIENT_NUM 256u
#define CM_OM_MAX_CTX_NUM 10u

typedef void (*CM_OM_CMC_RESULT_CB)(void *context, int32 result);
typedef void (*CM_OM_CMC_GET_DS_CB)(void *context, int32 result, CM_DS_S *ds);
typedef void (*CM_OM_CMC_GET_PTVIEW_CB)(void *context, int32 result, CM_OM_CMC_PTVIEW_S *ptview);
typedef void (*CM_OM_CMC_GET_CM_ROLE_STATE_CB)(void *context, CM_OM_CMC_GET_CM_ROLE_STATE_RSP_S *rsp, int32 isFinish);

// Start-up and instances (the LS-view query's calls are in cm_om_agent.h). host: "lsid:address"
// entries separated by commas (at most 9 taken).
int32 CM_openClientForOMByTVUC(uint32 lsId, const char *host, uint32 timeout, uint32 *clientId);
// For callers that hold g_cmc_ns_client_lock.
int32 CM_openClientForOMByTVUCWithoutLock(uint32 lsId, const char *host, uint32 timeout, uint32 *clientId,
                                          const char *localIp);

// Asynchronous forms.
int32 CM_createDsAsyn(uint32 clientId, CM_DS_S *ds, CM_OM_CMC_RESULT_CB cb, void *context);
int32 CM_deleteDsAsyn(uint32 clientId, const char *dsName, int32 deleteType, CM_OM_CMC_RESULT_CB cb, void *context);
int32 CM_expandDsAsyn(uint32 clientId, const char *dsName, uint32 deployInfoNum, CM_LS_DEPLOY_INFO_S *deployInfoArray,
                      CM_OM_CMC_RESULT_CB cb, void *context);
int32 CM_shrinkDsAsyn(uint32 clientId, const char *dsName, uint32 lsIdNum, uint32 *lsIdArray, int32 isForce,
                      CM_OM_CMC_RESULT_CB cb, void *context);
int32 CM_getDsAsyn(uint32 clientId, const char *dsName, CM_OM_CMC_GET_DS_CB cb, void *context);
int32 CM_getLSViewForOMAsyn(uint32 clientId, const char *dsName, CM_VIEW_RESULT_CALLBACK cb, void *context);
int32 CM_getMDLSViewForOMAsyn(uint32 clientId, const char *dsName, CM_VIEW_RESULT_CALLBACK cb, void *context);
int32 CM_subHealthAsyn(uint32 clientId, const char *ip, int32 state, CM_OM_CMC_RESULT_CB cb, void *context);
int32 CM_getPtviewForOMAsyn(uint32 clientId, CM_OM_CMC_GET_PTVIEW_CB cb, void *context);

// Synchronous forms.
int32 CM_createDs(uint32 clientId, CM_DS_S *ds);
int32 CM_deleteDs(uint32 clientId, const char *dsName, int32 deleteType);
int32 CM_expandDs(uint32 clientId, const char *dsName, uint32 deployInfoNum, CM_LS_DEPLOY_INFO_S *deployInfoArray);
int32 CM_shrinkDs(uint32 clientId, const char *dsName, uint32 lsIdNum, uint32 *lsIdArray, int32 shrinkType);
int32 CM_subHealthForOM(uint32 clientId, const char *ip, int32 state);
// On 0 *ds is a copy to release with CM_freeDs.
int32 CM_getDs(uint32 clientId, const char *dsName, CM_DS_S **ds);
// On 0 *lsView is a copy to release with CM_freeLSViewForOM; views of more LS than a view buffer holds
// are refused (so for CM_getMDLsviewForOM, cm_om_agent.h).
int32 CM_getLSViewForOM(uint32 clientId, const char *dsName, CM_LS_VIEW_S **lsView);
// clusterType is not used: the cluster is always "cms_om".
int32 CM_getPtviewForOM(uint32 clientId, uint32 clusterType, CM_OM_CMC_PTVIEW_S **ptview);
// Asks the first 9 of serverId; serverState[i] is what serverId[i] reported, 0 for a server that did
// not answer. 0 once every asked server answered or timed out.
int32 CM_getCmRoleState(uint32 clientId, uint32 *serverId, uint32 serverNum, int32 *serverState);

int32 CM_freeDs(CM_DS_S *ds);
void CM_freePtviewForOM(CM_OM_CMC_PTVIEW_S *ptview);
int32 CM_allocPtviewBuff(CM_OM_CMC_PTVIEW_S **ptview, uint32 mdNum);
int32 CM_clonePtview(CM_OM_CMC_PTVIEW_S **dst, const CM_OM_CMC_PTVIEW_S *src);

// DS registration (blocking, never under the big lock). CM_checkDsExist: 0 when the DS exists,
// CM_ERROR_CODE_NOT_EXIST when not, else CM_getDs's failure. CM_createEmptyDs: a DS of the name alone.
// CM_expandSingleInstance: up to 30 attempts with a 1-s pause after each failure; 0 or the last
// failure. CM_registClientWithOM: the DS made sure of (created empty when missing), then the expansion.
int32 CM_checkDsExist(uint32 clientId, const char *ds_name);
int32 CM_createEmptyDs(uint32 clientId, const char *dsName);
int32 CM_expandSingleInstance(uint32 clientId, const char *dsName, CM_LS_DEPLOY_INFO_S *deploy_info);
int32 CM_registClientWithOM(uint32 clientId, const char *dsName, CM_LS_DEPLOY_INFO_S *deploy_info);

// The background expansion (called with the big lock held, released only around the client's open):
// the LS joins dsName at the servers, one expand request a second until one is accepted, over an OM
// client opened once per process with the first start's host and localIp. 0 also when dsName was
// already started (nothing sent); -1 for a bad name, a full table (64 names) or a name the timer
// refuses (31 characters or more); else the open's or the DS-creation thread's failure.
// cm_startExpandDs deploys "lsk_addr" = localIp; cm_startExpandDsWithKv the first 8 pairs, values
// of 255 characters or more left out.
int32 cm_startExpandDs(const char *dsName, uint32 lsId, const char *localIp, const char *host);
int32 cm_startExpandDsWithKv(const char *dsName, uint32 lsId, uint32 kvNum, const CM_KV_S *kvArray, const char *host,
                             const char *localIp);
// Frees the name's slot (the big lock held); an answer still to come for it is dropped.
void cm_deleteExpandDsTimer(const char *dsName);
uint32 cm_getOmcClientId(void);
int32 cm_openOmcClientForGlobal(uint32 lsid, const char *host, uint32 timeout, const char *localIp);
// Fills the client core's up-calls with the expansion above (open-and-register). Runs once: during
// static initialisation when this library is linked whole, else at the first call; later calls do
// nothing.
void cm_om_install_hooks(void);
// A detached thread that asks, once a second, until the DS exists (created empty when missing).
int32 cm_startCreateDsThread(const char *dsName);

// The CMS address list of every open instance: hosts as at open. 0, -1 for null or an unreadable list
// (no instance changes). A list that reads as no entry (",") reports 0 and changes no instance.
int32 CM_updateOAMAddress(const char *hosts);
// path: at least CM_OM_ROOT_PATH_LEN bytes; receives the name-service path of the CMS addresses. Always 0.
#define CM_OM_ROOT_PATH_LEN 256
int32 CM_getManagerIPRootPath(char *path);

// The "omcmc" debug command: registration (DBG_RegCmd's result) and a finaliser that does nothing and
// says so (-1).
int32 cm_omCmcDbgInit(void);
int32 cm_omCmcDbgFinit(void);
