// The name service's topic-sync check (NS_MULTI_CHECK_INFO) and namespace information.
#include "ns_codec_internal.h"

using ns_codec::release;

namespace {

void fill_pb_entries(const ns_multi_info_s *info, NSMULTICHECKINFO *pb) {
  pb->has_version = 1;
  pb->version = info->version;
  pb->n_ns_info_arr = info->ns_info_count;
  for (u32 i = 0; i < info->ns_info_count; ++i) {
    pb->ns_info_arr[i]->ns_name = const_cast<char *>(info->ns_info_arr[i].path);
    pb->ns_info_arr[i]->has_exist = 1;
    pb->ns_info_arr[i]->exist = info->ns_info_arr[i].exist;
  }
}

void fill_entries(const NSMULTICHECKINFO *pb, ns_multi_info_s *info) {
  info->version = static_cast<u32>(pb->version);
  info->ns_info_count = static_cast<u32>(pb->n_ns_info_arr);
  for (size_t i = 0; i < pb->n_ns_info_arr; ++i) {
    const NSINFOARRAY *e = pb->ns_info_arr[i];
    ns_codec::copy_path(info->ns_info_arr[i].path, e->ns_name == nullptr ? "" : e->ns_name);
    info->ns_info_arr[i].exist = e->has_exist ? e->exist : 0;
  }
}

int32 createNsSyncReqMsg(const NSMULTICHECKINFO *pb, void **pMsg, uint32_t *pMsgLen) {
  return ns_codec::pack("NsSyncReq", "pbReq", ns__multi__check__info__get_packed_size, ns__multi__check__info__pack,
                        pb, pMsg, pMsgLen, -1) == 0
             ? 0
             : -1;
}

// The encoders of request and answer: one message, built for the list's entries.
int32 encode_sync(const ns_multi_info_s *info, bool answer, s32 ret, void **pMsg, uint32_t *pMsgLen) {
  const char *member = answer ? "NsGetRsp" : "NsSyncReq";
  if (info->ns_info_count > 0 && info->ns_info_arr == nullptr) {
    CM_LOG(CM_LOG_ERR, "input Param is NULL.");
    return -1;
  }
  NSMULTICHECKINFO *pb = nullptr;
  if (createPbNsSyncReq(&pb, info->ns_info_count) != 0) {
    CM_LOG(CM_LOG_ERR, "create %s failed.", member);
    return -1;
  }
  pb->has_ret = 1;
  pb->ret = answer ? ret : 0;
  fill_pb_entries(info, pb);
  const int32 r = createNsSyncReqMsg(pb, pMsg, pMsgLen);
  if (r != 0) CM_LOG(CM_LOG_ERR, "create %s Msg failed.", member);
  deletePbNsSyncReq(&pb);
  return r;
}

int32 allocForNsSyncRsp(const NSMULTICHECKINFO *pb, ns_sync_rep_s *rsp) {
  ns_multi_info_s &info = rsp->multi_ns_info_rep;
  if (pb->n_ns_info_arr == 0) {
    info.ns_info_arr = nullptr;
    return 0;
  }
  info.ns_info_arr =
      static_cast<ns_info_s *>(__cm_mem_malloc_lv(__func__, __LINE__, pb->n_ns_info_arr * sizeof(ns_info_s)));
  if (info.ns_info_arr == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for ns_info_arr failed.");
    return -1;
  }
  return 0;
}

void fillNsSyncRsp(const NSMULTICHECKINFO *pb, ns_sync_rep_s *rsp) {
  rsp->ret = pb->has_ret ? pb->ret : 0;
  fill_entries(pb, &rsp->multi_ns_info_rep);
}

// A record that already holds an entry array says its capacity in ns_info_count.
int32 allocForNsSyncReq(const NSMULTICHECKINFO *pb, ns_sync_req_s *req) {
  ns_multi_info_s &info = req->multi_ns_info;
  if (pb->n_ns_info_arr == 0 || pb->ns_info_arr == nullptr) {
    CM_LOG(CM_LOG_INFO, "pPbReq.ns_info_count=0 or pPbReq.ns_info_arr=NULL");
    return 0;
  }
  if (info.ns_info_arr != nullptr) {
    if (pb->n_ns_info_arr > info.ns_info_count) {
      CM_LOG(CM_LOG_ERR, "ns_info_count=%zu over the given array of %u.", pb->n_ns_info_arr, info.ns_info_count);
      return -1;
    }
    return 0;
  }
  const unsigned long long size = pb->n_ns_info_arr * sizeof(ns_info_s);
  info.ns_info_arr = static_cast<ns_info_s *>(__cm_mem_malloc_lv(__func__, __LINE__, size));
  if (info.ns_info_arr == nullptr) {
    CM_LOG(CM_LOG_ERR, "malloc memory failed,size:%llu", size);
    return -1;
  }
  return 0;
}

void fillNsSyncReq(const NSMULTICHECKINFO *pb, ns_sync_req_s *req) { fill_entries(pb, &req->multi_ns_info); }

}  // namespace

