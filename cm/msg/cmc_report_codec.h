// The client's state reports to the CM servers: the multi-LS KV-state report, the LS (or DS) KV-state
// report and the DS-state report, each a list of at most 8 key/value pairs per LS. Encoding borrows the
// record's strings and values until it returns and hands back one CM block (the multi report's through
// deleteCmcMutilReportKvStateMsg, the others' through freePbMsg); decoding copies into a new record
// released by the matching free function. Decoded defaults: md_name "root--mdomain", cluster_name
// "default_cm_name", session_id all ones, rsp_need_pb 0. A message whose counts exceed the elements it
// carries, more than 8 pairs per LS or a value over 256 bytes is refused with -1. No state: any thread.
#pragma once

#include <stdint.h>

#include "cms_cmc_msg.pb-c.h"
#include "common/cm_ls_view.h"
#include "common/cm_types.h"

#define CMC_REPORT_NAME_LEN 128
#define CMC_REPORT_KV_MAX 8

typedef struct tagCM_LS_REPORT_KV_S {
  uint32_t lsId;
  uint32_t statusNum;      // at most 8
  CM_KV_S *statusArray;    // the caller's pairs; a decoded entry owns a buffer of 8
} CM_LS_REPORT_KV_S;

typedef struct tagCmcMutilReportKvState {
  uint32_t ls_num;
  uint32_t ls_id;
  char ds_name[CMC_REPORT_NAME_LEN];
  uint64_t session_id;
  char md_name[CMC_REPORT_NAME_LEN];
  char cluster_name[CMC_REPORT_NAME_LEN];
  int32_t rsp_need_pb;
  CM_LS_REPORT_KV_S ls_array[];
} cmc_mutil_report_kv_state_t;

typedef struct tagCmcReportKvState {
  uint32_t ls_id;
  uint32_t kv_num;
  char ds_name[CMC_REPORT_NAME_LEN];
  uint64_t session_id;
  char md_name[CMC_REPORT_NAME_LEN];
  char cluster_name[CMC_REPORT_NAME_LEN];
  int32_t rsp_need_pb;
  CM_KV_S ls_kv[];
} cmc_report_kv_state_t;

typedef struct tagCmcReportDsState {
  char ds_name[CMC_REPORT_NAME_LEN];
  uint32_t reserve;
  uint32_t kv_num;
  uint64_t session_id;
  char md_name[CMC_REPORT_NAME_LEN];
  char cluster_name[CMC_REPORT_NAME_LEN];
  CM_KV_S ls_kv[];
} cmc_report_ds_state_t;

// 0; -1 bad arguments, a packed size of 0 or (multi) an entry of more than 8 pairs; -101 no memory or a
// packing mismatch (*pMsg null).
int32 encodeCmcMutilReportKvState(const cmc_mutil_report_kv_state_t *pKvState, void **pMsg, uint32_t *pMsgLen);
void deleteCmcMutilReportKvStateMsg(void **pMsg);
// 0 with *out a new record; -1 bad arguments or a refused message; -101 (multi and LS report) when the
// allocator, the unpacking or the record fails (-1 for the DS report). *out is written only on success.
int32 decodeCmcMutilReportKvState(const void *pMsg, uint32_t pMsgLen, cmc_mutil_report_kv_state_t **pKvState);
cmc_mutil_report_kv_state_t *allocCmcMutilReportKvState(uint32_t pLsNum);
void freeCmcMutilReportKvState(cmc_mutil_report_kv_state_t *p);

int32 encodeCmcReportKvState(const cmc_report_kv_state_t *pReportKvState, void **pMsg, uint32_t *pMsgLen);
int32 decodeCmcReportKvState(const void *pMsg, uint32_t pMsgLen, cmc_report_kv_state_t **pKvState);
cmc_report_kv_state_t *allocCmcReportKvState(uint32_t kvNum);
void freeCmcReportKvState(cmc_report_kv_state_t *p);

int32 encodeCmcReportDsState(const cmc_report_ds_state_t *pReportDsState, void **pMsg, uint32_t *pMsgLen);
int32 decodeCmcReportDsState(const void *pMsg, uint32_t pMsgLen, cmc_report_ds_state_t **pDsState);
cmc_report_ds_state_t *allocCmcReportDsState(uint32_t kvNum);
void freeCmcReportDsState(cmc_report_ds_state_t *p);
