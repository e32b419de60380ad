// Bootstrap request and answer of a CM client.
#include "cmc_codec_internal.h"

using namespace cmc_codec;

using BootReqOps = CM_PB_OPS(CMCBOOTSTRAPREQ, cmc_bootstrap_req_);
using BootResOps = CM_PB_OPS(CMCBOOTSTRAPRES, cmc_bootstrap_res_);
// Converts the bootstrap request and answer between plain records and protobuf messages. To
// encode, a create function builds a message with separately allocated nested parts and names,
// encodeRecord packs it, and the matching delete function releases those parts. To decode,
// decodeRecord allocates the record first and a fill function copies the message into it,
// supplying defaults for what was not sent. Create functions return either a complete message or
// null with everything freed.
CMC_PB_WRAPPERS(cmc_bootstrap_req_, cmc__bootstrap__req__, CMCBOOTSTRAPREQ)
CMC_PB_WRAPPERS(cmc_bootstrap_res_, cmc__bootstrap__res__, CMCBOOTSTRAPRES)

#define CMC_ALLOC_FAILED(what, size) \
  CM_LOG(CM_LOG_ERR, "alloc mem for " what " failed, size=%lu.", static_cast<unsigned long>(size))

void deletePbBootStrapReq(CMCBOOTSTRAPREQ *pb) {
  // Serves half-built messages as well as complete ones, since release skips null members. That
  // lets createPbBootStrapReq call it after any failed step. The struct goes last because its
  // pointers are read until then.
  if (pb == nullptr) return;
  release(pb->cmc_self);
  release(pb->process_info);
  release(pb->md_name);
  release(pb->cluster_name);
  release(pb->ds_name);
  cm_mem_free_lv(pb);
}

// Sets all three names or none. On failure the names already made are released, and release also
// nulls the pointers, so the deletePbBootStrapReq that follows in the caller does not free them
// twice.
int32 fillPbBootStrapReqMdName(CMCBOOTSTRAPREQ *pb, const cmc_bootstrap_req_t *in) {
  // Null here means only that allocation failed: a null source name yields an empty string. Names
  // longer than CMC_NAME_LEN - 1 characters are cut.
  if ((pb->md_name = newName(in->md_name)) == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "alloc mem for pbBootStrapReq->md_name failed, size=%lu", 128ul);
    return -1;
  }
  if ((pb->cluster_name = newName(in->cluster_name)) == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "alloc mem for pbBootStrapReq->cluster_name failed, size=%lu", 128ul);
    release(pb->md_name);
    return -1;
  }
  if ((pb->ds_name = newName(in->ds_name)) == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "alloc mem for pbBootStrapReq->ds_name failed, size=%lu", 128ul);
    release(pb->md_name);
    release(pb->cluster_name);
    return -1;
  }
  return 0;
}

// The caller owns the result and must give it to deletePbBootStrapReq. Nothing in it points back
// into the input record's names, which are copied.
CMCBOOTSTRAPREQ *createPbBootStrapReq(const cmc_bootstrap_req_t *in) {
  auto *pb = newMsg<CMCBOOTSTRAPREQ, cmc__bootstrap__req__init>();
  if (pb == nullptr) {
    CMC_ALLOC_FAILED("pbBootStrapReq", sizeof(CMCBOOTSTRAPREQ));
    return nullptr;
  }
  if ((pb->cmc_self = newMsg<CMCINFO, cmc__info__init>()) == nullptr) {
    CMC_ALLOC_FAILED("pbBootStrapReq->cmc_self", sizeof(CMCINFO));
    deletePbBootStrapReq(pb);
    return nullptr;
  }
  fillPbCmcInfo(pb->cmc_self, &in->cmc_self);
  if ((pb->process_info = newMsg<CMCPROCESSINFO, cmc__process__info__init>()) == nullptr) {
    CMC_ALLOC_FAILED("pbBootStrapReq->process_info", sizeof(CMCPROCESSINFO));
    deletePbBootStrapReq(pb);
    return nullptr;
  }
  if (fillPbBootStrapReqMdName(pb, in) != 0) {
    deletePbBootStrapReq(pb);
    return nullptr;
  }
  fillPbProcessInfo(pb->process_info, &in->cmcProcessInfo);
  pb->session_id = in->session_id;
  pb->version = in->vsrsion;
  // Optional fields travel only when their has_ flag is set. Setting it unconditionally means a
  // value of 0 is sent explicitly.
  pb->has_isbackendmsg = 1;
  pb->isbackendmsg = in->is_back_end_msg;
  pb->has_time_stamp = 1;
  pb->time_stamp = in->sendReqTimeStamp;
  return pb;
}

