// The data-service records shared by the OM client, the OM codec and the OM data-service logging, and
// their conversions to and from CM_DS / CM_DS_DEPLOY_INFO / CMKV messages.
//
// Encoding points the messages at the records (nothing copied) and takes every message, pointer table and
// element block from CM LV memory; the records must stay unchanged while the messages are in use and are
// trusted (cfgNum <= 64, kvNum <= 8, valueLen <= 256). Decoding writes only into the caller's records and
// refuses (1) what they cannot hold: more than 64 cfg pairs, more than 8 lsKv pairs, a value or valueLen
// over 256 bytes. Results 0 or 1; no state, no lock.
#pragma once

#include <stddef.h>

#include "cm_client_for_om.pb-c.h"
#include "common/cm_ls_view.h"

#define CM_DS_CFG_NUM 64

typedef struct tagCM_LS_DEPLOY_INFO_S {
  uint32 lsId;
  uint32 kvNum;  // 0..8
  CM_KV_S kvArray[CM_LS_KV_NUM];
} CM_LS_DEPLOY_INFO_S;

typedef struct tagCM_DS_S {
  char dsName[CM_DS_NAME_LEN];
  uint32 cfgNum;  // 0..64
  CM_KV_S cfgArray[CM_DS_CFG_NUM];
  uint32 deployInfoNum;
  CM_LS_DEPLOY_INFO_S deployInfoArray[];  // deployInfoNum entries behind the fixed fields, same block
} CM_DS_S;

// Bytes of a CM_DS_S block with room for n deploy entries.
constexpr size_t cm_omDsSize(size_t n) { return sizeof(CM_DS_S) + n * sizeof(CM_LS_DEPLOY_INFO_S); }

extern "C" {
int32 createPBCMKVArray(size_t kvNum, CMKV ***table, CM_KV_S *kvArray);
void destroyPBCMKVArray(CMKV **table);
int32 cm_omAllocPbKvArray(size_t kvNum, CMKV ***table);
CMDSDEPLOYINFO *createCMDSDEPLOYINFO(uint32 lsId, uint32 kvNum, CM_KV_S *kvArray);
int32 createPBDeployInfoArray(size_t deployNum, CMDSDEPLOYINFO ***table, CM_LS_DEPLOY_INFO_S *entries);
void destroyCMDSDEPLOYINFO(CMDSDEPLOYINFO *info);
void destroyPbDeployInfoArray(size_t deployNum, CMDSDEPLOYINFO **table);
// After a failure what was built stays attached to out for destroyPBCMDS.
int32 fillPbCMDS(CMDS *out, CM_DS_S *ds);
// Releases the tables of a message built by fillPbCMDS and the message itself (an LV block).
void destroyPBCMDS(CMDS *msg);
int32 checkPbCMKV(CMKV *kv);
int32 checkFillOMDeployInfo(CMDSDEPLOYINFO *info, CM_LS_DEPLOY_INFO_S *entry);
int32 fillOMDeployInfo(CMDSDEPLOYINFO *info, CM_LS_DEPLOY_INFO_S *entry);
int32 fillOMDeployInfoArray(CMDSDEPLOYINFO **table, CM_LS_DEPLOY_INFO_S *entries, uint32 n);
// ds must have room for the message's deploy entries (cm_omDsSize(msg->n_deploy)).
int32 fillOMCMDS(CMDS *msg, CM_DS_S *ds);
}

// Info lines of a DS for the OM interface, and its print for the OM client's "getDs" debug command.
// Counts beyond the fixed arrays are read only as far as the arrays go.
extern "C" {
void cm_omCmcLogCfgArray(char *dsName, CM_KV_S *cfgArray, uint32 cfgNum);
void cm_omCmcLogDeployArray(char *dsName, CM_LS_DEPLOY_INFO_S *deployInfoArray, uint32 deployInfoNum);
void cm_omCmcLogDs(CM_DS_S *ds);
void cm_omCmcPrintDsInDiag(CM_DS_S *ds, void (*print)(const char *fmt, ...));
}
