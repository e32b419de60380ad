// Heartbeat request and answer of a CM client. The request is packed straight from the caller's
// record: its name arrays point at the record's rows.
#include <algorithm>

#include "cmc_codec_internal.h"

using namespace cmc_codec;

using HbReqOps = CM_PB_OPS(CMCHBEXREQ, cmc_hb_req_);
using HbRspOps = CM_PB_OPS(CMCHBRSP, cmc_hb_rsp_);
CMC_PB_WRAPPERS(cmc_hb_req_, cmc__hb__ex__req__, CMCHBEXREQ)
CMC_PB_WRAPPERS(cmc_hb_rsp_, cmc__hb__rsp__, CMCHBRSP)

// Releases what fillHbReqStringInfo set, never the names the arrays point at.
void deletepbHbReq(CMCHBEXREQ *pb) {
  // The message block itself stays allocated: createPbHbReq frees it after a failed fill,
  // deletePbHbReq frees it after this call. This also runs on a half-filled message, where later
  // members are still as the message init left them.
  release(pb->virtualdsnamearray);
  release(pb->simpledsnamearray);
  release(pb->md_name);
  release(pb->cluster_name);
}

// Gives the message its two pointer arrays and its own copies of md_name and cluster_name. On -1
// everything set here is already released and only the message block is left to the caller. The
// names in the arrays are borrowed from the record, so it must stay alive and unchanged until the
// message is packed.
int32 fillHbReqStringInfo(CMCHBEXREQ *pb, const CM_HB_EX_REQ_S *in) {
  const char *failed = nullptr;
  pb->virtualdsnamearray = static_cast<char **>(cm_mem_malloc_lv(sizeof(char *) * CMC_HB_VIRTUAL_DS_MAX));
  if (pb->virtualdsnamearray == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for pbHbReq->virtualdsnamearray failed, size=%lu.",
           static_cast<unsigned long>(sizeof(char *) * CMC_HB_VIRTUAL_DS_MAX));
    return -1;
  }
  pb->simpledsnamearray = static_cast<char **>(cm_mem_malloc_lv(sizeof(char *) * CMC_HB_SIMPLE_DS_MAX));
  if (pb->simpledsnamearray == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for pbHbReq->simpledsnamearray failed, size=%lu.",
           static_cast<unsigned long>(sizeof(char *) * CMC_HB_SIMPLE_DS_MAX));
    deletepbHbReq(pb);
    return -1;
  }
  // All virtual rows are packed, used or not, and virtualdsnum says separately how many hold a
  // name: with virtualDsNum 2 the message carries 4 strings and the number 2.
  pb->n_virtualdsnamearray = CMC_HB_VIRTUAL_DS_MAX;
  for (int i = 0; i < CMC_HB_VIRTUAL_DS_MAX; i++)
    pb->virtualdsnamearray[i] = const_cast<char *>(in->virtualDsNameArray[i]);
  // The simple names have no count field of their own, so the array length is the count:
  // simpleDsNum 3 packs 3 strings although all 7 slots are set below. A count above 7 would make
  // packing read past the array, which is why encodeHbReq refuses it first.
  pb->n_simpledsnamearray = in->simpleDsNum;
  for (int i = 0; i < CMC_HB_SIMPLE_DS_MAX; i++)
    pb->simpledsnamearray[i] = const_cast<char *>(in->simpleDsNameArray[i]);
  if ((pb->md_name = newName(in->md_name)) == nullptr) {
    failed = "md_name";
    CM_LOG_NOLIMIT(CM_LOG_ERR, "alloc mem for pbHbReq->md_name failed, size=%lu.", 128ul);
  } else if ((pb->cluster_name = newName(in->cluster_name)) == nullptr) {
    failed = "cluster_name";
    CM_LOG_NOLIMIT(CM_LOG_ERR, "alloc mem for pbHbReq->cluster_name failed, size=%lu.", 128ul);
  }
  // Either name failing ends here, so the arrays and a copied md_name are released in one place.
  if (failed != nullptr) {
    deletepbHbReq(pb);
    return -1;
  }
  return 0;
}

// Unlike deletepbHbReq, which differs only in the case of one letter, this also frees the message
// block and accepts null. encodeHbReq hands it to encodeRecord as the counterpart of
// createPbHbReq.
void deletePbHbReq(CMCHBEXREQ *pb) {
  if (pb == nullptr) return;
  deletepbHbReq(pb);
  cm_mem_free_lv(pb);
}

