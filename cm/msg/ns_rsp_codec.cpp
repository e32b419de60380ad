// Name-service answers: create, set, get and delete.
#include "ns_codec_internal.h"

namespace {

constexpr const char *kUnpackRsp = "unpack pbRsp msg failed, pbRsp is NULL.";

int32 check_rsp(const void *rsp, void **pMsg, uint32_t *pMsgLen) {
  if (checkEncodeInput(rsp, pMsg, pMsgLen) != 0) {
    CM_LOG(CM_LOG_ERR, "input Param is NULL.");
    return -1;
  }
  return 0;
}

// The single-field answers (create, delete) share their message shape: ret only.
template <typename Pb>
int32 encode_ret_only(const char *member, void (*init)(Pb *), int32 (*packer)(const Pb *, void **, uint32_t *),
                      s32 ret, void **pMsg, uint32_t *pMsgLen) {
  Pb pb;
  init(&pb);
  pb.ret = ret;
  const int32 r = packer(&pb, pMsg, pMsgLen);
  if (r != 0) CM_LOG(CM_LOG_ERR, "create %s Msg failed.", member);
  return r;
}

}  // namespace

int32 createNsCreateRspMsg(const NSCREATERSP *pbRsp, void **pMsg, uint32_t *pMsgLen) {
  return ns_codec::pack("NsCreateRsp", "pbRsp", ns__create__rsp__get_packed_size, ns__create__rsp__pack, pbRsp, pMsg,
                        pMsgLen);
}
int32 encodeNsCreateRsp(const ns_create_rsp_s *rsp, void **pMsg, uint32_t *pMsgLen) {
  if (check_rsp(rsp, pMsg, pMsgLen) != 0) return -1;
  return encode_ret_only("NsCreateRsp", ns__create__rsp__init, createNsCreateRspMsg, rsp->ret, pMsg, pMsgLen);
}
int32 decodeNsCreateRsp(const void *pMsg, uint32_t pMsgLen, ns_create_rsp_s *rsp) {
  static const ns_codec::Decoder<NSCREATERSP, ns_create_rsp_s> d = {
      ns__create__rsp__unpack, ns__create__rsp__free_unpacked, nullptr,
      [](const NSCREATERSP *pb, ns_create_rsp_s *r) { r->ret = pb->ret; }, kUnpackRsp, "", -1};
  return ns_codec::decode(d, pMsg, pMsgLen, rsp);
}

int32 createNsDeleteRspMsg(const NSDELETERSP *pbRsp, void **pMsg, uint32_t *pMsgLen) {
  return ns_codec::pack("NsDeleteRsp", "pbRsp", ns__delete__rsp__get_packed_size, ns__delete__rsp__pack, pbRsp, pMsg,
                        pMsgLen);
}
int32 encodeNsDeleteRsp(const ns_delete_rsp_s *rsp, void **pMsg, uint32_t *pMsgLen) {
  if (check_rsp(rsp, pMsg, pMsgLen) != 0) return -1;
  return encode_ret_only("NsDeleteRsp", ns__delete__rsp__init, createNsDeleteRspMsg, rsp->ret, pMsg, pMsgLen);
}
int32 decodeNsDeleteRsp(const void *pMsg, uint32_t pMsgLen, ns_delete_rsp_s *rsp) {
  static const ns_codec::Decoder<NSDELETERSP, ns_delete_rsp_s> d = {
      ns__delete__rsp__unpack, ns__delete__rsp__free_unpacked, nullptr,
      [](const NSDELETERSP *pb, ns_delete_rsp_s *r) { r->ret = pb->ret; }, kUnpackRsp, "", -1};
  return ns_codec::decode(d, pMsg, pMsgLen, rsp);
}

