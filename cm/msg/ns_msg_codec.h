// The name-service codecs: create, set, get and delete requests and answers with their node stat and
// node information, the topic-sync check and the namespace information, between the records of
// ns_client_types.h and the messages of ns_client.proto.
//
// Encoders point the messages at the record's paths and values (nothing copied before packing); the
// packed buffer is the caller's, released with any of the delete...Msg functions or freePbMsg. Decoders
// copy into the record: a path buffer of the received length + 1 holding at most 127 characters, a value
// buffer of the value's length (none for an empty value, whose value_len is 0 and whose pointer stays),
// released with the record's freeFor... function. The record comes in cleared; a failed decode leaves
// its fields unfilled and its pointers as they came (a path taken before a failed value is released and
// cleared). Failure codes are -1 and -101 (CM_ERR_MALLOC_FAIL) as each function says; callers test for
// non-zero. No state, no lock.
#pragma once

#include "cm_pb_msg.h"
#include "ns_client.pb-c.h"
#include "ns_client_types.h"

typedef struct ns_create_req {
  ns_hdl_t ns_hdl;
  s32 ttl;
  ns_name_info_t name_info;
} ns_create_req_s;
typedef struct ns_create_rsp {
  s32 ret;
} ns_create_rsp_s;
typedef struct ns_set_req {
  ns_hdl_t ns_hdl;
  ns_name_info_t name_info;
} ns_set_req_s;
typedef struct ns_set_rsp {
  s32 ret;
  ns_stat_t stat;
} ns_set_rsp_s;
typedef struct ns_get_req {
  ns_hdl_t ns_hdl;
  char *path;
} ns_get_req_s;
typedef struct ns_get_rsp {
  s32 ret;
  ns_name_info_t name_info;
} ns_get_rsp_s;
typedef struct ns_delete_req {
  ns_hdl_t ns_hdl;
  s32 version;
  char *path;
} ns_delete_req_s;
typedef struct ns_delete_rsp {
  s32 ret;
} ns_delete_rsp_s;

typedef struct ns_sync_req {
  ns_multi_info_s multi_ns_info;
} ns_sync_req_s;
typedef struct ns_sync_rep {
  s32 ret;
  ns_multi_info_s multi_ns_info_rep;
} ns_sync_rep_s;
typedef struct cm_ns_namespace_info {
  char namespace_path[NS_PATH_LEN];
  s32 result;
} cm_ns_namespace_info_s;

// Encoders: 0, -1 or -101 (create request, answers); set, get and delete requests fail with -1 only.
int32 encodeNsCreateReq(const ns_create_req_s *req, void **pMsg, uint32_t *pMsgLen);
int32 encodeNsSetReq(const ns_set_req_s *req, void **pMsg, uint32_t *pMsgLen);
int32 encodeNsGetReq(const ns_get_req_s *req, void **pMsg, uint32_t *pMsgLen);
int32 encodeNsDeleteReq(const ns_delete_req_s *req, void **pMsg, uint32_t *pMsgLen);
int32 encodeNsCreateRsp(const ns_create_rsp_s *rsp, void **pMsg, uint32_t *pMsgLen);
int32 encodeNsSetRsp(const ns_set_rsp_s *rsp, void **pMsg, uint32_t *pMsgLen);
int32 encodeNsGetRsp(const ns_get_rsp_s *rsp, void **pMsg, uint32_t *pMsgLen);
int32 encodeNsDeleteRsp(const ns_delete_rsp_s *rsp, void **pMsg, uint32_t *pMsgLen);
// Decoders: requests -1 (bad argument) or -101; answers -1.
int32 decodeNsCreateReq(const void *pMsg, uint32_t pMsgLen, ns_create_req_s *req);
int32 decodeNsSetReq(const void *pMsg, uint32_t pMsgLen, ns_set_req_s *req);
int32 decodeNsGetReq(const void *pMsg, uint32_t pMsgLen, ns_get_req_s *req);
int32 decodeNsDeleteReq(const void *pMsg, uint32_t pMsgLen, ns_delete_req_s *req);
int32 decodeNsCreateRsp(const void *pMsg, uint32_t pMsgLen, ns_create_rsp_s *rsp);
int32 decodeNsSetRsp(const void *pMsg, uint32_t pMsgLen, ns_set_rsp_s *rsp);
int32 decodeNsGetRsp(const void *pMsg, uint32_t pMsgLen, ns_get_rsp_s *rsp);
int32 decodeNsDeleteRsp(const void *pMsg, uint32_t pMsgLen, ns_delete_rsp_s *rsp);

// Packers of built messages.
int32 createNsCreateReqMsg(const NSCREATEREQ *pbReq, void **pMsg, uint32_t *pMsgLen);
int32 createNsSetReqMsg(const NSSETREQ *pbReq, void **pMsg, uint32_t *pMsgLen);
int32 createNsGetReqMsg(const NSGETREQ *pbReq, void **pMsg, uint32_t *pMsgLen);
int32 createNsDeleteReqMsg(const NSDELETEREQ *pbReq, void **pMsg, uint32_t *pMsgLen);
int32 createNsCreateRspMsg(const NSCREATERSP *pbRsp, void **pMsg, uint32_t *pMsgLen);
int32 createNsSetRspMsg(const NSSETRSP *pbRsp, void **pMsg, uint32_t *pMsgLen);
int32 createNsGetRspMsg(const NSGETRSP *pbRsp, void **pMsg, uint32_t *pMsgLen);
int32 createNsDeleteRspMsg(const NSDELETERSP *pbRsp, void **pMsg, uint32_t *pMsgLen);
// Buffer releases (interchangeable): release *pMsg when present and clear it.
void deleteNsCreateReqMsg(void **pMsg);
void deleteNsCreateRspMsg(void **pMsg);
void deleteNsSetReqMsg(void **pMsg);
void deleteNsSetRspMsg(void **pMsg);
void deleteNsGetReqMsg(void **pMsg);
void deleteNsGetRspMsg(void **pMsg);
void deleteNsDeleteReqMsg(void **pMsg);
void deleteNsDeleteRspMsg(void **pMsg);