// A missing name and an empty one both become the default. An empty md_name is packed as an empty
// string and arrives as CMC_DEFAULT_MD_NAME, so empty names do not survive a round trip.
void fillBootStrapReqMdName(cmc_bootstrap_req_t *out, const CMCBOOTSTRAPREQ *pb) {
  nameOr(out->md_name, pb->md_name, CMC_DEFAULT_MD_NAME);
  nameOr(out->cluster_name, pb->cluster_name, CMC_DEFAULT_CLUSTER_NAME);
  nameOr(out->ds_name, pb->ds_name, CMC_DEFAULT_DS_NAME);
}

void fillBootStrapReq(cmc_bootstrap_req_t *out, const CMCBOOTSTRAPREQ *pb) {
  // A nested part that is absent leaves its section of the record as the allocation gave it.
  if (pb->cmc_self != nullptr) fillCmcInfo(&out->cmc_self, pb->cmc_self);
  if (pb->process_info != nullptr) fillProcessInfo(&out->cmcProcessInfo, pb->process_info);
  out->session_id = pb->session_id;
  out->vsrsion = pb->version;
  // When the sender omits these optional fields the record gets 0, just as if 0 had been sent.
  out->is_back_end_msg = pb->has_isbackendmsg ? pb->isbackendmsg : 0;
  out->sendReqTimeStamp = pb->has_time_stamp ? pb->time_stamp : 0;
  fillBootStrapReqMdName(out, pb);
}

cmc_bootstrap_req_t *allocBootStrapReq(void) { return allocRecord<cmc_bootstrap_req_t>("bootstrap_req"); }
void freeBootStrapReq(cmc_bootstrap_req_t *p) {
  if (p != nullptr) cm_mem_free_lv(p);
}

int32 encodeBootStrapReq(const cmc_bootstrap_req_t *in, void **pMsg, uint32_t *pMsgLen) {
  return encodeRecord<cmc_bootstrap_req_t, CMCBOOTSTRAPREQ, BootReqOps, createPbBootStrapReq, deletePbBootStrapReq>(
      in, pMsg, pMsgLen);
}

int32 decodeBootStrapReq(const void *pMsg, uint32_t pMsgLen, cmc_bootstrap_req_t **out) {
  const int32 ret = decodeRecord<cmc_bootstrap_req_t, CMCBOOTSTRAPREQ, BootReqOps, fillBootStrapReq>(
      pMsg, pMsgLen, out, allocBootStrapReq, "alloc for pBootStrapReq failed.", CM_ERR_MALLOC_FAIL, Unpacker::Fresh);
  // decodeRecord stores the new record in *out before unpacking, so bad input would leave a partly
  // filled record there. Freeing and clearing it gives callers a null pointer with any non-zero
  // result. The null checks cover a null out and a failed allocation, which returns
  // CM_ERR_MALLOC_FAIL.
  if (ret != 0 && out != nullptr && *out != nullptr) {
    freeBootStrapReq(*out);
    *out = nullptr;
  }
  return ret;
}

void freePbBootStrapRes(CMCBOOTSTRAPRES *pb) {
  // Like the request's delete function, accepts null and messages with only some parts allocated.
  if (pb == nullptr) return;
  release(pb->cm_master);
  release(pb->cm_client);
  release(pb->cmc_process_info);
  release(pb->cms_process_info);
  release(pb->md_name);
  release(pb->cluster_name);
  cm_mem_free_lv(pb);
}
void deletePbBootStrapRes(CMCBOOTSTRAPRES *pb) { freePbBootStrapRes(pb); }

// UINT64_MAX in the record stands for "not set" and is left off the wire. A value of 3000 sets the
// flag and is sent, and so is 0; UINT64_MAX clears the flag and leaves the field alone.
static void setHbTime(protobuf_c_boolean *has, uint64_t *field, uint64_t value) {
  *has = value != UINT64_MAX;
  if (*has) *field = value;
}

