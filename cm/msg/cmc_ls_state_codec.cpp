// The LS-state acknowledgement, the LS-view request, the node-fault notice and the pt-view request,
// through the generic frame: strings point at the record while packing and are copied when decoding.
#include "cmc_codec_internal.h"
#include "cmc_report_codec.h"

using namespace cmc_codec;

using AckOps = CM_PB_OPS(CMCREPORTLSSTATEACK, cmc__report__ls__state__ack__);
using ViewOps = CM_PB_OPS(CMCGETLSVIEW, cmc__get__ls__view__);
using FaultOps = CM_PB_OPS(CMCBROADCASTNODEFAULT, cmc__broadcast__node__fault__);
using PtOps = CM_PB_OPS(CMCQUERYPTVIEWREQ, cmc__query__ptview__req__);

namespace {
// Frees the message block alone. That is enough because the create functions of these messages
// borrow their strings; a protobuf-c free_unpacked would also free strings that belong to the
// caller's record.
template <typename P>
void deleteMsg(P *pb) {
  if (pb != nullptr) cm_mem_free_lv(pb);
}
// These records hold their strings in place, so there is nothing to release besides the block.
template <typename T>
void freeRec(T *p) {
  if (p != nullptr) cm_mem_free_lv(p);
}
// The record into *out at once; a failed decode releases it and leaves *out null.
template <typename T, typename P, typename Ops, void (*Fill)(T *, const P *)>
int32 decodeOwned(const void *pMsg, uint32_t len, T **out, T *(*alloc)(), const char *allocLine) {
  // Checked before the call because *out is read again after it.
  if (out == nullptr) {
    CM_LOG(CM_LOG_ERR, "input pOut is NULL.");
    return -1;
  }
  // Unpacking and filling happen in decodeRecord; Ops and Fill select the message type at compile
  // time, so the decoders below differ only in their arguments.
  const int32 ret =
      decodeRecord<T, P, Ops, Fill>(pMsg, len, out, alloc, allocLine, CM_ERR_MALLOC_FAIL, Unpacker::Fresh);
  // A caller that sees an error code therefore never holds a half-filled record, and must not free
  // one.
  if (ret != 0 && *out != nullptr) {
    freeRec(*out);
    *out = nullptr;
  }
  return ret;
}
}  // namespace

// The message points at dsName inside the record, so the record has to live until encodeRecord has
// packed it. Returns null when the block cannot be allocated.
CMCREPORTLSSTATEACK *createPbReportLsStateAck(const cmc_report_ls_state_ack_t *in) {
  auto *pb = newMsg<CMCREPORTLSSTATEACK, cmc__report__ls__state__ack__init>();
  if (pb == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for pbReportLsStateAck failed, size=%lu.",
           static_cast<unsigned long>(sizeof(CMCREPORTLSSTATEACK)));
    return nullptr;
  }
  pb->ret = in->ret;
  pb->ds_name = const_cast<char *>(in->dsName);
  // Without the flag protobuf-c would leave ls_version out, and the receiver would read it as 0.
  pb->has_ls_version = 1;
  pb->ls_version = in->lsVersion;
  return pb;
}
void deletePbReportLsStateAck(CMCREPORTLSSTATEACK *pb) { deleteMsg(pb); }
// An absent or empty ds_name leaves dsName as it was in the record. An absent ls_version is stored
// as 0, so the record alone cannot tell it from a version 0 that was sent.
void fillReportLsStateAck(cmc_report_ls_state_ack_t *out, const CMCREPORTLSSTATEACK *pb) {
  out->ret = pb->ret;
  if (pb->ds_name != nullptr && pb->ds_name[0] != '\0') copyName(out->dsName, CMC_REPORT_NAME_LEN, pb->ds_name);
  out->lsVersion = pb->has_ls_version ? pb->ls_version : 0;
}
cmc_report_ls_state_ack_t *allocReportLsStateAck(void) {
  return allocRecord<cmc_report_ls_state_ack_t>("reportLsStateAck");
}
void freeReportLsStateAck(cmc_report_ls_state_ack_t *p) { freeRec(p); }
// The create and delete functions are a pair: encodeRecord builds the message with the first and
// disposes of it with the second, and the packed bytes come back in *pMsg.
int32 encodeReportLsStateAck(const cmc_report_ls_state_ack_t *in, void **pMsg, uint32_t *pMsgLen) {
  return encodeRecord<cmc_report_ls_state_ack_t, CMCREPORTLSSTATEACK, AckOps, createPbReportLsStateAck,
                      deletePbReportLsStateAck>(in, pMsg, pMsgLen);
}
int32 decodeReportLsStateAck(const void *pMsg, uint32_t pMsgLen, cmc_report_ls_state_ack_t **out) {
  return decodeOwned<cmc_report_ls_state_ack_t, CMCREPORTLSSTATEACK, AckOps, fillReportLsStateAck>(
      pMsg, pMsgLen, out, allocReportLsStateAck, "alloc for pReportLsStateAck failed.");
}

