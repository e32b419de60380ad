// Opening and closing CM clients: the registration records a storage process passes in, the exported
// open entry points (one per kind of LS), the common open they end in and the close.
#pragma once

#include <string>

#include "cm_client_types.h"

typedef struct tagCM_REG_LS_S {
  uint32 lsId;
  CM_HANDLE_EVENT handleEvent;
  CM_HANDLE_COMMAND handleCommand;
  CM_HANDLE_STATUS handleStatus;
} CM_REG_LS_S;

typedef struct tagCM_REG_VIRTUAL_LS_S {
  uint32 lsId;
  char virtualDsName[CM_VIRTUAL_DS_NAME_LEN];
  CM_HANDLE_EVENT handleEvent;
} CM_REG_VIRTUAL_LS_S;

typedef struct tagCM_REG_MDOMAIN_LS_S {
  uint32 lsId;
  uint32 clusterId;
  char clusterType[CM_CLUSTER_NAME_LEN];
  char dsName[CM_VIRTUAL_DS_NAME_LEN];
  CM_HANDLE_EVENT handleEvent;
  CM_HANDLE_COMMAND handleCommand;
  CM_HANDLE_STATUS handleStatus;
} CM_REG_MDOMAIN_LS_S;

typedef struct tagCM_REG_LS_EX_S {
  uint32 lsId;
  char dsName[CM_VIRTUAL_DS_NAME_LEN];
  CM_HANDLE_EVENT handleEvent;
  CM_HANDLE_COMMAND handleCommand;
  CM_HANDLE_STATUS handleStatus;
} CM_REG_LS_EX_S;

// The longest local address an open takes is one character shorter.
#define CM_LOCAL_IP_LEN 256u

// Every open: 0 with the client id in its last argument; 1605634 for a failed check (-1 for the
// virtual local-address form's address); 1 when the host list names no cluster or the open fails.
// A failed open leaves the caller's id as it was.
int32 CM_openClientForLs(const char *host, CM_REG_LS_S *ls, uint32 *clientId);
int32 CM_openClientForLsForNorvane(const char *host, const char *localIp, CM_REG_LS_S *ls, uint32 *clientId);
int32 CM_openClientForVirtualLs(const char *host, CM_REG_VIRTUAL_LS_S *virtualLs, uint32 *clientId);
int32 CM_openClientForVirtualLsForNorvane(const char *host, const char *localIp, CM_REG_VIRTUAL_LS_S *virtualLs,
                                          uint32 *clientId);
int32 CM_openClientForMDomainLs(const char *host, const char *local_ip, CM_REG_MDOMAIN_LS_S *ls, uint32 *client_id);
int32 CM_openClientForLsExtend(const char *host, const char *local_ip, CM_REG_LS_EX_S *ls_ex, uint32 *client_id);
// For callers that hold g_cmc_ns_client_lock already.
int32 CM_openClientForLsExtend_without_lock(const char *host, const char *local_ip, CM_REG_LS_EX_S *ls_ex,
                                            uint32 *client_id);

// Brings the library up and makes the client: 0 with *clientId set; 1 when the library cannot be set
// up; else the instance routine's result. Takes no lock: its callers hold g_cmc_ns_client_lock.
int32 CM_openClientForCommonLs(const char *host, const char *localIp, CM_REG_COMMON_LS_S *ls, uint32 *clientId);

// 0 closed (or the library is not up), 1 when no client has the id.
s32 CM_closeClientForLs(uint32 clientId);

// The cluster of a host list is named by the text of its lowest server LS id ("01" stays "01"); the
// first of equal ids wins. 0 with the name, 1 when no entry has three fields.
int32 cm_parse_cluster_name_by_host(const char *host, std::string *cluster_name);

void cm_fillCommonLs(uint32 lsId, const char *virtualDsName, const char *cm_name, CM_HANDLE_EVENT handleEvent,
                     CM_HANDLE_COMMAND handleCommand, CM_HANDLE_STATUS handleStatus, CM_CLIENT_TYPE_E client_type,
                     CM_REG_COMMON_LS_S *commonLs);

// 0 when the record is complete for its kind, else 1.
int32 cm_open_client_check(const char *host, const CM_REG_LS_S *ls, const uint32 *clientId);
int32 cm_open_virtual_client_check(const char *host, const CM_REG_VIRTUAL_LS_S *ls, const uint32 *clientId);
int32 cm_open_md_client_check(const char *host, const CM_REG_MDOMAIN_LS_S *ls, const uint32 *clientId);
int32 cm_open_client_extend_check(const char *host, const CM_REG_LS_EX_S *ls, const uint32 *clientId);

// Open-and-register: the LS joins its DS at the CM servers in the background (the OM client's
// expansion, reached through the up-call table, which also makes sure the DS exists), then the client
// opens with the local-address form above. 1605634 for a failed check; the bring-up's or the
// expansion's non-zero result; else the open's. The Ex form takes the local address from the last
// "lsk_addr" entry of the deploy list (none: no address) and deploys the whole list.
int32 CM_openAndRegClientForLs(const char *host, const char *dsName, CM_REG_LS_S *ls, const char *localIp,
                               uint32 *clientId);
int32 CM_openAndRegClientForLsEx(const char *host, const char *dsName, CM_REG_LS_S *ls, uint32 deployInfoKvNum,
                                 CM_KV_S *deployInfoKvArray, uint32 *clientId);
int32 CM_openAndRegClientForVirtualLs(const char *host, const char *mainDsName, const CM_REG_VIRTUAL_LS_S *virtualLs,
                                      const char *localIp, uint32 *clientId);

// The library's one-time bring-up with the LS id of the first open: 0 once it is up, else non-zero.
s32 cm_clientResourceInit(u32 ls_id);