CMCBOOTSTRAPRES *createPbBootStrapRes(const cmc_bootstrap_res_t *in) {
  auto *pb = newMsg<CMCBOOTSTRAPRES, cmc__bootstrap__res__init>();
  if (pb == nullptr) {
    CMC_ALLOC_FAILED("pbBootStrapRes", sizeof(CMCBOOTSTRAPRES));
    return nullptr;
  }
  // The chain stops at the first allocation that fails, and only its last branch sets ok. One
  // cleanup below then covers every failure, relying on init having left the later pointers null.
  bool ok = false;
  if ((pb->cm_master = newMsg<CMINFO, cm__info__init>()) == nullptr) {
    CMC_ALLOC_FAILED("pbBootStrapRes->cm_master", sizeof(CMINFO));
  } else if ((pb->cm_client = newMsg<CMCINFO, cmc__info__init>()) == nullptr) {
    CMC_ALLOC_FAILED("pbBootStrapRes->cm_client", sizeof(CMCINFO));
  } else if ((pb->cmc_process_info = newMsg<CMCPROCESSINFO, cmc__process__info__init>()) == nullptr) {
    CMC_ALLOC_FAILED("pbBootStrapRes->cmc_process_info", sizeof(CMCPROCESSINFO));
  } else if ((pb->cms_process_info = newMsg<CMCPROCESSINFO, cmc__process__info__init>()) == nullptr) {
    CMC_ALLOC_FAILED("pbBootStrapRes->cms_process_info", sizeof(CMCPROCESSINFO));
  } else if ((pb->md_name = newName(in->md_name)) == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "alloc mem for pbBootStrapRes->md_name failed, size=%lu.", 128ul);
  } else if ((pb->cluster_name = newName(in->cluster_name)) == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "alloc mem for pbBootStrapRes->cluster_name failed, size=%lu.", 128ul);
  } else {
    ok = true;
  }
  if (!ok) {
    freePbBootStrapRes(pb);
    return nullptr;
  }
  // Filling starts only after all six allocations succeeded, so the helpers below get valid
  // targets.
  pb->retcode = in->retcode;
  pb->version = in->version;
  pb->session_id = in->session_id;
  pb->has_time_stamp = 1;
  pb->time_stamp = in->sendReqTimeStamp;
  fillPbCmInfo(pb->cm_master, &in->cm_master);
  fillPbCmcInfo(pb->cm_client, &in->cm_client);
  fillPbProcessInfo(pb->cmc_process_info, &in->cmcProcessInfo);
  fillPbProcessInfo(pb->cms_process_info, &in->cmsProcessInfo);
  // Each heartbeat time is decided separately, so an answer may carry any subset of the three.
  setHbTime(&pb->has_client_hb_interval, &pb->client_hb_interval, in->client_hb_interval);
  setHbTime(&pb->has_client_hb_timeout, &pb->client_hb_timeout, in->client_hb_timeout);
  setHbTime(&pb->has_client_hb_false_timeout, &pb->client_hb_false_timeout, in->client_hb_false_timeout);
  return pb;
}

void fillBootStrapResMdName(cmc_bootstrap_res_t *out, const CMCBOOTSTRAPRES *pb) {
  nameOr(out->cluster_name, pb->cluster_name, CMC_DEFAULT_CLUSTER_NAME);
  nameOr(out->md_name, pb->md_name, CMC_DEFAULT_MD_NAME);
}

// The inverse of setHbTime: an absent field becomes UINT64_MAX again, so an unset time survives a
// round trip. Users of the record must test for that value before treating it as a duration.
void fillBootStrapResHbTime(cmc_bootstrap_res_t *out, const CMCBOOTSTRAPRES *pb) {
  out->client_hb_interval = pb->has_client_hb_interval ? pb->client_hb_interval : UINT64_MAX;
  out->client_hb_timeout = pb->has_client_hb_timeout ? pb->client_hb_timeout : UINT64_MAX;
  out->client_hb_false_timeout = pb->has_client_hb_false_timeout ? pb->client_hb_false_timeout : UINT64_MAX;
}

void fillBootStrapRes(cmc_bootstrap_res_t *out, const CMCBOOTSTRAPRES *pb) {
  out->retcode = pb->retcode;
  out->version = pb->version;
  out->session_id = pb->session_id;
  // An absent time stamp reads as 0, unlike the heartbeat times, whose absence stays
  // distinguishable.
  out->sendReqTimeStamp = pb->has_time_stamp ? pb->time_stamp : 0;
  if (pb->cm_master != nullptr) fillCmInfo(&out->cm_master, pb->cm_master);
  if (pb->cm_client != nullptr) fillCmcInfo(&out->cm_client, pb->cm_client);
  if (pb->cmc_process_info != nullptr) fillProcessInfo(&out->cmcProcessInfo, pb->cmc_process_info);
  if (pb->cms_process_info != nullptr) fillProcessInfo(&out->cmsProcessInfo, pb->cms_process_info);
  fillBootStrapResMdName(out, pb);
  fillBootStrapResHbTime(out, pb);
}

cmc_bootstrap_res_t *allocBootStrapRes(void) { return allocRecord<cmc_bootstrap_res_t>("bootstrap_res"); }
void freeBootStrapRes(cmc_bootstrap_res_t *p) {
  if (p != nullptr) cm_mem_free_lv(p);
}

int32 encodeBootStrapRes(const cmc_bootstrap_res_t *in, void **pMsg, uint32_t *pMsgLen) {
  return encodeRecord<cmc_bootstrap_res_t, CMCBOOTSTRAPRES, BootResOps, createPbBootStrapRes, deletePbBootStrapRes>(
      in, pMsg, pMsgLen);
}

int32 decodeBootStrapRes(const void *pMsg, uint32_t pMsgLen, cmc_bootstrap_res_t **out) {
  // A failed allocation returns -1 here, the same as other refusals. The record is put into *out
  // before unpacking, so go by the return value: a non-null *out alone does not mean the answer
  // was decoded.
  return decodeRecord<cmc_bootstrap_res_t, CMCBOOTSTRAPRES, BootResOps, fillBootStrapRes>(
      pMsg, pMsgLen, out, allocBootStrapRes, "alloc for pBootStrapRes failed.", -1, Unpacker::Fresh);
}