int32 createNsSetRspMsg(const NSSETRSP *pbRsp, void **pMsg, uint32_t *pMsgLen) {
  return ns_codec::pack("NsSetRsp", "pbRsp", ns__set__rsp__get_packed_size, ns__set__rsp__pack, pbRsp, pMsg,
                        pMsgLen);
}
int32 encodeNsSetRsp(const ns_set_rsp_s *rsp, void **pMsg, uint32_t *pMsgLen) {
  if (check_rsp(rsp, pMsg, pMsgLen) != 0) return -1;
  NSSETRSP pb;
  ns__set__rsp__init(&pb);
  pb.ret = rsp->ret;
  int32 ret = createPbNsState(&pb.stat);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "create pbNsState failed.");
    return ret;
  }
  fillPbNsState(&rsp->stat, pb.stat);
  ret = createNsSetRspMsg(&pb, pMsg, pMsgLen);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "create NsSetRsp Msg failed.");
  deletePbNsState(&pb.stat);
  return ret;
}
int32 decodeNsSetRsp(const void *pMsg, uint32_t pMsgLen, ns_set_rsp_s *rsp) {
  static const ns_codec::Decoder<NSSETRSP, ns_set_rsp_s> d = {
      ns__set__rsp__unpack, ns__set__rsp__free_unpacked, nullptr,
      [](const NSSETRSP *pb, ns_set_rsp_s *r) {
        r->ret = pb->ret;
        if (pb->stat != nullptr) fillNsState(pb->stat, &r->stat);
      },
      kUnpackRsp, "", -1};
  return ns_codec::decode(d, pMsg, pMsgLen, rsp);
}

int32 createPbNsGetRsp(NSGETRSP **pPbRsp) {
  int32 ret = ns_codec::build(pPbRsp, ns__get__rsp__init, "alloc mem for *pPbRsp failed.");
  if (ret != 0) return ret;
  ret = createPbNsNameInfo(&(*pPbRsp)->name_info);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "create PbNsNameInfo failed.");
    ns_codec::release(pPbRsp);
  }
  return ret;
}
void deletePbNsGetRsp(NSGETRSP **pPbRsp) {
  if (pPbRsp == nullptr || *pPbRsp == nullptr) return;
  deletePbNsNameInfo(&(*pPbRsp)->name_info);
  ns_codec::release(pPbRsp);
}
void fillPbNsGetRsp(const ns_get_rsp_s *rsp, NSGETRSP *pbRsp) {
  pbRsp->ret = rsp->ret;
  fillPbNsNameInfo(&rsp->name_info, pbRsp->name_info);
}
int32 createNsGetRspMsg(const NSGETRSP *pbRsp, void **pMsg, uint32_t *pMsgLen) {
  return ns_codec::pack("NsGetRsp", "pbRsp", ns__get__rsp__get_packed_size, ns__get__rsp__pack, pbRsp, pMsg, pMsgLen);
}
int32 encodeNsGetRsp(const ns_get_rsp_s *rsp, void **pMsg, uint32_t *pMsgLen) {
  if (check_rsp(rsp, pMsg, pMsgLen) != 0) return -1;
  NSGETRSP *pb = nullptr;
  int32 ret = createPbNsGetRsp(&pb);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "create NsGetRsp failed.");
    return ret;
  }
  fillPbNsGetRsp(rsp, pb);
  ret = createNsGetRspMsg(pb, pMsg, pMsgLen);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "create NsGetRsp Msg failed.");
  deletePbNsGetRsp(&pb);
  return ret;
}
void fillNsGetRsp(const NSGETRSP *pbRsp, ns_get_rsp_s *rsp) {
  rsp->ret = pbRsp->ret;
  if (pbRsp->name_info != nullptr) fillNsNameInfo(pbRsp->name_info, &rsp->name_info);
}
int32 decodeNsGetRsp(const void *pMsg, uint32_t pMsgLen, ns_get_rsp_s *rsp) {
  static const ns_codec::Decoder<NSGETRSP, ns_get_rsp_s> d = {
      ns__get__rsp__unpack, ns__get__rsp__free_unpacked,
      [](const NSGETRSP *pb, ns_get_rsp_s *r) { return allocForNsGetRsp(pb, r) == 0 ? 0 : -1; }, fillNsGetRsp,
      kUnpackRsp, "alloc for NsGetRsp failed.", -1};
  return ns_codec::decode(d, pMsg, pMsgLen, rsp);
}
