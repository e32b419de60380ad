// The OM view, role-state and sub-health messages.
#include "cm_om_codec_internal.h"
#include "cm_om_view_msg.h"

using namespace cm_om;

namespace {

// A cleared LV record of T, or null with the caller's line: a format of the size asked for (%zu) and
// what follows it.
template <typename T, typename... Rest>
T *om_new(const char *failLine, Rest... rest) {
  // Passes this helper's own function and line for every T, so the caller's format text is what
  // tells one failed request from another in the log.
  auto *r = static_cast<T *>(om_take(__func__, __LINE__, sizeof(T)));
  if (r == nullptr) {
    CM_LOG(CM_LOG_ERR, failLine, sizeof(T), rest...);
    return nullptr;
  }
  // Callers set only the fields they have and count on the rest being zero, such as a null lsArray
  // in an error answer. T must therefore be a plain C record for which all-zero bytes are a valid
  // state.
  memset(r, 0, sizeof(T));
  return r;
}

}  // namespace

extern "C" {

// ---- LS-view request ----

int32 cm_omCmcAllocGetLsViewReq(void *param, void **req) {
  auto *r = om_new<CM_OM_CMC_GET_LS_VIEW_REQ_S>("cm_mem_malloc_lv fail, len=%zu");
  if (r == nullptr) return 1;
  // param must point to a CM_GET_LS_VIEW_ASYN_PARAM_S. *req is written last, so a failed
  // allocation leaves the caller's pointer as it was.
  om_copy_name(r->dsName, static_cast<CM_GET_LS_VIEW_ASYN_PARAM_S *>(param)->dsName);
  *req = r;
  return 0;
}

// One om_free is enough because dsName is an array inside the record, not a block of its own.
void cm_omCmcFreeAllocGetLsViewReq(void *req) { om_free(req); }

int32 cm_omCmcEncodeGetLsViewReq(void *req, void **msg, uint32 *msgLen) {
  CMGETLSVIEWREQ m;
  cm__get__ls__view__req__init(&m);
  // The message borrows the record's array instead of copying it, so the record must stay alive
  // until om_pack returns. Nothing hangs off m that needs freeing.
  m.dsname = static_cast<CM_OM_CMC_GET_LS_VIEW_REQ_S *>(req)->dsName;
  return om_pack(&m.base, msg, msgLen, {"cm_mem_malloc_lv fail, len=%zu"});
}

int32 cm_omCmcDecodeGetLsViewReq(const void *msg, uint32 msgLen, CM_OM_CMC_GET_LS_VIEW_REQ_S **out) {
  // om_unpack gets only the fact that out is null, not the pointer itself; the lambda holds out by
  // reference and writes it once the record is complete.
  return om_unpack<CMGETLSVIEWREQ>(&cm__get__ls__view__req__descriptor, msg, msgLen, out == nullptr,
                                   [&](CMGETLSVIEWREQ *m) {
                                     auto *r = om_new<CM_OM_CMC_GET_LS_VIEW_REQ_S>("cm_mem_malloc_lv failed size=%zu");
                                     if (r == nullptr) return 1;
                                     om_decode_name(r->dsName, m->dsname, "snprintf_s failed.");
                                     *out = r;
                                     return 0;
                                   });
}

void cm_omCmcFreeDecodeGetLsViewReq(void *rec) { om_free(rec); }

// ---- LS-view answer ----

int32 fillPbCMLSVIEW(CMLSVIEW *msg, CM_LS_VIEW_S *view, PbLsArrayBuf *buf) {
  // Must come first, since it overwrites the whole struct. It also leaves n_lsarray 0 and lsarray
  // null, which is what lets the return for an empty view below hand back a message that can be
  // packed.
  cmlsview__init(msg);
  msg->version = view->version;
  msg->mgtstate = view->mgtState;
  msg->lsnum = view->lsNum;
  // Both names point into view, so view has to outlive the packing of msg.
  msg->dsname = view->dsName;
  msg->dsalias = view->dsAlias;
  if (view->lsNum == 0) return 0;
  if (createPbLsArray(view, view->lsNum, &msg->lsarray, buf) != 0) {
    CM_LOG(CM_LOG_ERR, "createPbLsArray failed, lsnum=%d", static_cast<int>(view->lsNum));
    return 1;
  }
  // protobuf-c packs as many entries as n_lsarray says, while lsnum travels as a plain number
  // beside them. Both are set from lsNum here, but a received message can carry two different
  // counts, which is why the decoder compares them.
  msg->n_lsarray = view->lsNum;
  fillPbLsArray(view->lsArray, view->lsNum, msg->lsarray);
  return 0;
}

// Frees the struct alone and not its strings, which still belong to the CM_LS_VIEW_S. The encoder
// also comes here with a null msg and a zeroed buf when it answers without a view.
void destroyPbCMLSVIEW(CMLSVIEW *msg, PbLsArrayBuf *buf) {
  om_free(msg);
  deletePbLsArray(buf);
}

void fillOMCMLSVIEW(CM_LS_VIEW_S *view, CMLSVIEW *msg) {
  view->version = msg->version;
  view->mgtState = msg->mgtstate;
  view->lsNum = msg->lsnum;
  om_copy_name(view->dsName, msg->dsname);
  om_copy_name(view->dsAlias, msg->dsalias);
  // Copies lsnum entries, not n_lsarray: with lsnum 2 and three entries present, two records are
  // filled and the third entry is dropped.
  fillLsArray(msg->lsarray, msg->lsnum, view->lsArray);
}

int32 cm_omCmcEncodeGetLsViewRsp(CM_LS_VIEW_S *lsView, void **msg, uint32 *msgLen) {
  PbLsArrayBuf buf;
  // The buffer is handed to destroyPbCMLSVIEW even when createPbLsArray never ran, as with a null
  // view or lsNum 0, so it must not hold stack garbage.
  memset(&buf, 0, sizeof(buf));
  CMGETLSVIEWRSP m;
  cm__get__ls__view__rsp__init(&m);
  m.ret = kOmDsNotExist;
  // A view with lsNum 0 still counts as found and goes out with ret 0; only a null pointer keeps
  // the not-exist code.
  if (lsView != nullptr) {
    m.ret = 0;
    // Taken from the heap because destroyPbCMLSVIEW releases it with om_free; a CMLSVIEW on the
    // stack would break that.
    m.lsview = static_cast<CMLSVIEW *>(om_take(__func__, __LINE__, sizeof(CMLSVIEW)));
    if (m.lsview == nullptr) {
      CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv size=%zu failed", sizeof(CMLSVIEW));
      return 1;
    }
    if (fillPbCMLSVIEW(m.lsview, lsView, &buf) != 0) {
      destroyPbCMLSVIEW(m.lsview, &buf);
      CM_LOG(CM_LOG_ERR, "fillPbCMLSVIEW failed");
      return 1;
    }
  }
  // The result is kept in ret so that the view and its array can be released on success and
  // failure alike. The release has to follow the packing, which reads through both.
  const int32 ret = om_pack(&m.base, msg, msgLen, {"cm_mem_malloc_lv size=%zu failed"});
  destroyPbCMLSVIEW(m.lsview, &buf);
  return ret;
}

int32 cm_omCmcDecodeGetLsViewRsp(const void *msg, uint32 msgLen, void **out) {
  return om_unpack<CMGETLSVIEWRSP>(&cm__get__ls__view__rsp__descriptor, msg, msgLen, out == nullptr,
                                   [&](CMGETLSVIEWRSP *m) {
                                     const CMLSVIEW *v = m->lsview;
                                     // The order matters: the null test guards the reads of v, and
                                     // the count test keeps cmCheckPbLsArray from being asked for
                                     // more entries than arrived. ret 0 with lsnum 5 and three
                                     // entries is refused. A non-zero ret skips all three tests.
                                     if (m->ret == 0 &&
                                         (v == nullptr || v->lsnum > v->n_lsarray ||
                                          cmCheckPbLsArray(v->lsarray, v->lsnum) != 0)) {
                                       CM_LOG(CM_LOG_ERR, "ls view answer refused, lsView=%p", static_cast<const void *>(v));
                                       return 1;
                                     }
                                     auto *r = om_new<CM_OM_CMC_GET_LS_VIEW_RSP_S>("cm_mem_malloc_lv size=%zu failed");
                                     if (r == nullptr) return 1;
                                     r->ret = m->ret;
                                     // An error answer carries the code alone. A view sent along
                                     // with it is neither checked nor copied.
                                     if (m->ret != 0) {
                                       *out = r;
                                       return 0;
                                     }
                                     // Sized by the entries present, which the check above proved
                                     // to be at least lsnum. An empty view still gets one cleared
                                     // slot, so the request is never for zero bytes and a
                                     // successful answer always has a non-null lsArray.
                                     const size_t len = (v->n_lsarray == 0 ? 1 : v->n_lsarray) * sizeof(CM_LS_S);
                                     r->lsView.lsArray = static_cast<CM_LS_S *>(om_take(__func__, __LINE__, len));
                                     if (r->lsView.lsArray == nullptr) {
                                       CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv size=%zu failed", len);
                                       om_free(r);
                                       return 1;
                                     }
                                     memset(r->lsView.lsArray, 0, len);
                                     fillOMCMLSVIEW(&r->lsView, m->lsview);
                                     *out = r;
                                     return 0;
                                   });
}

// The array goes first because its pointer lives in the record. Error answers arrive here with a
// null lsArray.
void cm_omCmcFreeGetLsViewRsp(void *rec) {
  if (rec == nullptr) return;
  auto *r = static_cast<CM_OM_CMC_GET_LS_VIEW_RSP_S *>(rec);
  om_free(r->lsView.lsArray);
  om_free(r);
}

// ---- metadata LS view ----

int32 cm_omCmcAllocGetMDLsViewReq(void *param, void **req) {
  const char *name = static_cast<CM_GET_LS_VIEW_ASYN_PARAM_S *>(param)->dsName;
  auto *r = om_new<cmc_get_ls_view_s>("cm_mem_malloc_lv fail, len=%zu");
  if (r == nullptr) return 1;
  om_copy_name(r->ls_view_name, name);
  om_copy_name(r->md_name, name);
  om_copy_name(r->cluster_name, name);
  r->ls_id = 0xFFFFFFFFu;
  r->session_id = 0xFFFFFFFFull;  // the 32-bit all-ones the servers expect, not UINT64_MAX
  *req = r;
  return 0;
}

int32 cm_omCmcEncodeGetMdLsViewReq(void *req, void **msg, uint32 *msgLen) {
  // Failures come back negative here, while the failures raised in these functions are 1, so a
  // caller has to compare with 0 rather than with 1.
  return encodeGetLsView(static_cast<const cmc_get_ls_view_s *>(req), msg, msgLen);
}

int32 cm_omCmcEncodeGetMDLsViewRsp(int32 ret, const void *encode_view, uint32 length, void **msg, uint32 *msgLen) {
  CMGETMDLSVIEWRSP m;
  cm__get__mdls__view__rsp__init(&m);
  m.ret = ret;
  m.lsview.len = length;
  // The bytes are borrowed until om_pack returns. The cast is there because protobuf-c declares
  // data as non-const, though packing only reads it.
  m.lsview.data = static_cast<uint8_t *>(const_cast<void *>(encode_view));
  return om_pack(&m.base, msg, msgLen, {"cm_mem_malloc_lv size=%zu failed"});
}

int32 cm_omCmcDecodeGetMDLsViewRsp(const void *msg, uint32 msgLen, void **out) {
  return om_unpack<CMGETMDLSVIEWRSP>(&cm__get__mdls__view__rsp__descriptor, msg, msgLen, out == nullptr,
                                     [&](CMGETMDLSVIEWRSP *m) {
                                       auto *r = om_new<CM_OM_CMC_GET_MDLS_VIEW_RSP_S>("cm_mem_malloc_lv size=%zu failed.");
                                       if (r == nullptr) return 1;
                                       r->ret = m->ret;
                                       if (m->ret == 0) {
                                         const size_t len = m->lsview.len;
                                         // The packed view is copied as raw bytes and not parsed.
                                         // A length of 0 still takes one byte, so a null lsView
                                         // means an error answer and never an empty view; length
                                         // tells how many bytes count.
                                         r->lsView = om_take(__func__, __LINE__, len == 0 ? 1 : len);
                                         if (r->lsView == nullptr) {
                                           CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv size=%zu failed", len);
                                           om_free(r);
                                           return 1;
                                         }
                                         // protobuf-c may leave data null for an empty bytes
                                         // field, and memcpy must not be given a null source even
                                         // for length 0.
                                         if (len != 0) memcpy(r->lsView, m->lsview.data, len);
                                         r->length = len;
                                       }
                                       *out = r;
                                       return 0;
                                     });
}

// The bytes are a separate block from the record, so a plain om_free of the record would leak
// them.
void cm_omCmcFreeGetMDLsViewRsp(void *rec) {
  if (rec == nullptr) return;
  auto *r = static_cast<CM_OM_CMC_GET_MDLS_VIEW_RSP_S *>(rec);
  om_free(r->lsView);
  r->lsView = nullptr;
  om_free(r);
}

// ---- role state ----

int32 cm_omCmcAllocGetCmRoleStateReq(void *param, void **req) {
  // param is only logged, never read, so the request keeps serverId 0 from the clearing in om_new.
  auto *r = om_new<CM_OM_CMC_GET_CM_ROLE_STATE_REQ_S>("cm_mem_malloc_lv fail, len=%zu tmpParam=%p", param);
  if (r == nullptr) return 1;
  *req = r;
  return 0;
}

void cm_omCmcFreeAllocGetCmRoleStateReq(void *req) { om_free(req); }

int32 cm_omCmcEncodeGetCmRoleStateReq(void *req, void **msg, uint32 *msgLen) {
  CMGETCMROLESTATEREQ m;
  cm__get__cm__role__state__req__init(&m);
  m.serverid = static_cast<CM_OM_CMC_GET_CM_ROLE_STATE_REQ_S *>(req)->serverId;  // has_serverid stays clear
  return om_pack(&m.base, msg, msgLen, {"cm_mem_malloc_lv fail, len=%zu"});
}

int32 cm_omCmcDecodeGetCmRoleStateReq(const void *msg, uint32 msgLen, CM_OM_CMC_GET_CM_ROLE_STATE_REQ_S **out) {
  return om_unpack<CMGETCMROLESTATEREQ>(&cm__get__cm__role__state__req__descriptor, msg, msgLen, out == nullptr,
                                        [&](CMGETCMROLESTATEREQ *m) {
                                          auto *r = om_new<CM_OM_CMC_GET_CM_ROLE_STATE_REQ_S>("cm_mem_malloc_lv failed size=%zu");
                                          if (r == nullptr) return 1;
                                          // An id that was not sent reads as 0, so the record
                                          // cannot tell a missing id from a real 0.
                                          r->serverId = m->has_serverid ? m->serverid : 0;
                                          *out = r;
                                          return 0;
                                        });
}

void cm_omCmcFreeDecodeGetCmRoleStateReq(void *rec) { om_free(rec); }

int32 cm_omCmcEncodeGetCmRoleStateRsp(uint32 serverId, int32 serverState, void **msg, uint32 *msgLen) {
  CMGETCMROLESTATERSP m;
  cm__get__cm__role__state__rsp__init(&m);
  // protobuf-c packs an optional number only when its has_ flag is set. With both flags set, a
  // serverState of 0 is sent as such instead of being left out.
  m.has_serverid = 1;
  m.serverid = serverId;
  m.has_serverstate = 1;
  m.serverstate = serverState;
  CM_LOG(CM_LOG_INFO, "pack_size=%u", static_cast<unsigned>(protobuf_c_message_get_packed_size(&m.base)));
  if (om_pack(&m.base, msg, msgLen, {"cm_mem_malloc_lv fail"}) != 0) return 1;
  // *msg and *msgLen are read only after om_pack has succeeded, since that call is what fills
  // them.
  CM_LOG(CM_LOG_INFO, "msg=%p msgLen=%u", *msg, *msgLen);
  return 0;
}

int32 cm_omCmcDecodeGetCmRoleStateRsp(const void *msg, uint32 msgLen, void **out) {
  return om_unpack<CMGETCMROLESTATERSP>(&cm__get__cm__role__state__rsp__descriptor, msg, msgLen, out == nullptr,
                                        [&](CMGETCMROLESTATERSP *m) {
                                          auto *r = om_new<CM_OM_CMC_GET_CM_ROLE_STATE_RSP_S>("cm_mem_malloc_lv size=%zu failed");
                                          if (r == nullptr) return 1;
                                          r->serverId = m->has_serverid ? m->serverid : 0;
                                          r->serverState = m->has_serverstate ? m->serverstate : 0;
                                          *out = r;
                                          return 0;
                                        });
}

void cm_omCmcFreeGetCmRoleStateRsp(void *rec) { om_free(rec); }

// ---- sub-health ----

int32 cm_omCmcAllocSubHealthReq(void *param, void **req) {
  const auto *p = static_cast<CM_SUB_HEALTH_ASYN_PARAM_S *>(param);
  auto *r = om_new<CM_OM_CMC_SUB_HEALTH_REQ_S>("cm_mem_malloc_lv fail, len=%zu");
  if (r == nullptr) return 1;
  r->subHealth = p->subHealth;
  // The report sends at most 127 characters of the address, as the servers read it.
  char (&ip)[CM_DS_NAME_LEN] = *reinterpret_cast<char (*)[CM_DS_NAME_LEN]>(r->storageIp);
  // ip is the front part of storageIp seen as a shorter array, which makes om_copy_name stop
  // earlier: a 200-character address is kept as its first 127.
  om_copy_name(ip, p->storageIp);
  *req = r;
  return 0;
}

void cm_omCmcFreeAllocSubHealthReq(void *req) { om_free(req); }

int32 cm_omCmcEncodeSubHealthReq(void *req, void **msg, uint32 *msgLen) {
  auto *r = static_cast<CM_OM_CMC_SUB_HEALTH_REQ_S *>(req);
  CMSUBHEALTHREQ m;
  cm__sub__health__req__init(&m);
  // Sends whatever the record holds. The 127-character limit is applied when the request is
  // allocated, not here.
  m.storageip = r->storageIp;
  m.subhealth = r->subHealth;
  return om_pack(&m.base, msg, msgLen, {"cm_mem_malloc_lv fail, len=%zu"});
}

int32 cm_omCmcDecodeSubHealthReq(const void *msg, uint32 msgLen, CM_OM_CMC_SUB_HEALTH_REQ_S **out) {
  return om_unpack<CMSUBHEALTHREQ>(&cm__sub__health__req__descriptor, msg, msgLen, out == nullptr,
                                   [&](CMSUBHEALTHREQ *m) {
                                     auto *r = om_new<CM_OM_CMC_SUB_HEALTH_REQ_S>("cm_mem_malloc_lv failed size=%zu");
                                     if (r == nullptr) return 1;
                                     // Decodes into the full CM_OM_STORAGE_IP_LEN array, not the
                                     // shortened front used for building a report, so a received
                                     // address may be longer than 127 characters.
                                     om_decode_name(r->storageIp, m->storageip, "snprintf_s failed.");
                                     r->subHealth = m->subhealth;
                                     *out = r;
                                     return 0;
                                   });
}

void cm_omCmcFreeDecodeSubHealthReq(void *rec) { om_free(rec); }

}  // extern "C"
