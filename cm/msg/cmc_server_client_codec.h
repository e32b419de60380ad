// The server-client messages of the cms_cmc_msg schema: bootstrap and heartbeat, the role notices and
// role-change results, the KV-state request, the adapter response and the last-heartbeat command.
// Each message has an encoder (plain record to packed CM memory, released by the caller with
// deletePbMsg) and a decoder (packed bytes to a new plain record of CM LV memory, released with the
// message's free function), built on the frame of cm_pb_msg.h. Names are copied bounded (127 characters
// into 128 bytes, 255 into the 256-byte ip fields); absent or empty md and cluster names decode as
// "root--mdomain" and "default_cm_name". No state, no lock: any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cm_pb_msg.h"
#include "cms_cmc_msg.pb-c.h"
#include "common/cm_types.h"

#define CMC_NAME_LEN 128
#define CMC_IP_LEN 256
#define CMC_HB_VIRTUAL_DS_MAX 4
#define CMC_HB_SIMPLE_DS_MAX 7
#define CMC_DEFAULT_MD_NAME "root--mdomain"
#define CMC_DEFAULT_CLUSTER_NAME "default_cm_name"
#define CMC_DEFAULT_DS_NAME "cm_default_ds_name"

typedef struct tagCmcInfo {
  char ip[CMC_IP_LEN];
  uint32_t ls_id;
  uint32_t reserve;
} cmc_info_t;

typedef struct tagCmInfo {
  char ip[CMC_IP_LEN];
  uint32_t cm_id;
  uint8_t status;
  uint8_t reserve[3];
  uint64_t masterVersion;
} cm_info_t;

typedef struct tagCmMsgProcessInfo {
  uint64_t nodeSession;
  uint64_t processSession;
  uint32_t nodeId;
  uint32_t processId;
} CM_PROCESS_INFO_S;

typedef struct tagCmcBootstrapReq {
  cmc_info_t cmc_self;
  uint64_t session_id;
  uint64_t vsrsion;
  CM_PROCESS_INFO_S cmcProcessInfo;
  uint64_t sendReqTimeStamp;
  int32_t is_back_end_msg;
  char md_name[CMC_NAME_LEN];
  char cluster_name[CMC_NAME_LEN];
  char ds_name[CMC_NAME_LEN];
} cmc_bootstrap_req_t;

// The three heartbeat times are UINT64_MAX when not given.
typedef struct tagCmcBootstrapRes {
  int32_t retcode;
  uint64_t version;
  uint64_t session_id;
  cm_info_t cm_master;
  cmc_info_t cm_client;
  CM_PROCESS_INFO_S cmsProcessInfo;
  CM_PROCESS_INFO_S cmcProcessInfo;
  uint64_t sendReqTimeStamp;
  uint64_t client_hb_interval;
  uint64_t client_hb_timeout;
  uint64_t client_hb_false_timeout;
  char md_name[CMC_NAME_LEN];
  char cluster_name[CMC_NAME_LEN];
} cmc_bootstrap_res_t;

typedef struct tagCmHbExReq {
  uint64_t session_id;
  uint64_t client_send_time;
  uint64_t client_hb_timeout;
  uint32_t ls_id;
  uint32_t needForward;
  uint32_t virtualDsNum;
  char virtualDsNameArray[CMC_HB_VIRTUAL_DS_MAX][CMC_NAME_LEN];
  int32_t isBackEndMsg;
  uint32_t simpleDsNum;
  char simpleDsNameArray[CMC_HB_SIMPLE_DS_MAX][CMC_NAME_LEN];
  uint64_t reqClockTick;
  char md_name[CMC_NAME_LEN];
  char cluster_name[CMC_NAME_LEN];
} CM_HB_EX_REQ_S;

typedef enum { CMC_HB_STATUS_NORMAL = 0, CMC_HB_STATUS_INVALID = 1, CMC_HB_STATUS_BUTT = 2 } CMC_HB_STATUS_E;

typedef struct tagCmHbRsp {
  uint64_t session_id;
  uint64_t client_send_time;
  uint32_t ls_id;
  uint32_t pad;
  uint64_t masterVersion;
  uint64_t rspClockTick;
  uint32_t isMasterRsp;
  uint32_t master_lsid;  // 0xFFFFFFFF: not given
  CMC_HB_STATUS_E hbStatus;
  uint64_t client_hb_interval;
  uint64_t client_hb_timeout;
  uint64_t client_hb_false_timeout;
  char md_name[CMC_NAME_LEN];
  char cluster_name[CMC_NAME_LEN];
} CM_HB_RSP_S;

