// Role notices from a CM server, the client's drop and rise results and the KV-state request. Each
// ds_name is packed straight from the caller's record; md and cluster names get buffers of their own.
#include "cmc_codec_internal.h"

using namespace cmc_codec;

using SlaveOps = CM_PB_OPS(CMSNOTIFYROLETOSLAVEREQ, cms_notify_role_to_slave_req_);
using MasterOps = CM_PB_OPS(CMSNOTIFYROLETOMASTERREQ, cms_notify_role_to_master_req_);
using DropOps = CM_PB_OPS(CMCREPORTDROPRESULT, cmc_report_drop_result_);
using RiseOps = CM_PB_OPS(CMCREPORTRISERESULT, cmc_report_rise_result_);
using KvOps = CM_PB_OPS(CMCREPORTKVSTATEREQ, cmc_report_kv_state_req_);
// Each line repeats the prefix and message type given to the matching Ops alias above and adds the
// prefix of the generated protobuf-c functions. A new message needs both an alias and a line here,
// with the same prefix.
CMC_PB_WRAPPERS(cms_notify_role_to_slave_req_, cms__notify__role__to__slave__req__, CMSNOTIFYROLETOSLAVEREQ)
CMC_PB_WRAPPERS(cms_notify_role_to_master_req_, cms__notify__role__to__master__req__, CMSNOTIFYROLETOMASTERREQ)
CMC_PB_WRAPPERS(cmc_report_drop_result_, cmc__report__drop__result__, CMCREPORTDROPRESULT)
CMC_PB_WRAPPERS(cmc_report_rise_result_, cmc__report__rise__result__, CMCREPORTRISERESULT)
CMC_PB_WRAPPERS(cmc_report_kv_state_req_, cmc__report__kv__state__req__, CMCREPORTKVSTATEREQ)

#define CMC_ALLOC_FAILED(what, size) \
  CM_LOG(CM_LOG_ERR, "alloc mem for " what " failed, size=%lu.", static_cast<unsigned long>(size))
#define CMC_NAME_FAILED(what) CM_LOG_NOLIMIT(CM_LOG_ERR, "alloc mem for " what " failed, size=%lu.", 128ul)

namespace {

// The md and cluster name buffers; false when one is missing (the caller deletes the message).
template <typename P>
bool newNames(P *pb, const char *md, const char *cluster) {
  // The && stops at the first failure, so a null md_name tells the caller that the md name failed,
  // and a non-null one that the cluster name did. The callers' log branches depend on this order.
  return (pb->md_name = newName(md)) != nullptr && (pb->cluster_name = newName(cluster)) != nullptr;
}

// Frees a message built by one of the create functions here. It does not suit a message unpacked
// by protobuf-c, which owns its ds_name as well. Nested infos must be released before the call,
// since their pointers are lost with the message.
template <typename P>
void deleteNamed(P *pb) {
  // The names go first because their pointers are read from the message, which is freed last.
  release(pb->md_name);
  release(pb->cluster_name);
  cm_mem_free_lv(pb);  // ds_name belongs to the caller's record
}

// An absent ds_name leaves the field as the new record had it, while the md and cluster names have
// a default to fall back on. T and P only need the three name fields under these names, so the
// notices, the results and the request can share this.
template <typename T, typename P>
void fillNames(T *out, const P *pb) {
  if (pb->ds_name != nullptr) copyName(out->ds_name, CMC_NAME_LEN, pb->ds_name);
  nameOr(out->md_name, pb->md_name, CMC_DEFAULT_MD_NAME);
  nameOr(out->cluster_name, pb->cluster_name, CMC_DEFAULT_CLUSTER_NAME);
}

// One free is enough because the records embed their names and infos rather than pointing to
// separate blocks. Null is accepted, so a caller may free a pointer that was never filled.
template <typename T>
void freeRecord(T *p) {
  if (p != nullptr) cm_mem_free_lv(p);
}

}  // namespace

// Also serves as the cleanup for a half-built message: the create function calls it when
// cur_master or one of the names could not be allocated and is still null.
void deletePbNotifyRoleToSlaveReq(CMSNOTIFYROLETOSLAVEREQ *pb) {
  if (pb == nullptr) return;
  release(pb->cur_master);
  deleteNamed(pb);
}

