// The partition-view query and answer of the OM client.
#include "cm_om_codec_internal.h"
#include "cm_om_ptview.h"

using namespace cm_om;

namespace {

// The unpacked message through fill, with the allocator released on every path; -1 when it cannot be had.
template <typename M, typename Fill>
int32 ptview_unpack(const ProtobufCMessageDescriptor *desc, const void *buf, uint32 len, const char *unpackLine,
                    Fill fill) {
  ProtobufCAllocator alloc;
  if (cm_init_pb_unpacking_allocator(&alloc) != 0) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "init_pb_unpacking_allocator failed");
    return -1;
  }
  // The cast to M is unchecked, so desc must be the descriptor of M itself; protobuf-c returns the
  // message by its leading base part.
  auto *m = reinterpret_cast<M *>(protobuf_c_message_unpack(desc, &alloc, len, static_cast<const uint8_t *>(buf)));
  // Null stands for bytes that do not parse as well as for a failed allocation. No message exists
  // then, so only the allocator is left to release.
  if (m == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "%s failed, buf_len=%u", unpackLine, len);
    cm_destroy_pb_unpakcing_allocator(&alloc);
    return -1;
  }
  // The message lives only for this call: fill must copy whatever it keeps. Its result is held
  // back instead of returned at once, so a refusal by fill passes through the same two releases as
  // a success.
  const int32 ret = fill(m);
  // The message goes before the allocator, because its memory is given back through alloc.
  protobuf_c_message_free_unpacked(&m->base, &alloc);
  cm_destroy_pb_unpakcing_allocator(&alloc);
  return ret;
}

}  // namespace

extern "C" {

// On failure *req stays unwritten, and the failure value is 1 here, not the -1 of the other
// functions. The record is released with cm_omCmcFreeGetPtviewReq.
int32 cm_omCmcAllocGetPtviewReq(void *param, void **req) {
  auto *r = static_cast<CM_OM_CMC_GET_PTVIEW_REQ_S *>(om_take(__func__, __LINE__, sizeof(CM_OM_CMC_GET_PTVIEW_REQ_S)));
  if (r == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "CM mem malloc fail, len = %u", static_cast<unsigned>(sizeof(CM_OM_CMC_GET_PTVIEW_REQ_S)));
    return 1;
  }
  memset(r, 0, sizeof(*r));
  om_copy_name(r->clusterName, static_cast<const char *>(param));
  *req = r;
  return 0;
}

void cm_omCmcFreeGetPtviewReq(void *req) { om_free(req); }

// The request holds nothing but the cluster name; the other values of the query are fixed here.
// The request stays with the caller, who still has to free it after the encoding.
int32 cm_omCmcEncodeGetPtviewReq(void *req, void **msg, uint32 *msgLen) {
  if (req == nullptr) return -1;
  cmc_query_ptview_req_s q;
  memset(&q, 0, sizeof(q));
  om_copy_name(q.cluster_name, static_cast<CM_OM_CMC_GET_PTVIEW_REQ_S *>(req)->clusterName);
  om_copy_name(q.md_name, "root_mdomain");
  q.ls_id = 1;
  q.query_type = QUERY_PTVIEW_TYPE_INVALID;
  return encodeQueryPtviewReq(&q, msg, msgLen);
}

int32 cm_decode_query_ptview_req(const char *buf, uint32 buf_len, cmc_query_ptview_req_s *r) {
  if (r == nullptr) return -1;
  return ptview_unpack<CMCQUERYPTVIEWREQ>(&cmc__query__ptview__req__descriptor, buf, buf_len,
                                          "cmc__query__ptview__req__unpack", [&](CMCQUERYPTVIEWREQ *m) {
                                            // The cluster name is the one field a query must
                                            // carry. It is checked before the first write, so a
                                            // refused query leaves r as it was.
                                            if (m->cluster_name == nullptr) {
                                              CM_LOG_NOLIMIT(CM_LOG_ERR, "cmc__query__ptview__req__unpack failed, buf_len=%u", buf_len);
                                              return -1;
                                            }
                                            om_copy_name(r->cluster_name, m->cluster_name);
                                            // An absent string is a null pointer, while the
                                            // numbers have a has_ flag. A skipped field keeps what
                                            // the caller had in r, so the caller sets its defaults
                                            // before the call.
                                            if (m->md_name != nullptr) om_copy_name(r->md_name, m->md_name);
                                            if (m->has_ls_id) r->ls_id = m->ls_id;
                                            if (m->has_query_type) r->query_type = m->query_type;
                                            return 0;
                                          });
}