typedef struct tagCmsNotifyRoleToSlaveReq {
  cmc_info_t cur_master;
  uint64_t serialNum;
  char ds_name[CMC_NAME_LEN];
  char md_name[CMC_NAME_LEN];
  char cluster_name[CMC_NAME_LEN];
} cms_notify_role_to_slave_req_t;

typedef struct tagCmsNotifyRoleToMasterReq {
  cmc_info_t new_master;
  uint64_t serialNum;
  uint64_t version;
  char ds_name[CMC_NAME_LEN];
  char md_name[CMC_NAME_LEN];
  char cluster_name[CMC_NAME_LEN];
} cms_notify_role_to_master_req_t;

typedef struct tagCmcReportResult {
  int32_t retcode;
  uint32_t ls_id;
  uint64_t serialNum;
  char ds_name[CMC_NAME_LEN];
  char md_name[CMC_NAME_LEN];
  char cluster_name[CMC_NAME_LEN];
} cmc_report_drop_result_t;
typedef cmc_report_drop_result_t cmc_report_rise_result_t;

// session_id travels in no message: the codec neither packs nor fills it.
typedef struct tagCmcReportKvStateReq {
  cm_info_t cm_master;
  cmc_info_t cm_client;
  char ds_name[CMC_NAME_LEN];
  char md_name[CMC_NAME_LEN];
  char cluster_name[CMC_NAME_LEN];
  uint32_t session_id;
} cmc_report_kv_state_req_t;

// One CM memory block: the three fields and buf_len payload bytes.
typedef struct tagAdapterResponseMsg {
  uint64_t req_id;
  uint32_t buf_len;
  uint32_t reserve;
  uint8_t buf[];
} adapter_response_msg_t;

typedef struct tagCmcSetLastHbCommand {
  uint32_t ls_id;
  int64_t reset_lasthb_time;
  uint64_t session_id;
} cmc_set_lasthb_command_s;

// Sub-message converters (plain to protobuf points ip into the plain record; protobuf to plain copies).
void fillPbCmcInfo(CMCINFO *pb, const cmc_info_t *in);
void fillPbCmInfo(CMINFO *pb, const cm_info_t *in);
void fillPbProcessInfo(CMCPROCESSINFO *pb, const CM_PROCESS_INFO_S *in);
void fillCmcInfo(cmc_info_t *out, const CMCINFO *pb);
void fillCmInfo(cm_info_t *out, const CMINFO *pb);
void fillProcessInfo(CM_PROCESS_INFO_S *out, const CMCPROCESSINFO *pb);

// Encoders: 0 with *pMsg / *pMsgLen the packed bytes; -1 bad argument or packing; -101 no memory.
// Decoders: 0 with *out a new record; -1 / -101 as each message states below. out must not be null.
#define CMC_CODEC_DECLARE(T, Enc, Dec, Alloc, Free)       \
  int32 Enc(const T *in, void **pMsg, uint32_t *pMsgLen); \
  int32 Dec(const void *pMsg, uint32_t pMsgLen, T **out); \
  T *Alloc(void);                                         \
  void Free(T *p);

// decodeBootStrapReq: -101 for every failure after its argument checks, and then *out is null.
CMC_CODEC_DECLARE(cmc_bootstrap_req_t, encodeBootStrapReq, decodeBootStrapReq, allocBootStrapReq, freeBootStrapReq)
// decodeBootStrapRes: -101 when it does not unpack; the zeroed record stays in *out.
CMC_CODEC_DECLARE(cmc_bootstrap_res_t, encodeBootStrapRes, decodeBootStrapRes, allocBootStrapRes, freeBootStrapRes)
// Heartbeat decoders: -1 for every failure (also before cm_init_hb_pb_unpacking_allocator); the record
// stays in *out. decodeHbReq takes at most 4 virtual names and never more than the message carries,
// and at most 7 simple names; encodeHbReq refuses simpleDsNum above 7 (-1).
CMC_CODEC_DECLARE(CM_HB_EX_REQ_S, encodeHbReq, decodeHbReq, allocHbReq, freeHbReq)
CMC_CODEC_DECLARE(CM_HB_RSP_S, encodeHbRsp, decodeHbRsp, allocHbRsp, freeHbRsp)
// Role notices and reports: failures after the allocation leave the record in *out.
CMC_CODEC_DECLARE(cms_notify_role_to_slave_req_t, encodeNotifyRoleToSlaveReq, decodeNotifyRoleToSlaveReq,
                  allocNotifyRoleToSlaveReq, freeNotifyRoleToSlaveReq)