int32 createPbNsSyncReq(NSMULTICHECKINFO **pPbReq, uint32_t count) {
  *pPbReq = static_cast<NSMULTICHECKINFO *>(__cm_mem_malloc_lv(__func__, __LINE__, sizeof(NSMULTICHECKINFO)));
  if (*pPbReq == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for *pPbReq failed.");
    return -1;
  }
  ns__multi__check__info__init(*pPbReq);
  if (count == 0) return 0;
  NSMULTICHECKINFO *pb = *pPbReq;
  pb->ns_info_arr =
      static_cast<NSINFOARRAY **>(__cm_mem_malloc_lv(__func__, __LINE__, static_cast<u64>(count) * sizeof(void *)));
  if (pb->ns_info_arr == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for *pPbReq.ns_info_arr failed.");
    release(pPbReq);
    return -1;
  }
  for (u32 i = 0; i < count; ++i) {
    pb->ns_info_arr[i] = static_cast<NSINFOARRAY *>(__cm_mem_malloc_lv(__func__, __LINE__, sizeof(NSINFOARRAY)));
    if (pb->ns_info_arr[i] == nullptr) {
      CM_LOG(CM_LOG_ERR, "alloc mem for *pPbReq.ns_info_arr[%u] failed.", i);
      pb->n_ns_info_arr = i;
      deletePbNsSyncReq(pPbReq);
      return -1;
    }
    ns__info__array__init(pb->ns_info_arr[i]);
  }
  // The fill step sets the count again; set here, a release before it still finds every element.
  pb->n_ns_info_arr = count;
  return 0;
}

void deletePbNsSyncReq(NSMULTICHECKINFO **pPbReq) {
  if (pPbReq == nullptr || *pPbReq == nullptr) return;
  NSMULTICHECKINFO *pb = *pPbReq;
  if (pb->ns_info_arr != nullptr) {
    for (size_t i = 0; i < pb->n_ns_info_arr; ++i) release(&pb->ns_info_arr[i]);
    release(&pb->ns_info_arr);
  }
  release(pPbReq);
}

int32 encodeNsTopicSyncReq(const ns_sync_req_s *req, void **pMsg, uint32_t *pMsgLen) {
  if (checkEncodeInput(req, pMsg, pMsgLen) != 0) {
    CM_LOG(CM_LOG_ERR, "input Param is NULL.");
    return -1;
  }
  return encode_sync(&req->multi_ns_info, false, 0, pMsg, pMsgLen);
}

int32 encodeNsSyncRsp(const ns_sync_rep_s *rsp, void **pMsg, uint32_t *pMsgLen) {
  if (checkEncodeInput(rsp, pMsg, pMsgLen) != 0) {
    CM_LOG(CM_LOG_ERR, "input Param is NULL.");
    return -1;
  }
  return encode_sync(&rsp->multi_ns_info_rep, true, rsp->ret, pMsg, pMsgLen);
}

