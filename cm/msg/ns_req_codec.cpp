// Name-service requests: create, set, get and delete.
#include "ns_codec_internal.h"

using ns_codec::build;
using ns_codec::release;

namespace {

// The build step of a request that carries node information: the request, then its node information
// (with its stat); a failure releases what was built and clears the slot.
template <typename Pb>
int32 build_with_node(Pb **slot, void (*init)(Pb *)) {
  int32 ret = build(slot, init, "alloc mem for *pPbReq failed.");
  if (ret != 0) return ret;
  ret = createPbNsNameInfo(&(*slot)->name_info);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "create PbNsNameInfo failed.");
    release(slot);
  }
  return ret;
}

template <typename Pb>
void delete_with_node(Pb **slot) {
  if (slot == nullptr || *slot == nullptr) return;
  deletePbNsNameInfo(&(*slot)->name_info);
  release(slot);
}

// An encoder's steps: check, build, fill, pack, release. narrow: every failure is -1 (set, get, delete).
template <typename Pb, typename Rec>
int32 encode(const char *member, int32 (*create)(Pb **), void (*fill)(const Rec *, Pb *),
             int32 (*packer)(const Pb *, void **, uint32_t *), void (*destroy)(Pb **), bool narrow, const Rec *req,
             void **pMsg, uint32_t *pMsgLen) {
  if (checkEncodeInput(req, pMsg, pMsgLen) != 0) {
    CM_LOG(CM_LOG_ERR, "input Param is NULL.");
    return -1;
  }
  Pb *pb = nullptr;
  int32 ret = create(&pb);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "create %s failed.", member);
    return narrow ? -1 : ret;
  }
  fill(req, pb);
  ret = packer(pb, pMsg, pMsgLen);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "create %s Msg failed.", member);
  destroy(&pb);
  return narrow && ret != 0 ? -1 : ret;
}

constexpr const char *kUnpackReq = "unpack pbReq msg failed, pbReq is NULL.";

}  // namespace

int32 createPbNsCreateReq(NSCREATEREQ **pPbReq) { return build_with_node(pPbReq, ns__create__req__init); }
void deletePbNsCreateReq(NSCREATEREQ **pPbReq) { delete_with_node(pPbReq); }
void fillPbNsCreateReq(const ns_create_req_s *req, NSCREATEREQ *pbReq) {
  pbReq->ns_hdl = req->ns_hdl;
  pbReq->ttl = req->ttl;
  fillPbNsNameInfo(&req->name_info, pbReq->name_info);
}
int32 createNsCreateReqMsg(const NSCREATEREQ *pbReq, void **pMsg, uint32_t *pMsgLen) {
  return ns_codec::pack("NsCreateReq", "pbReq", ns__create__req__get_packed_size, ns__create__req__pack, pbReq, pMsg,
                        pMsgLen);
}
int32 encodeNsCreateReq(const ns_create_req_s *req, void **pMsg, uint32_t *pMsgLen) {
  return encode("NsCreateReq", createPbNsCreateReq, fillPbNsCreateReq, createNsCreateReqMsg, deletePbNsCreateReq,
                false, req, pMsg, pMsgLen);
}
void fillNsCreateReq(const NSCREATEREQ *pbReq, ns_create_req_s *req) {
  req->ns_hdl = pbReq->ns_hdl;
  req->ttl = pbReq->ttl;
  if (pbReq->name_info != nullptr) fillNsNameInfo(pbReq->name_info, &req->name_info);
}
int32 decodeNsCreateReq(const void *pMsg, uint32_t pMsgLen, ns_create_req_s *req) {
  static const ns_codec::Decoder<NSCREATEREQ, ns_create_req_s> d = {
      ns__create__req__unpack, ns__create__req__free_unpacked, allocForNsCreateReq, fillNsCreateReq, kUnpackReq,
      "alloc for NsCreateReq failed.", CM_ERR_MALLOC_FAIL};
  return ns_codec::decode(d, pMsg, pMsgLen, req);
}