// All four strings are borrowed from the record. The two numbers differ: session_id is optional
// and needs its has_ flag, ls_id has none.
CMCGETLSVIEW *createPbGetLsView(const cmc_get_ls_view_t *in) {
  auto *pb = newMsg<CMCGETLSVIEW, cmc__get__ls__view__init>();
  if (pb == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for pbGetLsView failed, size=%lu.", static_cast<unsigned long>(sizeof(CMCGETLSVIEW)));
    return nullptr;
  }
  pb->ls_id = in->ls_id;
  pb->ls_view_name = const_cast<char *>(in->ls_view_name);
  pb->has_session_id = 1;
  pb->session_id = in->session_id;
  pb->md_name = const_cast<char *>(in->md_name);
  pb->cluster_name = const_cast<char *>(in->cluster_name);
  pb->src_view_name = const_cast<char *>(in->src_view_name);
  return pb;
}
void deletePbGetLsView(CMCGETLSVIEW *pb) { deleteMsg(pb); }
// Turns absent fields into values a caller can test: UINT64_MAX for the session id, and the
// default names as fallbacks for md_name and cluster_name.
void fillGetLsView(cmc_get_ls_view_t *out, const CMCGETLSVIEW *pb) {
  out->ls_id = pb->ls_id;
  copyName(out->ls_view_name, CMC_VIEW_NAME_LEN, pb->ls_view_name);
  out->session_id = pb->has_session_id ? pb->session_id : UINT64_MAX;
  nameOr(out->md_name, pb->md_name, CMC_DEFAULT_MD_NAME);
  nameOr(out->cluster_name, pb->cluster_name, CMC_DEFAULT_CLUSTER_NAME);
  // A request that names no source view is taken to mean the requested view itself: ls_view_name
  // "v1" with src_view_name absent gives "v1" in both fields. Callers can read src_view_name
  // without a check of their own.
  const bool src = pb->src_view_name != nullptr && pb->src_view_name[0] != '\0';
  copyName(out->src_view_name, CMC_VIEW_NAME_LEN, src ? pb->src_view_name : pb->ls_view_name);
}
cmc_get_ls_view_t *allocGetLsView(void) { return allocRecord<cmc_get_ls_view_t>("getLsView"); }
void freeGetLsView(cmc_get_ls_view_t *p) { freeRec(p); }
int32 encodeGetLsView(const cmc_get_ls_view_t *in, void **pMsg, uint32_t *pMsgLen) {
  return encodeRecord<cmc_get_ls_view_t, CMCGETLSVIEW, ViewOps, createPbGetLsView, deletePbGetLsView>(in, pMsg,
                                                                                                      pMsgLen);
}
int32 decodeGetLsView(const void *pMsg, uint32_t pMsgLen, cmc_get_ls_view_t **out) {
  return decodeOwned<cmc_get_ls_view_t, CMCGETLSVIEW, ViewOps, fillGetLsView>(pMsg, pMsgLen, out, allocGetLsView,
                                                                              "alloc for pGetLsView failed.");
}

