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
  uint32_t statusNum;    // at most 8
  CM_KV_S *statusArray;  // the caller's pairs; a decoded entry owns a buffer of 8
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

// The server's answer to a state report, the LS-view request, the node-fault notice and the pt-view
// request (encode only). Decoders: 0 with *out a new record; -1 bad arguments, -101 no memory or bytes
// that do not unpack; on failure *out is null.
typedef struct tagCmcReportLsStateAck {
  int32_t ret;
  char dsName[CMC_REPORT_NAME_LEN];
  uint64_t lsVersion;
} cmc_report_ls_state_ack_t;

#define CMC_VIEW_NAME_LEN 32
typedef struct tagCmcGetLsView {
  uint32_t ls_id;
  char ls_view_name[CMC_VIEW_NAME_LEN];
  char src_view_name[CMC_VIEW_NAME_LEN];  // decodes to ls_view_name when absent or empty
  uint64_t session_id;
  char md_name[CMC_REPORT_NAME_LEN];
  char cluster_name[CMC_REPORT_NAME_LEN];
} cmc_get_ls_view_t;

typedef struct tagCmcBroadcastNodeFault {
  char node_fault_ip[256];
} cmc_broadcast_node_fault_t;

typedef struct tagCmcQueryPtviewReq {
  char md_name[CMC_REPORT_NAME_LEN];
  char cluster_name[CMC_REPORT_NAME_LEN];
  uint32_t ls_id;
  uint32_t query_type;
} cmc_query_ptview_req_s;

int32 encodeReportLsStateAck(const cmc_report_ls_state_ack_t *in, void **pMsg, uint32_t *pMsgLen);
int32 decodeReportLsStateAck(const void *pMsg, uint32_t pMsgLen, cmc_report_ls_state_ack_t **out);
cmc_report_ls_state_ack_t *allocReportLsStateAck(void);
void freeReportLsStateAck(cmc_report_ls_state_ack_t *p);
int32 encodeGetLsView(const cmc_get_ls_view_t *in, void **pMsg, uint32_t *pMsgLen);
int32 decodeGetLsView(const void *pMsg, uint32_t pMsgLen, cmc_get_ls_view_t **out);
cmc_get_ls_view_t *allocGetLsView(void);
void freeGetLsView(cmc_get_ls_view_t *p);
int32 encodeBroadcastNodeFault(const cmc_broadcast_node_fault_t *in, void **pMsg, uint32_t *pMsgLen);
int32 decodeBroadcastNodeFault(const void *pMsg, uint32_t pMsgLen, cmc_broadcast_node_fault_t **out);
cmc_broadcast_node_fault_t *allocBroadcastNodeFault(void);
void freeBroadcastNodeFault(cmc_broadcast_node_fault_t *p);
int32 encodeQueryPtviewReq(const cmc_query_ptview_req_s *in, void **pMsg, uint32_t *pMsgLen);