// Protobuf structures of CM memory: build (0 or a code, the slot cleared on failure), fill, release.
int32 createPbNsState(NSSTATE **pPbState);
void fillPbNsState(const ns_stat_t *stat, NSSTATE *pbState);
void deletePbNsState(NSSTATE **pPbState);
void fillNsState(const NSSTATE *pbState, ns_stat_t *stat);
int32 createPbNsNameInfo(NSNAMEINFO **pPbInfo);
void fillPbNsNameInfo(const ns_name_info_t *info, NSNAMEINFO *pbInfo);
void deletePbNsNameInfo(NSNAMEINFO **pPbInfo);
void fillNsNameInfo(const NSNAMEINFO *pbInfo, ns_name_info_t *info);
int32 createPbNsCreateReq(NSCREATEREQ **pPbReq);
void fillPbNsCreateReq(const ns_create_req_s *req, NSCREATEREQ *pbReq);
void deletePbNsCreateReq(NSCREATEREQ **pPbReq);
int32 createPbNsSetReq(NSSETREQ **pPbReq);
void fillPbNsSetReq(const ns_set_req_s *req, NSSETREQ *pbReq);
void deletePbNsSetReq(NSSETREQ **pPbReq);
int32 createPbNsGetReq(NSGETREQ **pPbReq);
void fillPbNsGetReq(const ns_get_req_s *req, NSGETREQ *pbReq);
void deletePbNsGetReq(NSGETREQ **pPbReq);
int32 createPbNsDeleteReq(NSDELETEREQ **pPbReq);
void fillPbNsDeleteReq(const ns_delete_req_s *req, NSDELETEREQ *pbReq);
void deletePbNsDeleteReq(NSDELETEREQ **pPbReq);
int32 createPbNsGetRsp(NSGETRSP **pPbRsp);
void fillPbNsGetRsp(const ns_get_rsp_s *rsp, NSGETRSP *pbRsp);
void deletePbNsGetRsp(NSGETRSP **pPbRsp);

// Record buffers: allocate for an unpacked message (0 or -101), fill, release (each present buffer,
// its pointer cleared).
int32 allocForNsNameInfo(char **pPath, uint32_t pathLen, char **pValue, uint32_t valueLen);
void freeForNsNameInfo(char **pPath, char **pValue);
int32 allocForPath(char **pPath, uint32_t len);
void freeForPath(char **pPath);
int32 allocForNsCreateReq(const NSCREATEREQ *pbReq, ns_create_req_s *req);
void fillNsCreateReq(const NSCREATEREQ *pbReq, ns_create_req_s *req);
void freeForNsCreateReq(ns_create_req_s *req);
int32 allocForNsSetReq(const NSSETREQ *pbReq, ns_set_req_s *req);
void fillNsSetReq(const NSSETREQ *pbReq, ns_set_req_s *req);
void freeForNsSetReq(ns_set_req_s *req);
int32 allocForNsGetReq(const NSGETREQ *pbReq, ns_get_req_s *req);
void fillNsGetReq(const NSGETREQ *pbReq, ns_get_req_s *req);
void freeForNsGetReq(ns_get_req_s *req);
int32 allocForNsDeleteReq(const NSDELETEREQ *pbReq, ns_delete_req_s *req);
void fillNsDeleteReq(const NSDELETEREQ *pbReq, ns_delete_req_s *req);
void freeForNsDeleteReq(ns_delete_req_s *req);
int32 allocForNsGetRsp(const NSGETRSP *pbRsp, ns_get_rsp_s *rsp);
void fillNsGetRsp(const NSGETRSP *pbRsp, ns_get_rsp_s *rsp);
void freeForNsGetRsp(ns_get_rsp_s *rsp);

// Topic sync. The request decoder takes the record's ns_info_count on entry as the capacity of an
// entry array the record already holds and refuses more elements (-1, nothing written); with no array it
// allocates one entry per element (released with freeNsInfoArray). An element without a name gives an
// empty path.
int32 encodeNsTopicSyncReq(const ns_sync_req_s *req, void **pMsg, uint32_t *pMsgLen);
int32 decodeNsSyncRsp(const void *pMsg, uint32_t pMsgLen, ns_sync_rep_s *rsp);
int32 encodeNsSyncRsp(const ns_sync_rep_s *rsp, void **pMsg, uint32_t *pMsgLen);
int32 decodeNsSyncReq(const void *pMsg, uint32_t pMsgLen, ns_sync_req_s *req);
void freeNsInfoArray(ns_info_s *arr);
void deleteNsSyncReqMsg(void **pMsg);
void deleteNsSyncRspMsg(void **pMsg);
int32 createPbNsSyncReq(NSMULTICHECKINFO **pPbReq, uint32_t count);
void deletePbNsSyncReq(NSMULTICHECKINFO **pPbReq);

// The namespace information: 0, -1 or -101 (encode), 0 or -1 (decode).
int32 ns_encode_namespace_info(const cm_ns_namespace_info_s *info, void **pMsg, uint32_t *pMsgLen);
int32 ns_decode_namespace_info(const void *pMsg, uint32_t pMsgLen, cm_ns_namespace_info_s *info);