// Does all allocations first and copies fields afterwards, so each failure path can hand the
// message to the delete function and return null. The result borrows ds_name from the record,
// which must therefore stay alive and unchanged until the message has been packed and deleted.
CMSNOTIFYROLETOSLAVEREQ *createPbNotifyRoleToSlaveReq(const cms_notify_role_to_slave_req_t *in) {
  auto *pb = newMsg<CMSNOTIFYROLETOSLAVEREQ, cms__notify__role__to__slave__req__init>();
  if (pb == nullptr) {
    CMC_ALLOC_FAILED("pbNotifyRoleToSlaveReq", sizeof(CMSNOTIFYROLETOSLAVEREQ));
    return nullptr;
  }
  if ((pb->cur_master = newMsg<CMCINFO, cmc__info__init>()) == nullptr) {
    CMC_ALLOC_FAILED("pbNotifyRoleToSlaveReq->cur_master", sizeof(CMCINFO));
    deletePbNotifyRoleToSlaveReq(pb);
    return nullptr;
  }
  if (!newNames(pb, in->md_name, in->cluster_name)) {
    // newNames does not try the cluster name after a failed md name, so checking md_name alone
    // identifies the one to log.
    if (pb->md_name == nullptr)
      CMC_NAME_FAILED("pbpbNotifyRoleToSlaveReq->md_name");
    else
      CMC_NAME_FAILED("pbpbNotifyRoleToSlaveReq->cluster_name");
    deletePbNotifyRoleToSlaveReq(pb);
    return nullptr;
  }
  fillPbCmcInfo(pb->cur_master, &in->cur_master);
  // protobuf-c packs an optional number only when its has_ flag is set. Setting it unconditionally
  // sends a serial number of 0 too, which the reader can then tell from an absent one.
  pb->has_serialnum = 1;
  pb->serialnum = in->serialNum;
  // The cast only satisfies the non-const field type. The string still belongs to the record, and
  // deleteNamed leaves it alone.
  pb->ds_name = const_cast<char *>(in->ds_name);
  return pb;
}

// Copies only what the message carries. An absent cur_master or serial number leaves the value
// that the freshly allocated record started with, so the fill relies on that initial state.
void fillNotifyRoleToSlaveReq(cms_notify_role_to_slave_req_t *out, const CMSNOTIFYROLETOSLAVEREQ *pb) {
  if (pb->cur_master != nullptr) fillCmcInfo(&out->cur_master, pb->cur_master);
  if (pb->has_serialnum) out->serialNum = pb->serialnum;
  fillNames(out, pb);
}

cms_notify_role_to_slave_req_t *allocNotifyRoleToSlaveReq(void) {
  return allocRecord<cms_notify_role_to_slave_req_t>("notifyRoleToSlaveReq");
}
void freeNotifyRoleToSlaveReq(cms_notify_role_to_slave_req_t *p) { freeRecord(p); }

// Create and delete are passed as a matching pair. The delete function has to be the one that
// knows about the borrowed ds_name; a generic protobuf release would free the caller's string.
int32 encodeNotifyRoleToSlaveReq(const cms_notify_role_to_slave_req_t *in, void **pMsg, uint32_t *pMsgLen) {
  return encodeRecord<cms_notify_role_to_slave_req_t, CMSNOTIFYROLETOSLAVEREQ, SlaveOps, createPbNotifyRoleToSlaveReq,
                      deletePbNotifyRoleToSlaveReq>(in, pMsg, pMsgLen);
}
// The -1 near the end is this decoder's own choice: the drop and rise decoders pass
// CM_ERR_MALLOC_FAIL in the same position, so take care when copying one decoder to make another.
int32 decodeNotifyRoleToSlaveReq(const void *pMsg, uint32_t pMsgLen, cms_notify_role_to_slave_req_t **out) {
  return decodeRecord<cms_notify_role_to_slave_req_t, CMSNOTIFYROLETOSLAVEREQ, SlaveOps, fillNotifyRoleToSlaveReq>(
      pMsg, pMsgLen, out, allocNotifyRoleToSlaveReq, "alloc for pNotifyRoleToSlaveReq failed.", -1, Unpacker::Fresh);
}

// Like its slave counterpart it accepts null and half-built messages. The nested info is released
// first, while the message that points to it still exists.
void deletePbNotifyRoleToMasterReq(CMSNOTIFYROLETOMASTERREQ *pb) {
  if (pb == nullptr) return;
  release(pb->new_master);
  deleteNamed(pb);
}