int32 createPbNsSetReq(NSSETREQ **pPbReq) { return build_with_node(pPbReq, ns__set__req__init); }
void deletePbNsSetReq(NSSETREQ **pPbReq) { delete_with_node(pPbReq); }
void fillPbNsSetReq(const ns_set_req_s *req, NSSETREQ *pbReq) {
  pbReq->ns_hdl = req->ns_hdl;
  fillPbNsNameInfo(&req->name_info, pbReq->name_info);
}
int32 createNsSetReqMsg(const NSSETREQ *pbReq, void **pMsg, uint32_t *pMsgLen) {
  return ns_codec::pack("NsSetReq", "pbReq", ns__set__req__get_packed_size, ns__set__req__pack, pbReq, pMsg,
                        pMsgLen);
}
int32 encodeNsSetReq(const ns_set_req_s *req, void **pMsg, uint32_t *pMsgLen) {
  return encode("NsSetReq", createPbNsSetReq, fillPbNsSetReq, createNsSetReqMsg, deletePbNsSetReq, true, req, pMsg,
                pMsgLen);
}
void fillNsSetReq(const NSSETREQ *pbReq, ns_set_req_s *req) {
  req->ns_hdl = pbReq->ns_hdl;
  if (pbReq->name_info != nullptr) fillNsNameInfo(pbReq->name_info, &req->name_info);
}
int32 decodeNsSetReq(const void *pMsg, uint32_t pMsgLen, ns_set_req_s *req) {
  static const ns_codec::Decoder<NSSETREQ, ns_set_req_s> d = {
      ns__set__req__unpack, ns__set__req__free_unpacked, allocForNsSetReq, fillNsSetReq, kUnpackReq,
      "alloc for NsSetReq failed.", CM_ERR_MALLOC_FAIL};
  return ns_codec::decode(d, pMsg, pMsgLen, req);
}

int32 createPbNsGetReq(NSGETREQ **pPbReq) {
  return build(pPbReq, ns__get__req__init, "alloc mem for *pPbReq failed.");
}
void deletePbNsGetReq(NSGETREQ **pPbReq) { release(pPbReq); }
void fillPbNsGetReq(const ns_get_req_s *req, NSGETREQ *pbReq) {
  pbReq->ns_hdl = req->ns_hdl;
  pbReq->path = req->path;
}
int32 createNsGetReqMsg(const NSGETREQ *pbReq, void **pMsg, uint32_t *pMsgLen) {
  return ns_codec::pack("NsGetReq", "pbReq", ns__get__req__get_packed_size, ns__get__req__pack, pbReq, pMsg,
                        pMsgLen);
}
int32 encodeNsGetReq(const ns_get_req_s *req, void **pMsg, uint32_t *pMsgLen) {
  return encode("NsGetReq", createPbNsGetReq, fillPbNsGetReq, createNsGetReqMsg, deletePbNsGetReq, true, req, pMsg,
                pMsgLen);
}
void fillNsGetReq(const NSGETREQ *pbReq, ns_get_req_s *req) {
  req->ns_hdl = pbReq->ns_hdl;
  if (pbReq->path != nullptr && req->path != nullptr) ns_codec::copy_path(req->path, pbReq->path);
}
int32 decodeNsGetReq(const void *pMsg, uint32_t pMsgLen, ns_get_req_s *req) {
  static const ns_codec::Decoder<NSGETREQ, ns_get_req_s> d = {
      ns__get__req__unpack, ns__get__req__free_unpacked, allocForNsGetReq, fillNsGetReq, kUnpackReq,
      "alloc for NsGetReq failed.", CM_ERR_MALLOC_FAIL};
  return ns_codec::decode(d, pMsg, pMsgLen, req);
}

int32 createPbNsDeleteReq(NSDELETEREQ **pPbReq) {
  return build(pPbReq, ns__delete__req__init, "alloc mem for *pPbReq failed.");
}
void deletePbNsDeleteReq(NSDELETEREQ **pPbReq) { release(pPbReq); }
void fillPbNsDeleteReq(const ns_delete_req_s *req, NSDELETEREQ *pbReq) {
  pbReq->ns_hdl = req->ns_hdl;
  pbReq->version = req->version;
  pbReq->path = req->path;
}
int32 createNsDeleteReqMsg(const NSDELETEREQ *pbReq, void **pMsg, uint32_t *pMsgLen) {
  return ns_codec::pack("NsDeleteReq", "pbReq", ns__delete__req__get_packed_size, ns__delete__req__pack, pbReq,
                        pMsg, pMsgLen);
}
int32 encodeNsDeleteReq(const ns_delete_req_s *req, void **pMsg, uint32_t *pMsgLen) {
  return encode("NsDeleteReq", createPbNsDeleteReq, fillPbNsDeleteReq, createNsDeleteReqMsg, deletePbNsDeleteReq,
                true, req, pMsg, pMsgLen);
}
void fillNsDeleteReq(const NSDELETEREQ *pbReq, ns_delete_req_s *req) {
  if (pbReq->path == nullptr || req->path == nullptr) return;
  req->ns_hdl = pbReq->ns_hdl;
  req->version = pbReq->version;
  ns_codec::copy_path(req->path, pbReq->path);
}
int32 decodeNsDeleteReq(const void *pMsg, uint32_t pMsgLen, ns_delete_req_s *req) {
  static const ns_codec::Decoder<NSDELETEREQ, ns_delete_req_s> d = {
      ns__delete__req__unpack, ns__delete__req__free_unpacked, allocForNsDeleteReq, fillNsDeleteReq, kUnpackReq,
      "alloc for NsDeleteReq failed.", CM_ERR_MALLOC_FAIL};
  return ns_codec::decode(d, pMsg, pMsgLen, req);
}