// *ptview is written only once both blocks exist. The head's mdNum is still 0 then;
// fillQueryPtviewMdinfoReq sets it.
int32 allocPtviewBuff(CM_OM_CMC_PTVIEW_S **ptview, uint32 mdNum) {
  auto *head = static_cast<CM_OM_CMC_PTVIEW_S *>(om_take(__func__, __LINE__, sizeof(CM_OM_CMC_PTVIEW_S)));
  if (head == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Malloc for ptv head fail.");
    return -1;
  }
  memset(head, 0, sizeof(*head));
  // An empty view still gets room for one entry: mdNum 0 asks for 1 * sizeof, mdNum 3 for 3 *
  // sizeof. So mdArr is non-null in every view handed out, and a null from om_take means failure.
  const size_t len = (mdNum == 0 ? 1 : mdNum) * sizeof(CM_OM_CMC_MD_INFO_S);
  head->mdArr = static_cast<CM_OM_CMC_MD_INFO_S *>(om_take(__func__, __LINE__, len));
  if (head->mdArr == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Malloc for md array fail.");
    om_free(head);
    return -1;
  }
  // The fill step skips absent optional parts and relies on these zeros for them.
  memset(head->mdArr, 0, len);
  *ptview = head;
  return 0;
}

void freeQueryPtviewReq(void *ptview) {
  if (ptview == nullptr) return;
  auto *p = static_cast<CM_OM_CMC_PTVIEW_S *>(ptview);
  // The array goes first, since its pointer is read from the head.
  om_free(p->mdArr);
  om_free(p);
}

// Needs a view from allocPtviewBuff with room for at least info->n_md_array entries, as the loop
// runs to that count; decodeQueryPtviewReq passes the same number to both.
int32 fillQueryPtviewMdinfoReq(CM_OM_CMC_PTVIEW_S **ptview, CMPTVIEWINFO *info) {
  CM_OM_CMC_PTVIEW_S *p = *ptview;
  p->version = info->version;
  p->mdNum = static_cast<uint32>(info->n_md_array);
  for (uint32 i = 0; i < p->mdNum; ++i) {
    const CMMDOMAININFO *md = info->md_array[i];
    CM_OM_CMC_MD_INFO_S &d = p->mdArr[i];
    d.state = md->state;
    d.version = md->version;
    om_copy_name(d.mdName, md->md_name);
    // A domain without a worker keeps LS 0, port 0 and an empty address from the cleared array.
    if (md->cm_worker != nullptr) {
      d.workerAddress.lsId = md->cm_worker->ls_id;
      d.workerAddress.port = md->cm_worker->port;
      om_copy_name(d.workerAddress.ip, md->cm_worker->ip);
    }
    if (md->has_worker_id) d.workerId = md->worker_id;
  }
  return 0;
}

// On success the caller owns *out and releases it with freeQueryPtviewReq. An answer refused
// before the allocation leaves *out untouched.
int32 decodeQueryPtviewReq(const void *pMsg, uint32 pMsgLen, CM_OM_CMC_PTVIEW_S **out) {
  if (pMsg == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "pMsg if NULL");
    return -1;
  }
  if (pMsgLen == 0) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "pMsgLen is 0");
    return -1;
  }
  return ptview_unpack<CMCQUERYPTVIEWRSP>(&cmc__query__ptview__rsp__descriptor, pMsg, pMsgLen,
                                          "cmc__query__ptview__rsp__unpack", [&](CMCQUERYPTVIEWRSP *m) {
                                            // A missing result counts as success; only one that is
                                            // present and nonzero refuses the answer. It is tested
                                            // before the view, so a failure that comes without a
                                            // view is still logged with its code.
                                            if (m->has_result && m->result != 0) {
                                              CM_LOG_NOLIMIT(CM_LOG_ERR, "rsp reuslt is %d", m->result);
                                              return -1;
                                            }
                                            if (m->ptview == nullptr) {
                                              CM_LOG_NOLIMIT(CM_LOG_ERR, "rsp without ptview refused");
                                              return -1;
                                            }
                                            if (allocPtviewBuff(out, static_cast<uint32>(m->ptview->n_md_array)) != 0) {
                                              CM_LOG_NOLIMIT(CM_LOG_ERR, "Malloc failed");
                                              return -1;
                                            }
                                            if (fillQueryPtviewMdinfoReq(out, m->ptview) != 0) {
                                              // The view is already in *out here, so it is
                                              // released and the pointer cleared, leaving the
                                              // caller no pointer to freed memory.
                                              freeQueryPtviewReq(*out);
                                              *out = nullptr;
                                              return -1;
                                            }
                                            return 0;
                                          });
}

}  // extern "C"