// The master notice always names the default cluster; the record's cluster_name is not read.
CMSNOTIFYROLETOMASTERREQ *createPbNotifyRoleToMasterReq(const cms_notify_role_to_master_req_t *in) {
  auto *pb = newMsg<CMSNOTIFYROLETOMASTERREQ, cms__notify__role__to__master__req__init>();
  if (pb == nullptr) {
    CMC_ALLOC_FAILED("pbNotifyRoleToMasterReq", sizeof(CMSNOTIFYROLETOMASTERREQ));
    return nullptr;
  }
  if ((pb->new_master = newMsg<CMCINFO, cmc__info__init>()) == nullptr) {
    CMC_ALLOC_FAILED("pbNotifyRoleToMasterReq->new_master", sizeof(CMCINFO));
    deletePbNotifyRoleToMasterReq(pb);
    return nullptr;
  }
  // The default goes through newNames and so into a buffer of its own, although it is a constant.
  // deleteNamed releases cluster_name without asking where it came from, so pointing the field at
  // the constant would break the cleanup.
  if (!newNames(pb, in->md_name, CMC_DEFAULT_CLUSTER_NAME)) {
    if (pb->md_name == nullptr)
      CMC_NAME_FAILED("pbNotifyRoleToMasterReq->md_name");
    else
      CMC_NAME_FAILED("pbNotifyRoleToMasterReq->cluster_name");
    deletePbNotifyRoleToMasterReq(pb);
    return nullptr;
  }
  fillPbCmcInfo(pb->new_master, &in->new_master);
  pb->has_serialnum = 1;
  pb->serialnum = in->serialNum;
  // The version gets the same treatment as the serial number: it is marked present even when it is
  // 0.
  pb->has_version = 1;
  pb->version = in->version;
  pb->ds_name = const_cast<char *>(in->ds_name);
  return pb;
}

// Here cluster_name is read from the message like the other names. A record with cluster_name "c1"
// that is encoded and decoded again therefore comes back with the default cluster name, while its
// md_name survives.
void fillNotifyRoleToMasterReq(cms_notify_role_to_master_req_t *out, const CMSNOTIFYROLETOMASTERREQ *pb) {
  if (pb->new_master != nullptr) fillCmcInfo(&out->new_master, pb->new_master);
  if (pb->has_serialnum) out->serialNum = pb->serialnum;
  if (pb->has_version) out->version = pb->version;
  fillNames(out, pb);
}

cms_notify_role_to_master_req_t *allocNotifyRoleToMasterReq(void) {
  return allocRecord<cms_notify_role_to_master_req_t>("notifyRoleToMasterReq");
}
void freeNotifyRoleToMasterReq(cms_notify_role_to_master_req_t *p) { freeRecord(p); }

// Differs from the slave notice in the nested field, new_master, and in the extra version; the
// flow through create, pack and delete is the same.
int32 encodeNotifyRoleToMasterReq(const cms_notify_role_to_master_req_t *in, void **pMsg, uint32_t *pMsgLen) {
  return encodeRecord<cms_notify_role_to_master_req_t, CMSNOTIFYROLETOMASTERREQ, MasterOps,
                      createPbNotifyRoleToMasterReq, deletePbNotifyRoleToMasterReq>(in, pMsg, pMsgLen);
}
int32 decodeNotifyRoleToMasterReq(const void *pMsg, uint32_t pMsgLen, cms_notify_role_to_master_req_t **out) {
  return decodeRecord<cms_notify_role_to_master_req_t, CMSNOTIFYROLETOMASTERREQ, MasterOps, fillNotifyRoleToMasterReq>(
      pMsg, pMsgLen, out, allocNotifyRoleToMasterReq, "alloc for pNotifyRoleToMasterReq failed.", -1, Unpacker::Fresh);
}

