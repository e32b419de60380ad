// The topic request codecs: subscribe, get, set, create and delete requests of a CM client (and of the
// management-domain name-service client), each with the common information of CMC_NS_REQ_COMMON_INFO.
//
// Encoders go through encodePbMsg: the common information and the subscribe filter key hold their own
// 128-byte copies (at most 127 characters); the set and create value bytes are borrowed from the record.
// Decoders hand out a new zeroed record of CM memory with every present string copied (at most 127
// characters; an absent topic name stays empty, no defaults) and, for set and create, a value buffer
// of the received bytes' length (none for an empty value), released with the matching free function.
// After a failed decode the out pointer is null, except that the set and create decoders leave it as it
// was when they fail before taking the record. No state, no lock.
#pragma once

#include "cm_pb_msg.h"
#include "cms_cmc_msg.pb-c.h"

#define CMC_NS_NAME_LEN 128

typedef enum cm_topic_type {
  CM_TOPIC_TYPE_LSVIEW = 0,
  CM_TOPIC_TYPE_NS = 1,
  CM_TOPIC_TYPE_PTVIEW = 2,
  CM_TOPIC_TYPE_MDGROUP_VIEW = 3,
} cm_topic_type_e;

typedef struct cmc_ns_req_common_info {
  char cluster_name[CMC_NS_NAME_LEN];
  char md_name[CMC_NS_NAME_LEN];
  char topic_name[CMC_NS_NAME_LEN];  // the topic, or the name-service path of get, set, create, delete
  u32 ls_id;
  u64 session_id;
  u64 master_version;
  cm_topic_type_e type;
} cmc_ns_req_common_info;

typedef struct cmc_subscribe_req {
  cmc_ns_req_common_info basic_info;
  char filter_key[CMC_NS_NAME_LEN];
} cmc_subscribe_req;
typedef struct cmc_get_req {
  cmc_ns_req_common_info basic_info;
} cmc_get_req;
typedef struct cmc_set_req {
  cmc_ns_req_common_info basic_info;
  char *value;
  s32 value_len;
  s64 version;
} cmc_set_req;
typedef struct cmc_create_req {
  cmc_ns_req_common_info basic_info;
  char *value;
  s32 value_len;
  s32 ttl;
} cmc_create_req;
typedef struct cmc_delete_req {
  cmc_ns_req_common_info basic_info;
  s64 version;
} cmc_delete_req;

// The common information with its three string buffers; 0, or -101 with *pb_info left as it was.
// The topic name's allocation carries the trace point "CMC_NS_REQ_MSG_TOPIC_NAME_MALLOC_FAIL_1".
int32 createCmcReqCommonInfo(CMCNSREQCOMMONINFO **pb_info);
void fillPbCmcNsCommonInfo(const cmc_ns_req_common_info *info, CMCNSREQCOMMONINFO *pb);
void fillCmcNsCommonInfo(cmc_ns_req_common_info *info, const CMCNSREQCOMMONINFO *pb);
void deletePbCmcNsReqCommonInfo(CMCNSREQCOMMONINFO *pb);  // null ignored

// Encoders: 0, -1 (bad argument) or -101 (nothing could be built or no buffer).
int32 encodeCmcSubscribeReq(const cmc_subscribe_req *req, void **pMsg, uint32_t *pMsgLen);
int32 encodeCmcGetReq(const cmc_get_req *req, void **pMsg, uint32_t *pMsgLen);
int32 encodeCmcSetReq(const cmc_set_req *req, void **pMsg, uint32_t *pMsgLen);
int32 encodeCmcCreateReq(const cmc_create_req *req, void **pMsg, uint32_t *pMsgLen);
int32 encodeCmcDeleteReq(const cmc_delete_req *req, void **pMsg, uint32_t *pMsgLen);
CMCSUBSCRIBEREQ *createSubscribeReq(const cmc_subscribe_req *req);
CMCGETREQ *createGetReq(const cmc_get_req *req);
CMCSETREQ *createSetReq(const cmc_set_req *req);
CMCCREATEREQ *createCreateReq(const cmc_create_req *req);
CMCDELETEREQ *createCmcDeleteReq(const cmc_delete_req *req);
void deletePbSubscribeReq(CMCSUBSCRIBEREQ *pb);  // each: null ignored
void deletePbGetReq(CMCGETREQ *pb);
void deletePbSetReq(CMCSETREQ *pb);
void deletePbCreateReq(CMCCREATEREQ *pb);
void deletePbCmcDeleteReq(CMCDELETEREQ *pb);

// Decoders: subscribe, get and delete 0, -1 or -101; set and create 0 or -1.
int32 decodeCmcSubscribeReq(const void *pMsg, uint32_t pMsgLen, cmc_subscribe_req **req);
int32 decodeCmcGetReq(const void *pMsg, uint32_t pMsgLen, cmc_get_req **req);
int32 decodeCmcSetReq(const void *pMsg, uint32_t pMsgLen, cmc_set_req **req);
int32 decodeCmcCreateReq(const void *pMsg, uint32_t pMsgLen, cmc_create_req **req);
int32 decodeCmcDeleteReq(const void *pMsg, uint32_t pMsgLen, cmc_delete_req **req);
void fillCmcSubscribeReq(cmc_subscribe_req *req, const CMCSUBSCRIBEREQ *pb);
void fillCmcGetReq(cmc_get_req *req, const CMCGETREQ *pb);
void fillCmcSetReq(cmc_set_req *req, const CMCSETREQ *pb);
void fillCmcCreateReq(cmc_create_req *req, const CMCCREATEREQ *pb);
void fillCmcDeleteReq(cmc_delete_req *req, const CMCDELETEREQ *pb);
void freeSubscribeReq(cmc_subscribe_req *req);  // each: null ignored
void freeCmcGetReq(cmc_get_req *req);
void freeCmcSetReq(cmc_set_req *req);
void freeCmcCreateReq(cmc_create_req *req);
void freeCmcDeleteReq(cmc_delete_req *req);