// The master notice always carries "default_cm_name" as its cluster name.
CMC_CODEC_DECLARE(cms_notify_role_to_master_req_t, encodeNotifyRoleToMasterReq, decodeNotifyRoleToMasterReq,
                  allocNotifyRoleToMasterReq, freeNotifyRoleToMasterReq)
CMC_CODEC_DECLARE(cmc_report_drop_result_t, encodeReportDropResult, decodeReportDropResult, allocReportDropResult,
                  freeReportDropResult)
int32 encodeReportRiseResult(const cmc_report_rise_result_t *in, void **pMsg, uint32_t *pMsgLen);
int32 decodeReportRiseResult(const void *pMsg, uint32_t pMsgLen, cmc_report_rise_result_t **out);
cmc_report_rise_result_t *allocReportRiseResult(void);
void freeReportRiseResult(cmc_report_rise_result_t *p);
CMC_CODEC_DECLARE(cmc_report_kv_state_req_t, encodeReportKvStateReq, decodeReportKvStateReq, allocReportKvStateReq,
                  freeReportKvStateReq)
#undef CMC_CODEC_DECLARE

// Adapter response: the packed buf carries exactly buf_len bytes of in->buf. The decoder refuses (-1,
// *out null, nothing kept) a response whose buf_len differs from its bytes: a shorter or longer
// payload than announced is never handed to a requester as an answer.
int32 encodeAdapterResponseMsg(const adapter_response_msg_t *in, void **pMsg, uint32_t *pMsgLen);
int32 decodeAdapterResponseMsg(const void *pMsg, uint32_t pMsgLen, adapter_response_msg_t **out);
adapter_response_msg_t *allocAdapterResponseMsg(const ADAPTERRESPONSEMSG *pb);
void freeAdapterResponseMsg(adapter_response_msg_t *p);

// Last-heartbeat command: session_id 0 when absent. The decoder returns -1 on every failure.
int32 encode_set_lasthb_command_msg(const cmc_set_lasthb_command_s *in, void **pMsg, uint32_t *pMsgLen);
int32 decode_cmc_set_lasthb_command(const void *pMsg, uint32_t pMsgLen, cmc_set_lasthb_command_s **command);
cmc_set_lasthb_command_s *alloc_cmc_set_lasthb_command_msg(void);
void free_cmc_set_lasthb_command_msg(cmc_set_lasthb_command_s *p);

// The forwarding wrappers of each message over the functions protoc-c generates.
#define CMC_PB_WRAPPERS_DECLARE(wp, P)                                   \
  size_t wp##get_packed_size(const P *m);                                \
  size_t wp##pack(const P *m, uint8_t *out);                             \
  P *wp##unpack(ProtobufCAllocator *a, size_t len, const uint8_t *data); \
  void wp##free_unpacked(P *m, ProtobufCAllocator *a);
CMC_PB_WRAPPERS_DECLARE(cmc_bootstrap_req_, CMCBOOTSTRAPREQ)
CMC_PB_WRAPPERS_DECLARE(cmc_bootstrap_res_, CMCBOOTSTRAPRES)
CMC_PB_WRAPPERS_DECLARE(cmc_hb_req_, CMCHBEXREQ)
CMC_PB_WRAPPERS_DECLARE(cmc_hb_rsp_, CMCHBRSP)
CMC_PB_WRAPPERS_DECLARE(cms_notify_role_to_slave_req_, CMSNOTIFYROLETOSLAVEREQ)
CMC_PB_WRAPPERS_DECLARE(cms_notify_role_to_master_req_, CMSNOTIFYROLETOMASTERREQ)
CMC_PB_WRAPPERS_DECLARE(cmc_report_drop_result_, CMCREPORTDROPRESULT)
CMC_PB_WRAPPERS_DECLARE(cmc_report_rise_result_, CMCREPORTRISERESULT)
CMC_PB_WRAPPERS_DECLARE(cmc_report_kv_state_req_, CMCREPORTKVSTATEREQ)
CMC_PB_WRAPPERS_DECLARE(cm_adapter_response_msg_, ADAPTERRESPONSEMSG)
CMC_PB_WRAPPERS_DECLARE(cmc_set_lasthb_command_msg_, CMCRESETLASTHBCOMMAND)
#undef CMC_PB_WRAPPERS_DECLARE