// Drop and rise results share one layout and one algorithm.
namespace {
// Init is a template argument because each generated message type has its own init function. The
// parameter is the drop record for both kinds, so the rise functions compile only while their
// record pointer converts to it; giving the two records separate types would need a second
// template parameter.
template <typename P, void (*Init)(P *)>
P *createResult(const cmc_report_drop_result_t *in, bool drop) {
  auto *pb = newMsg<P, Init>();
  if (pb == nullptr) {
    // The macro joins its text to neighbouring string literals at compile time, so the name cannot
    // be chosen through a variable and the two kinds need separate calls.
    if (drop)
      CMC_ALLOC_FAILED("pbReportDropResult", sizeof(P));
    else
      CMC_ALLOC_FAILED("pbReportRiseResult", sizeof(P));
    return nullptr;
  }
  // retcode and ls_id have no presence flag here, and fillResult accordingly reads them without a
  // check. The serial number does have one and is marked present for any value.
  pb->retcode = in->retcode;
  pb->ls_id = in->ls_id;
  pb->has_serialnum = 1;
  pb->serialnum = in->serialNum;
  // The borrowed name is set before the buffers are allocated. That is harmless on the failure
  // path below, because deleteNamed does not touch ds_name.
  pb->ds_name = const_cast<char *>(in->ds_name);
  if (!newNames(pb, in->md_name, in->cluster_name)) {
    if (drop && pb->md_name == nullptr)
      CMC_NAME_FAILED("pbReportDropResult->md_name");
    else if (drop)
      CMC_NAME_FAILED("pbReportDropResult->cluster_name");
    deleteNamed(pb);
    return nullptr;
  }
  return pb;
}
// Mirrors createResult: the two unflagged fields are copied directly, the serial number only if it
// was sent, and the names through the shared helper.
template <typename P>
void fillResult(cmc_report_drop_result_t *out, const P *pb) {
  out->retcode = pb->retcode;
  out->ls_id = pb->ls_id;
  if (pb->has_serialnum) out->serialNum = pb->serialnum;
  fillNames(out, pb);
}
}  // namespace

// The flag selects the log text and has no effect on the message that is built.
CMCREPORTDROPRESULT *createPbReportDropResult(const cmc_report_drop_result_t *in) {
  return createResult<CMCREPORTDROPRESULT, cmc__report__drop__result__init>(in, true);
}
CMCREPORTRISERESULT *createPbReportRiseResult(const cmc_report_rise_result_t *in) {
  return createResult<CMCREPORTRISERESULT, cmc__report__rise__result__init>(in, false);
}
// The null check is needed here because deleteNamed reads the name pointers from the message
// straight away. These results have no nested info, so nothing else has to be released first.
void deletePbReportDropResult(CMCREPORTDROPRESULT *pb) {
  if (pb != nullptr) deleteNamed(pb);
}
void deletePbReportRiseResult(CMCREPORTRISERESULT *pb) {
  if (pb != nullptr) deleteNamed(pb);
}
void fillReportDropResult(cmc_report_drop_result_t *out, const CMCREPORTDROPRESULT *pb) { fillResult(out, pb); }
void fillReportRiseResult(cmc_report_rise_result_t *out, const CMCREPORTRISERESULT *pb) { fillResult(out, pb); }
cmc_report_drop_result_t *allocReportDropResult(void) {
  return allocRecord<cmc_report_drop_result_t>("reportDropResult");
}
cmc_report_rise_result_t *allocReportRiseResult(void) {
  return allocRecord<cmc_report_rise_result_t>("reportRiseResult");
}
void freeReportDropResult(cmc_report_drop_result_t *p) { freeRecord(p); }
void freeReportRiseResult(cmc_report_rise_result_t *p) { freeRecord(p); }

int32 encodeReportDropResult(const cmc_report_drop_result_t *in, void **pMsg, uint32_t *pMsgLen) {
  return encodeRecord<cmc_report_drop_result_t, CMCREPORTDROPRESULT, DropOps, createPbReportDropResult,
                      deletePbReportDropResult>(in, pMsg, pMsgLen);
}
int32 encodeReportRiseResult(const cmc_report_rise_result_t *in, void **pMsg, uint32_t *pMsgLen) {
  return encodeRecord<cmc_report_rise_result_t, CMCREPORTRISERESULT, RiseOps, createPbReportRiseResult,
                      deletePbReportRiseResult>(in, pMsg, pMsgLen);
}
// Both result decoders pass CM_ERR_MALLOC_FAIL where the notice and KV-state request decoders pass
// -1.
int32 decodeReportDropResult(const void *pMsg, uint32_t pMsgLen, cmc_report_drop_result_t **out) {
  return decodeRecord<cmc_report_drop_result_t, CMCREPORTDROPRESULT, DropOps, fillReportDropResult>(
      pMsg, pMsgLen, out, allocReportDropResult, "alloc for pReportDropResult failed.", CM_ERR_MALLOC_FAIL,
      Unpacker::Fresh);
}
int32 decodeReportRiseResult(const void *pMsg, uint32_t pMsgLen, cmc_report_rise_result_t **out) {
  return decodeRecord<cmc_report_rise_result_t, CMCREPORTRISERESULT, RiseOps, fillReportRiseResult>(
      pMsg, pMsgLen, out, allocReportRiseResult, "alloc for pReportRiseResult failed.", CM_ERR_MALLOC_FAIL,
      Unpacker::Fresh);
}