CMCHBEXREQ *createPbHbReq(const CM_HB_EX_REQ_S *in) {
  auto *pb = newMsg<CMCHBEXREQ, cmc__hb__ex__req__init>();
  if (pb == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for pbHbReq failed, size=%lu.", static_cast<unsigned long>(sizeof(CMCHBEXREQ)));
    return nullptr;
  }
  if (fillHbReqStringInfo(pb, in) != 0) {
    CM_LOG(CM_LOG_ERR, "fill HbReq string failed.");
    // Only the block is freed, because the failed fill has already released its members;
    // deletePbHbReq would go over them a second time.
    cm_mem_free_lv(pb);
    return nullptr;
  }
  pb->session_id = in->session_id;
  pb->client_send_time = in->client_send_time;
  pb->ls_id = in->ls_id;
  pb->virtualdsnum = in->virtualDsNum;
  pb->reqclocktick = in->reqClockTick;
  // protobuf-c packs an optional scalar only when its has_ flag is set, so without these flags the
  // values would silently stay out of the message.
  pb->has_isbemsg = 1;
  pb->isbemsg = in->isBackEndMsg;
  pb->has_need_forward = 1;
  pb->need_forward = in->needForward;
  pb->has_client_hb_timeout = 1;
  pb->client_hb_timeout = in->client_hb_timeout;
  return pb;
}

void fillHbReqMdName(CM_HB_EX_REQ_S *out, const CMCHBEXREQ *pb) {
  nameOr(out->md_name, pb->md_name, CMC_DEFAULT_MD_NAME);
  nameOr(out->cluster_name, pb->cluster_name, CMC_DEFAULT_CLUSTER_NAME);
}

// Takes at most 4 virtual and 7 simple names and never more than the message carries; the counts
// say how many rows hold a name.
void fillHbReq(CM_HB_EX_REQ_S *out, const CMCHBEXREQ *pb) {
  // Zeroing first settles what absent optional fields mean: isBackEndMsg and needForward stay 0.
  // The timeout starts at UINT64_MAX instead, so an absent timeout can be told from a 0 that was
  // sent.
  memset(out, 0, sizeof(*out));
  out->session_id = pb->session_id;
  out->client_send_time = pb->client_send_time;
  out->ls_id = pb->ls_id;
  out->reqClockTick = pb->reqclocktick;
  out->client_hb_timeout = UINT64_MAX;
  const size_t carried = pb->virtualdsnamearray != nullptr ? pb->n_virtualdsnamearray : 0;
  // The smallest of announced, storable and carried wins: virtualdsnum 6 with 3 strings carried
  // gives min(6, 4, 3) = 3. A missing array counts as 0 carried, so the loop never touches a null
  // pointer.
  const size_t nv = std::min<size_t>({pb->virtualdsnum, CMC_HB_VIRTUAL_DS_MAX, carried});
  out->virtualDsNum = static_cast<uint32_t>(nv);
  for (size_t i = 0; i < nv; i++) copyName(out->virtualDsNameArray[i], CMC_NAME_LEN, pb->virtualdsnamearray[i]);
  if (pb->simpledsnamearray != nullptr) {
    // Here the carried length is the only count: 9 strings are cut to 7, and without an array
    // simpleDsNum stays 0 from the memset.
    const size_t ns = std::min<size_t>(pb->n_simpledsnamearray, CMC_HB_SIMPLE_DS_MAX);
    out->simpleDsNum = static_cast<uint32_t>(ns);
    for (size_t i = 0; i < ns; i++) copyName(out->simpleDsNameArray[i], CMC_NAME_LEN, pb->simpledsnamearray[i]);
  }
  if (pb->has_isbemsg) out->isBackEndMsg = pb->isbemsg;
  if (pb->has_need_forward) out->needForward = pb->need_forward;
  if (pb->has_client_hb_timeout) out->client_hb_timeout = pb->client_hb_timeout;
  fillHbReqMdName(out, pb);
}

CM_HB_EX_REQ_S *allocHbReq(void) { return allocRecord<CM_HB_EX_REQ_S>("hb_req"); }
// The name rows lie inside the record, so one free releases it whole.
void freeHbReq(CM_HB_EX_REQ_S *p) {
  if (p != nullptr) cm_mem_free_lv(p);
}

// A null record passes this check and is left to encodeRecord. Seven simple names are accepted and
// eight are refused, before anything is allocated.
int32 encodeHbReq(const CM_HB_EX_REQ_S *in, void **pMsg, uint32_t *pMsgLen) {
  if (in != nullptr && in->simpleDsNum > CMC_HB_SIMPLE_DS_MAX) {
    CM_LOG(CM_LOG_ERR, "simpleDsNum %u is more than %d.", in->simpleDsNum, CMC_HB_SIMPLE_DS_MAX);
    return -1;
  }
  return encodeRecord<CM_HB_EX_REQ_S, CMCHBEXREQ, HbReqOps, createPbHbReq, deletePbHbReq>(in, pMsg, pMsgLen);
}

int32 decodeHbReq(const void *pMsg, uint32_t pMsgLen, CM_HB_EX_REQ_S **out) {
  return decodeRecord<CM_HB_EX_REQ_S, CMCHBEXREQ, HbReqOps, fillHbReq>(
      pMsg, pMsgLen, out, allocHbReq, "alloc for pHbReq failed.", -1, Unpacker::Heartbeat);
}