int32 decodeNsSyncRsp(const void *pMsg, uint32_t pMsgLen, ns_sync_rep_s *rsp) {
  static const ns_codec::Decoder<NSMULTICHECKINFO, ns_sync_rep_s> d = {
      ns__multi__check__info__unpack, ns__multi__check__info__free_unpacked, allocForNsSyncRsp, fillNsSyncRsp,
      "unpack pbRsp msg failed, pbRsp is NULL.", "alloc for NsGetRsp failed.", -1};
  return ns_codec::decode(d, pMsg, pMsgLen, rsp);
}

int32 decodeNsSyncReq(const void *pMsg, uint32_t pMsgLen, ns_sync_req_s *req) {
  static const ns_codec::Decoder<NSMULTICHECKINFO, ns_sync_req_s> d = {
      ns__multi__check__info__unpack, ns__multi__check__info__free_unpacked, allocForNsSyncReq, fillNsSyncReq,
      "unpack pbReq msg failed, pbReq is NULL.", "alloc for NsGetReq failed.", CM_ERR_MALLOC_FAIL};
  return ns_codec::decode(d, pMsg, pMsgLen, req);
}

void freeNsInfoArray(ns_info_s *arr) {
  if (arr != nullptr) __cm_mem_free_lv(__func__, __LINE__, arr);
}

void deleteNsSyncReqMsg(void **pMsg) { deleteNsCreateReqMsg(pMsg); }
void deleteNsSyncRspMsg(void **pMsg) { deleteNsCreateReqMsg(pMsg); }

int32 ns_encode_namespace_info(const cm_ns_namespace_info_s *info, void **pMsg, uint32_t *pMsgLen) {
  if (checkEncodeInput(info, pMsg, pMsgLen) != 0) {
    CM_LOG(CM_LOG_ERR, "Check input param failed.");
    return -1;
  }
  NSNAMESPACEINFO pb;
  ns__namespace__info__init(&pb);
  pb.namespace_path = const_cast<char *>(info->namespace_path);
  pb.result = info->result;
  pb.pad = 0;
  const size_t len = ns__namespace__info__get_packed_size(&pb);
  if (len == 0) {
    CM_LOG(CM_LOG_ERR, "Pack len is %d.", static_cast<int>(len));
    return -1;
  }
  void *buf = __cm_mem_malloc_lv(__func__, __LINE__, len);
  if (buf == nullptr) {
    CM_LOG(CM_LOG_ERR, "Malloc failed.");
    return CM_ERR_MALLOC_FAIL;
  }
  const uint32_t written = static_cast<uint32_t>(ns__namespace__info__pack(&pb, static_cast<uint8_t *>(buf)));
  if (written != len) {
    CM_LOG(CM_LOG_ERR, "Pack failed, msg_len: %u, len: %d.", written, static_cast<int>(len));
    __cm_mem_free_lv(__func__, __LINE__, buf);
    *pMsg = nullptr;
    return -1;
  }
  *pMsg = buf;
  *pMsgLen = written;
  return 0;
}

int32 ns_decode_namespace_info(const void *pMsg, uint32_t pMsgLen, cm_ns_namespace_info_s *info) {
  if (checkDecodeInput(pMsg, pMsgLen, info) != 0) {
    CM_LOG(CM_LOG_ERR, "Check decode input param failed.");
    return -1;
  }
  ProtobufCAllocator allocator;
  if (cm_init_pb_unpacking_allocator(&allocator) != 0) {
    CM_LOG(CM_LOG_ERR, "Init allocator failed.");
    return -1;
  }
  NSNAMESPACEINFO *pb = ns__namespace__info__unpack(&allocator, pMsgLen, static_cast<const uint8_t *>(pMsg));
  if (pb == nullptr) {
    CM_LOG(CM_LOG_ERR, "Unpack failed.");
    cm_destroy_pb_unpakcing_allocator(&allocator);
    return -1;
  }
  info->result = pb->result;
  ns_codec::copy_path(info->namespace_path, pb->namespace_path == nullptr ? "" : pb->namespace_path);
  ns__namespace__info__free_unpacked(pb, &allocator);
  cm_destroy_pb_unpakcing_allocator(&allocator);
  return 0;
}