// This message has two nested infos, and either may still be null when the create function gives
// up halfway.
void deletePbReportKvStateReq(CMCREPORTKVSTATEREQ *pb) {
  if (pb == nullptr) return;
  release(pb->cm_master);
  release(pb->cm_client);
  deleteNamed(pb);
}

CMCREPORTKVSTATEREQ *createPbReportKvStateReq(const cmc_report_kv_state_req_t *in) {
  auto *pb = newMsg<CMCREPORTKVSTATEREQ, cmc__report__kv__state__req__init>();
  if (pb == nullptr) {
    CMC_ALLOC_FAILED("pbReportKvStateReq", sizeof(CMCREPORTKVSTATEREQ));
    return nullptr;
  }
  // The chain stops at the first allocation that fails and logs that one; whatever comes after it
  // is not attempted. All failures then meet in a single cleanup, where the other create functions
  // clean up in each branch. If cm_client fails, for example, cm_master already exists and is
  // released there.
  bool ok = false;
  if ((pb->cm_master = newMsg<CMINFO, cm__info__init>()) == nullptr) {
    CMC_ALLOC_FAILED("pbReportKvStateReq->cm_master", sizeof(CMINFO));
  } else if ((pb->cm_client = newMsg<CMCINFO, cmc__info__init>()) == nullptr) {
    CMC_ALLOC_FAILED("pbReportKvStateReq->cm_client", sizeof(CMCINFO));
  } else if (!newNames(pb, in->md_name, in->cluster_name)) {
    if (pb->md_name == nullptr)
      CM_LOG_NOLIMIT(CM_LOG_ERR, "alloc mem for pbReportKvStateReq->md_name failed, size=%lu", 128ul);
    else
      CMC_NAME_FAILED("pbReportKvStateReq->cluster_name");
  } else {
    ok = true;
  }
  if (!ok) {
    deletePbReportKvStateReq(pb);
    return nullptr;
  }
  // The fills wait until all buffers exist. The two nested infos have different types, CMINFO for
  // the master and CMCINFO for the client, and each needs its own fill function.
  fillPbCmInfo(pb->cm_master, &in->cm_master);
  fillPbCmcInfo(pb->cm_client, &in->cm_client);
  pb->ds_name = const_cast<char *>(in->ds_name);
  return pb;
}

// Either info may be missing from a received message; its part of the record then keeps the
// initial contents. This request has no serial number, so the names are all that is left to copy.
void fillReportKvStateReq(cmc_report_kv_state_req_t *out, const CMCREPORTKVSTATEREQ *pb) {
  if (pb->cm_master != nullptr) fillCmInfo(&out->cm_master, pb->cm_master);
  if (pb->cm_client != nullptr) fillCmcInfo(&out->cm_client, pb->cm_client);
  fillNames(out, pb);
}

cmc_report_kv_state_req_t *allocReportKvStateReq(void) {
  return allocRecord<cmc_report_kv_state_req_t>("reportKvStateReq");
}
void freeReportKvStateReq(cmc_report_kv_state_req_t *p) { freeRecord(p); }

// The record must stay unchanged during the call, since the message built from it points at its
// ds_name.
int32 encodeReportKvStateReq(const cmc_report_kv_state_req_t *in, void **pMsg, uint32_t *pMsgLen) {
  return encodeRecord<cmc_report_kv_state_req_t, CMCREPORTKVSTATEREQ, KvOps, createPbReportKvStateReq,
                      deletePbReportKvStateReq>(in, pMsg, pMsgLen);
}
int32 decodeReportKvStateReq(const void *pMsg, uint32_t pMsgLen, cmc_report_kv_state_req_t **out) {
  return decodeRecord<cmc_report_kv_state_req_t, CMCREPORTKVSTATEREQ, KvOps, fillReportKvStateReq>(
      pMsg, pMsgLen, out, allocReportKvStateReq, "alloc for pReportKvStateReq failed.", -1, Unpacker::Fresh);
}
