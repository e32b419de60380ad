// The name-service messages' shared elements: the node stat and node information, their protobuf
// structures, and the record buffers decoders allocate for paths and values.
#include "ns_codec_internal.h"

using ns_codec::build;
using ns_codec::release;

int32 createPbNsState(NSSTATE **pPbState) {
  return build(pPbState, ns__state__init, "alloc mem for *pPbState failed.");
}

void fillPbNsState(const ns_stat_t *stat, NSSTATE *pbState) {
  pbState->create_idx = stat->create_idx;
  pbState->modify_idx = stat->modify_idx;
  pbState->version = stat->version;
}

void deletePbNsState(NSSTATE **pPbState) { release(pPbState); }

void fillNsState(const NSSTATE *pbState, ns_stat_t *stat) {
  stat->create_idx = pbState->create_idx;
  stat->modify_idx = pbState->modify_idx;
  stat->version = pbState->version;
}

int32 createPbNsNameInfo(NSNAMEINFO **pPbInfo) {
  int32 ret = build(pPbInfo, ns__name__info__init, "alloc mem for *pPbInfo failed.");
  if (ret != 0) return ret;
  ret = createPbNsState(&(*pPbInfo)->stat);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "create pbNsState failed.");
    release(pPbInfo);
  }
  return ret;
}

void fillPbNsNameInfo(const ns_name_info_t *info, NSNAMEINFO *pbInfo) {
  pbInfo->path = info->path;
  fillPbNsState(&info->stat, pbInfo->stat);
  // A negative length or a missing value packs as empty bytes rather than a huge read.
  const bool has = info->value != nullptr && info->value_len > 0;
  pbInfo->value.len = has ? static_cast<size_t>(info->value_len) : 0;
  pbInfo->value.data = has ? reinterpret_cast<uint8_t *>(info->value) : nullptr;
}

void deletePbNsNameInfo(NSNAMEINFO **pPbInfo) {
  if (pPbInfo == nullptr || *pPbInfo == nullptr) return;
  deletePbNsState(&(*pPbInfo)->stat);
  release(pPbInfo);
}

void fillNsNameInfo(const NSNAMEINFO *pbInfo, ns_name_info_t *info) {
  if (pbInfo->path != nullptr && info->path != nullptr) ns_codec::copy_path(info->path, pbInfo->path);
  if (pbInfo->stat != nullptr) fillNsState(pbInfo->stat, &info->stat);
  info->value_len = static_cast<s32>(pbInfo->value.len);
  if (pbInfo->value.len > 0 && pbInfo->value.data != nullptr && info->value != nullptr) {
    memcpy(info->value, pbInfo->value.data, pbInfo->value.len);
  }
}

int32 allocForPath(char **pPath, uint32_t len) {
  *pPath = static_cast<char *>(__cm_mem_malloc_lv(__func__, __LINE__, len));
  if (*pPath == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for *pPath failed.");
    return CM_ERR_MALLOC_FAIL;
  }
  return 0;
}

void freeForPath(char **pPath) { release(pPath); }

int32 allocForNsNameInfo(char **pPath, uint32_t pathLen, char **pValue, uint32_t valueLen) {
  if (pathLen != 0 && allocForPath(pPath, pathLen) != 0) return CM_ERR_MALLOC_FAIL;
  if (valueLen != 0) {
    *pValue = static_cast<char *>(__cm_mem_malloc_lv(__func__, __LINE__, valueLen));
    if (*pValue == nullptr) {
      CM_LOG(CM_LOG_ERR, "alloc mem for *pValue failed.");
      if (pathLen != 0) freeForPath(pPath);
      return CM_ERR_MALLOC_FAIL;
    }
  }
  return 0;
}

void freeForNsNameInfo(char **pPath, char **pValue) {
  release(pPath);
  release(pValue);
}

namespace {

// The record buffers of one received node: the path's length + 1, the value's length.
int32 alloc_node(const NSNAMEINFO *pbInfo, ns_name_info_t *info) {
  const uint32_t pathLen =
      pbInfo == nullptr || pbInfo->path == nullptr ? 0 : static_cast<uint32_t>(strlen(pbInfo->path) + 1);
  const uint32_t valueLen = pbInfo == nullptr ? 0 : static_cast<uint32_t>(pbInfo->value.len);
  if (allocForNsNameInfo(&info->path, pathLen, &info->value, valueLen) != 0) {
    CM_LOG(CM_LOG_ERR, "alloc mem for NsNameInfo failed.");
    return CM_ERR_MALLOC_FAIL;
  }
  return 0;
}

}  // namespace

int32 allocForNsCreateReq(const NSCREATEREQ *pbReq, ns_create_req_s *req) {
  return alloc_node(pbReq->name_info, &req->name_info);
}
int32 allocForNsSetReq(const NSSETREQ *pbReq, ns_set_req_s *req) {
  return alloc_node(pbReq->name_info, &req->name_info);
}
int32 allocForNsGetRsp(const NSGETRSP *pbRsp, ns_get_rsp_s *rsp) {
  return alloc_node(pbRsp->name_info, &rsp->name_info);
}

namespace {

// The path buffer of a request that carries a lone path (get, delete).
int32 alloc_lone_path(const char *received, char **path) {
  if (received == nullptr) return 0;
  if (allocForPath(path, static_cast<uint32_t>(strlen(received) + 1)) != 0) {
    CM_LOG(CM_LOG_ERR, "alloc mem for path failed.");
    return CM_ERR_MALLOC_FAIL;
  }
  return 0;
}

}  // namespace

int32 allocForNsGetReq(const NSGETREQ *pbReq, ns_get_req_s *req) { return alloc_lone_path(pbReq->path, &req->path); }
int32 allocForNsDeleteReq(const NSDELETEREQ *pbReq, ns_delete_req_s *req) {
  return alloc_lone_path(pbReq->path, &req->path);
}

void freeForNsCreateReq(ns_create_req_s *req) {
  if (req != nullptr) freeForNsNameInfo(&req->name_info.path, &req->name_info.value);
}
void freeForNsSetReq(ns_set_req_s *req) {
  if (req != nullptr) freeForNsNameInfo(&req->name_info.path, &req->name_info.value);
}
void freeForNsGetRsp(ns_get_rsp_s *rsp) {
  if (rsp != nullptr) freeForNsNameInfo(&rsp->name_info.path, &rsp->name_info.value);
}
void freeForNsGetReq(ns_get_req_s *req) {
  if (req != nullptr) freeForPath(&req->path);
}
void freeForNsDeleteReq(ns_delete_req_s *req) {
  if (req != nullptr) freeForPath(&req->path);
}

void deleteNsCreateReqMsg(void **pMsg) { ns_codec::release(reinterpret_cast<char **>(pMsg)); }
void deleteNsCreateRspMsg(void **pMsg) { deleteNsCreateReqMsg(pMsg); }
void deleteNsSetReqMsg(void **pMsg) { deleteNsCreateReqMsg(pMsg); }
void deleteNsSetRspMsg(void **pMsg) { deleteNsCreateReqMsg(pMsg); }
void deleteNsGetReqMsg(void **pMsg) { deleteNsCreateReqMsg(pMsg); }
void deleteNsGetRspMsg(void **pMsg) { deleteNsCreateReqMsg(pMsg); }
void deleteNsDeleteReqMsg(void **pMsg) { deleteNsCreateReqMsg(pMsg); }
void deleteNsDeleteRspMsg(void **pMsg) { deleteNsCreateReqMsg(pMsg); }