// The address is the whole content of this message, and it too is only borrowed while packing.
CMCBROADCASTNODEFAULT *createPbBroadcastNodeFault(const cmc_broadcast_node_fault_t *in) {
  auto *pb = newMsg<CMCBROADCASTNODEFAULT, cmc__broadcast__node__fault__init>();
  if (pb == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for pbBroadcastNodeFault failed, size=%lu.",
           static_cast<unsigned long>(sizeof(CMCBROADCASTNODEFAULT)));
    return nullptr;
  }
  pb->node_fault_ip = const_cast<char *>(in->node_fault_ip);
  return pb;
}
void deletePbBroadcastNodeFault(CMCBROADCASTNODEFAULT *pb) { deleteMsg(pb); }
void fillBroadcastNodeFault(cmc_broadcast_node_fault_t *out, const CMCBROADCASTNODEFAULT *pb) {
  // The bound comes from the member itself, which works only while node_fault_ip is an array; for
  // a pointer member sizeof would give the pointer's size.
  copyName(out->node_fault_ip, sizeof(out->node_fault_ip), pb->node_fault_ip);
}
cmc_broadcast_node_fault_t *allocBroadcastNodeFault(void) {
  return allocRecord<cmc_broadcast_node_fault_t>("broadcastNodeFault");
}
void freeBroadcastNodeFault(cmc_broadcast_node_fault_t *p) { freeRec(p); }
int32 encodeBroadcastNodeFault(const cmc_broadcast_node_fault_t *in, void **pMsg, uint32_t *pMsgLen) {
  return encodeRecord<cmc_broadcast_node_fault_t, CMCBROADCASTNODEFAULT, FaultOps, createPbBroadcastNodeFault,
                      deletePbBroadcastNodeFault>(in, pMsg, pMsgLen);
}
int32 decodeBroadcastNodeFault(const void *pMsg, uint32_t pMsgLen, cmc_broadcast_node_fault_t **out) {
  return decodeOwned<cmc_broadcast_node_fault_t, CMCBROADCASTNODEFAULT, FaultOps, fillBroadcastNodeFault>(
      pMsg, pMsgLen, out, allocBroadcastNodeFault, "alloc for pBroadcastNodeFault failed.");
}

// Borrows both names from the record. ls_id and query_type are optional in the message, so each
// gets its flag, and a 0 in either is still sent.
CMCQUERYPTVIEWREQ *createPbQueryPtviewReq(const cmc_query_ptview_req_s *in) {
  auto *pb = newMsg<CMCQUERYPTVIEWREQ, cmc__query__ptview__req__init>();
  if (pb == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "alloc mem for CMCQUERYPTVIEWREQ failed, size=%lu.",
                   static_cast<unsigned long>(sizeof(CMCQUERYPTVIEWREQ)));
    return nullptr;
  }
  pb->cluster_name = const_cast<char *>(in->cluster_name);
  pb->md_name = const_cast<char *>(in->md_name);
  pb->has_ls_id = 1;
  pb->ls_id = in->ls_id;
  pb->has_query_type = 1;
  pb->query_type = in->query_type;
  return pb;
}
void deletePbQueryPtviewReq(CMCQUERYPTVIEWREQ *pb) { deleteMsg(pb); }
// Follows the same path as the other encoders: create, pack, delete, with the record needed only
// until the call returns.
int32 encodeQueryPtviewReq(const cmc_query_ptview_req_s *in, void **pMsg, uint32_t *pMsgLen) {
  return encodeRecord<cmc_query_ptview_req_s, CMCQUERYPTVIEWREQ, PtOps, createPbQueryPtviewReq, deletePbQueryPtviewReq>(
      in, pMsg, pMsgLen);
}