// The two names are the message's own copies made by newName, so they go before the block that
// points at them.
void deletePbHbRsp(CMCHBRSP *pb) {
  if (pb == nullptr) return;
  release(pb->md_name);
  release(pb->cluster_name);
  cm_mem_free_lv(pb);
}

CMCHBRSP *createPbHbRsp(const CM_HB_RSP_S *in) {
  auto *pb = newMsg<CMCHBRSP, cmc__hb__rsp__init>();
  if (pb == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for pbHbRsp failed, size=%lu.", static_cast<unsigned long>(sizeof(CMCHBRSP)));
    return nullptr;
  }
  pb->session_id = in->session_id;
  pb->client_send_time = in->client_send_time;
  pb->ls_id = in->ls_id;
  pb->pad = in->pad;
  pb->rspclocktick = in->rspClockTick;
  pb->has_masterversion = 1;
  pb->masterversion = in->masterVersion;
  pb->has_ismasterrsp = 1;
  pb->ismasterrsp = in->isMasterRsp;
  pb->has_hbstatus = 1;
  pb->hbstatus = in->hbStatus;
  pb->has_client_hb_interval = 1;
  pb->client_hb_interval = in->client_hb_interval;
  pb->has_client_hb_timeout = 1;
  pb->client_hb_timeout = in->client_hb_timeout;
  pb->has_client_hb_false_timeout = 1;
  pb->client_hb_false_timeout = in->client_hb_false_timeout;
  pb->has_master_lsid = 1;
  pb->master_lsid = in->master_lsid;
  // The names come last, so a failure has only this message and its names to undo, and
  // deletePbHbRsp does both.
  if ((pb->md_name = newName(in->md_name)) == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM: malloc md_name failed");
    deletePbHbRsp(pb);
    return nullptr;
  }
  if ((pb->cluster_name = newName(in->cluster_name)) == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM: malloc cluster_name failed");
    deletePbHbRsp(pb);
    return nullptr;
  }
  return pb;
}

// UINT64_MAX marks a timing the server did not send; a 0 in the record is therefore a 0 that
// really came over the wire.
void fillHbRspTimeout(CM_HB_RSP_S *out, const CMCHBRSP *pb) {
  out->client_hb_interval = pb->has_client_hb_interval ? pb->client_hb_interval : UINT64_MAX;
  out->client_hb_timeout = pb->has_client_hb_timeout ? pb->client_hb_timeout : UINT64_MAX;
  out->client_hb_false_timeout = pb->has_client_hb_false_timeout ? pb->client_hb_false_timeout : UINT64_MAX;
}

// There is no memset here, unlike in fillHbReq: when isMasterRsp or hbStatus is absent, the record
// keeps what it held before the call.
void fillHbRsp(CM_HB_RSP_S *out, const CMCHBRSP *pb) {
  out->session_id = pb->session_id;
  out->client_send_time = pb->client_send_time;
  out->ls_id = pb->ls_id;
  out->pad = pb->pad;
  // All bits set stands for an absent master_lsid; the has_ check further down overwrites it when
  // the field was sent.
  out->master_lsid = 0xFFFFFFFFu;
  out->masterVersion = pb->has_masterversion ? pb->masterversion : 0;
  out->rspClockTick = pb->rspclocktick;
  if (pb->has_ismasterrsp) out->isMasterRsp = pb->ismasterrsp;
  if (pb->has_hbstatus) out->hbStatus = static_cast<CMC_HB_STATUS_E>(pb->hbstatus);
  fillHbRspTimeout(out, pb);
  if (pb->has_master_lsid) out->master_lsid = pb->master_lsid;
  nameOr(out->md_name, pb->md_name, CMC_DEFAULT_MD_NAME);
  nameOr(out->cluster_name, pb->cluster_name, CMC_DEFAULT_CLUSTER_NAME);
}

CM_HB_RSP_S *allocHbRsp(void) { return allocRecord<CM_HB_RSP_S>("hb_rsp"); }
void freeHbRsp(CM_HB_RSP_S *p) {
  if (p != nullptr) cm_mem_free_lv(p);
}

int32 encodeHbRsp(const CM_HB_RSP_S *in, void **pMsg, uint32_t *pMsgLen) {
  return encodeRecord<CM_HB_RSP_S, CMCHBRSP, HbRspOps, createPbHbRsp, deletePbHbRsp>(in, pMsg, pMsgLen);
}

int32 decodeHbRsp(const void *pMsg, uint32_t pMsgLen, CM_HB_RSP_S **out) {
  return decodeRecord<CM_HB_RSP_S, CMCHBRSP, HbRspOps, fillHbRsp>(pMsg, pMsgLen, out, allocHbRsp,
                                                                  "alloc for pHbRsp failed.", -1, Unpacker::Heartbeat);
}
