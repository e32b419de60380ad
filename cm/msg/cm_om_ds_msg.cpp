// The data-service requests and answers of the OM client: allocs from the client's parameters, packing
// into LV buffers and unpacking through the CM unpacking allocator into LV records.
#include <stdio.h>
#include <string.h>

#include "cm_om_codec_internal.h"
#include "cm_om_ds_msg.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"

using namespace cm_om;

extern "C" {

// ---- builders and fillers ----

int32 fillPbCreateDsReq(CM_OM_CMC_CREATE_DS_REQ_S *req, CMCREATEDSREQ *out) {
  // The DS is attached to out only once it is complete. On a failure out->ds stays as the caller
  // had it, so the caller has nothing to release.
  auto *ds = static_cast<CMDS *>(om_take(__func__, __LINE__, sizeof(CMDS)));
  if (ds == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv failed, len=%u", static_cast<unsigned>(sizeof(CMDS)));
    return 1;
  }
  if (fillPbCMDS(ds, &req->ds) != 0) {
    CM_LOG(CM_LOG_ERR, "fillPbCMDS failed");
    // Releases the partly filled DS and the CMDS block itself, which is why no om_free follows.
    // fillPbCMDS must therefore leave ds in a state that can be destroyed even when it fails
    // halfway.
    destroyPBCMDS(ds);
    return 1;
  }
  out->ds = ds;
  return 0;
}

// Builds the message on the heap, with only the deploy array made anew. The caller ends it with
// destroyCMEXPANDDSREQ, and *out is written on success alone.
int32 createCMEXPANDDSREQ(CMEXPANDDSREQ **out, CM_OM_CMC_EXPAND_DS_REQ_S *req) {
  auto *m = static_cast<CMEXPANDDSREQ *>(om_take(__func__, __LINE__, sizeof(CMEXPANDDSREQ)));
  if (m == nullptr) {
    CM_LOG(CM_LOG_ERR, "malloc_lv size=%u failed", static_cast<unsigned>(sizeof(CMEXPANDDSREQ)));
    return 1;
  }
  CM_LOG(CM_LOG_INFO, "malloc_lv pbExpandReq=%p", static_cast<void *>(m));
  cm__expand__ds__req__init(m);
  // Borrowed from the request, not copied: req must outlive the message, and destroyCMEXPANDDSREQ
  // must not free the name.
  m->dsname = req->dsName;
  m->n_deploy = req->deployInfoNum;
  if (createPBDeployInfoArray(req->deployInfoNum, &m->deploy, req->deployInfoArray) != 0) {
    CM_LOG(CM_LOG_ERR, "createPBDeployInfoArray failed, deployNum=%d", static_cast<int>(req->deployInfoNum));
    // Only the message block is given back here. Whatever createPBDeployInfoArray had taken before
    // it failed is left for that function to release.
    om_free(m);
    return 1;
  }
  *out = m;
  return 0;
}

// Counterpart of createCMEXPANDDSREQ, and null is accepted. The deploy array goes first because
// its count and pointer are read from the message, which is freed last.
void destroyCMEXPANDDSREQ(CMEXPANDDSREQ *msg) {
  if (msg == nullptr) return;
  destroyPbDeployInfoArray(msg->n_deploy, msg->deploy);
  CM_LOG(CM_LOG_INFO, "free_lv pbReq=%p", static_cast<void *>(msg));
  om_free(msg);
}

// Tests what fillOMCreateDsReq dereferences before it takes any memory. out is the address to
// write to; the value it points at is not looked at.
int32 checkOMCreateDsReqInput(CMCREATEDSREQ *msg, CM_OM_CMC_CREATE_DS_REQ_S **out) {
  if (msg == nullptr || out == nullptr) {
    CM_LOG(CM_LOG_ERR, "checkOMCreateDsReqInput pbReq=%p req=%p is null", static_cast<void *>(msg),
           static_cast<void *>(out));
    return 1;
  }
  if (msg->ds == nullptr) {
    CM_LOG(CM_LOG_ERR, "checkOMCreateDsReqInput pbReq->ds is null");
    return 1;
  }
  // A configuration count without an array is refused, while a count of 0 with a null array passes
  // as an empty configuration.
  if (msg->ds->n_cfg != 0 && msg->ds->cfg == nullptr) {
    CM_LOG(CM_LOG_ERR, "checkOMCreateDsReqInput cfgNum=%d not zero, cfgArray is null", static_cast<int>(msg->ds->n_cfg));
    return 1;
  }
  return 0;
}

// Turns an unpacked message into one record block that the caller owns. The checks come first
// because the size is read through msg->ds.
int32 fillOMCreateDsReq(CMCREATEDSREQ *msg, CM_OM_CMC_CREATE_DS_REQ_S **out) {
  if (checkOMCreateDsReqInput(msg, out) != 0) {
    CM_LOG(CM_LOG_ERR, "checkOMCreateDsReqInput failed");
    return 1;
  }
  // The deploy entries sit behind the DS in the same block, so their count has to be known before
  // the block is taken.
  const size_t len = cm_omDsSize(msg->ds->n_deploy);
  auto *req = static_cast<CM_OM_CMC_CREATE_DS_REQ_S *>(om_take(__func__, __LINE__, len));
  if (req == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv size=%zu deployNum=%d failed", len, static_cast<int>(msg->ds->n_deploy));
    return 1;
  }
  CM_LOG(CM_LOG_INFO, "malloc createDsReq=%p", static_cast<void *>(req));
  // Clears the entries behind the DS as well, so whatever fillOMCMDS does not write reads as zero
  // or as an empty string.
  memset(req, 0, len);
  if (fillOMCMDS(msg->ds, &req->ds) != 0) {
    CM_LOG(CM_LOG_ERR, "fillOMCMDS failed");
    // The half-filled record is dropped before *out is written, so on a refusal the caller's
    // pointer keeps its old value.
    om_free(req);
    return 1;
  }
  *out = req;
  return 0;
}

// Writes into a record the caller has already sized for msg->n_deploy entries. It frees nothing on
// failure; cm_omCmcDecodeExpandDsReq does that.
int32 fillOMExpandDsReq(CMEXPANDDSREQ *msg, CM_OM_CMC_EXPAND_DS_REQ_S *req) {
  // A name too long for the field is cut and logged with this text, and the request still goes on.
  om_decode_name(req->dsName, msg->dsname, "snprintf_s dsName failed");
  // Set before the array is filled, since the same count is passed on as the number of entries to
  // write.
  req->deployInfoNum = static_cast<uint32>(msg->n_deploy);
  if (fillOMDeployInfoArray(msg->deploy, req->deployInfoArray, req->deployInfoNum) != 0) {
    CM_LOG(CM_LOG_ERR, "fillOMDeployInfoArray failed");
    return 1;
  }
  return 0;
}

// ---- create ----

int32 cm_omCmcAllocCreateDsReq(void *param, void **req) {
  // param must be a CM_CREATE_DS_PARAM_S whose ds is one contiguous block, with deployInfoNum
  // entries directly behind the fixed part. The size is worked out from that count.
  const CM_DS_S *ds = static_cast<CM_CREATE_DS_PARAM_S *>(param)->ds;
  const size_t len = cm_omDsSize(ds->deployInfoNum);
  void *r = om_take(__func__, __LINE__, len);
  if (r == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv fail, len=%zu", len);
    return 1;
  }
  // One copy is enough because the request record is nothing but a CM_DS_S with its entries behind
  // it. The request is then independent of the client's block.
  memcpy(r, ds, len);
  *req = r;
  return 0;
}

void cm_omCmcFreeAllocCreateDsReq(void *req) { om_free(req); }

// The message itself lives on the stack and only its DS is on the heap. When the fill fails there
// is nothing to give back, so the early return is complete.
int32 cm_omCmcEncodeCreateDsReq(void *req, void **msg, uint32 *msgLen) {
  CMCREATEDSREQ m;
  cm__create__ds__req__init(&m);
  if (fillPbCreateDsReq(static_cast<CM_OM_CMC_CREATE_DS_REQ_S *>(req), &m) != 0) {
    CM_LOG(CM_LOG_ERR, "fillPbCreateDsReq fail");
    return 1;
  }
  const int32 ret = om_pack(&m.base, msg, msgLen,
                            {"cm_mem_malloc_lv size=%zu", "cm__create__ds__req__pack size not equal req_size=%zu, pack_size=%zu"});
  // Runs whether or not the packing worked, since the DS tree is needed only while om_pack reads
  // it.
  destroyPBCMDS(m.ds);
  return ret;
}

// om_unpack is told through its fourth argument whether out is null, and such a call is refused.
// The lambda turns the unpacked message into the record.
int32 cm_omCmcDecodeCreateDsReq(const void *msg, uint32 msgLen, CM_OM_CMC_CREATE_DS_REQ_S **out) {
  return om_unpack<CMCREATEDSREQ>(&cm__create__ds__req__descriptor, msg, msgLen, out == nullptr,
                                    [&](CMCREATEDSREQ *m) {
                                      if (fillOMCreateDsReq(m, out) == 0) return 0;
                                      CM_LOG(CM_LOG_ERR, "fillOMCreateDsReq failed");
                                      return 1;
                                    });
}

void cm_omCmcFreeDecodeCreateDsReq(void *rec) {
  CM_LOG(CM_LOG_INFO, "free req=%p", rec);
  om_free(rec);
}

// ---- delete ----

int32 cm_omCmcAllocDeleteDsReq(void *param, void **req) {
  // The record is fixed in size, so the name is copied into it and the client's string is not
  // needed after this call.
  const auto *p = static_cast<CM_DELETE_DS_PARAM_S *>(param);
  auto *r = static_cast<CM_OM_CMC_DELETE_DS_REQ_S *>(om_take(__func__, __LINE__, sizeof(CM_OM_CMC_DELETE_DS_REQ_S)));
  if (r == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv fail, len=%u", static_cast<unsigned>(sizeof(CM_OM_CMC_DELETE_DS_REQ_S)));
    return 1;
  }
  memset(r, 0, sizeof(*r));
  // Cuts a long name silently: of 200 characters the first 127 are kept, and no line is logged.
  om_copy_name(r->dsName, p->dsName);
  r->deleteType = p->deleteType;
  *req = r;
  return 0;
}

void cm_omCmcFreeAllocDeleteDsReq(void *req) { om_free(req); }

int32 cm_omCmcEncodeDeleteDsReq(void *req, void **msg, uint32 *msgLen) {
  auto *r = static_cast<CM_OM_CMC_DELETE_DS_REQ_S *>(req);
  CMDELETEDSREQ m;
  cm__delete__ds__req__init(&m);
  // Points into the request, which has to stay alive until om_pack returns. Nothing in this
  // message is on the heap, so no destroy follows.
  m.dsname = r->dsName;
  // The wire carries only a flag, so any nonzero type becomes force: a deleteType of 2 is sent as
  // true and decoded as CM_DELETE_DS_TYPE_FORCE (1).
  m.isforce = r->deleteType != 0;
  return om_pack(&m.base, msg, msgLen,
                 {"cm_mem_malloc_lv fail, len=%zu", "cm__delete__ds__req__pack len=%zu not equal pack_size=%zu",
                  "malloc_lv bin=%p", "free_lv bin=%p"});
}

int32 cm_omCmcDecodeDeleteDsReq(const void *msg, uint32 msgLen, CM_OM_CMC_DELETE_DS_REQ_S **out) {
  return om_unpack<CMDELETEDSREQ>(&cm__delete__ds__req__descriptor, msg, msgLen, out == nullptr,
                                    [&](CMDELETEDSREQ *m) {
                                      // A new record is attached to *out only after its fields are
                                      // set. The unpacked name must be copied, as it belongs to
                                      // the message and not to the record.
                                      auto *r = om_record<CM_OM_CMC_DELETE_DS_REQ_S>(
                                          sizeof(CM_OM_CMC_DELETE_DS_REQ_S), "CM_OM_CMC_DELETE_DS_REQ_S");
                                      if (r == nullptr) return 1;
                                      CM_LOG(CM_LOG_INFO, "malloc_lv deleteDsReq=%p", static_cast<void *>(r));
                                      om_decode_name(r->dsName, m->dsname, "snprintf_s failed.");
                                      // Only NORMAL or FORCE can come out of a decode, whatever
                                      // number the client had put in.
                                      r->deleteType = m->isforce ? CM_DELETE_DS_TYPE_FORCE : CM_DELETE_DS_TYPE_NORMAL;
                                      *out = r;
                                      return 0;
                                    });
}

void cm_omCmcFreeDecodeDeleteDsReq(void *rec) {
  CM_LOG(CM_LOG_INFO, "free_lv req=%p", rec);
  om_free(rec);
}

// ---- expand ----

int32 cm_omCmcAllocExpandDsReq(void *param, void **req) {
  const auto *p = static_cast<CM_EXPAND_DS_PARAM_S *>(param);
  // The header and the entries share one block: with 5 entries it is the fixed part plus five
  // CM_LS_DEPLOY_INFO_S.
  const size_t len = sizeof(CM_OM_CMC_EXPAND_DS_REQ_S) + p->deployInfoNum * sizeof(CM_LS_DEPLOY_INFO_S);
  auto *r = static_cast<CM_OM_CMC_EXPAND_DS_REQ_S *>(om_take(__func__, __LINE__, len));
  if (r == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv fail, reqLen=%zu", len);
    return 1;
  }
  memset(r, 0, len);
  r->deployInfoNum = p->deployInfoNum;
  om_copy_name(r->dsName, p->dsName);
  // With a count of 0 the client's array may be null, and memcpy must not be given a null pointer
  // even for 0 bytes.
  if (p->deployInfoNum != 0) memcpy(r->deployInfoArray, p->deployInfoArray, p->deployInfoNum * sizeof(CM_LS_DEPLOY_INFO_S));
  *req = r;
  return 0;
}

void cm_omCmcFreeAllocExpandDsReq(void *req) { om_free(req); }

int32 cm_omCmcEncodeExpandDsReq(void *req, void **msg, uint32 *msgLen) {
  CMEXPANDDSREQ *m = nullptr;
  if (createCMEXPANDDSREQ(&m, static_cast<CM_OM_CMC_EXPAND_DS_REQ_S *>(req)) != 0) {
    CM_LOG(CM_LOG_ERR, "createCMEXPANDDSREQ failed");
    return 1;
  }
  const int32 ret = om_pack(&m->base, msg, msgLen,
                            {"cm_mem_malloc_lv fail, len=%zu", "len=%zu not equal pack_size=%zu", "malloc_lv=%p"});
  // Frees the message and its deploy array after packing, on success and failure alike. The
  // request stays with the caller.
  destroyCMEXPANDDSREQ(m);
  return ret;
}

int32 cm_omCmcDecodeExpandDsReq(const void *msg, uint32 msgLen, CM_OM_CMC_EXPAND_DS_REQ_S **out) {
  return om_unpack<CMEXPANDDSREQ>(&cm__expand__ds__req__descriptor, msg, msgLen, out == nullptr,
                                    [&](CMEXPANDDSREQ *m) {
                                      // The size comes from the count in the message, so that
                                      // fillOMExpandDsReq has room for every entry it writes.
                                      const size_t len = sizeof(CM_OM_CMC_EXPAND_DS_REQ_S) +
                                                         m->n_deploy * sizeof(CM_LS_DEPLOY_INFO_S);
                                      auto *r = om_record<CM_OM_CMC_EXPAND_DS_REQ_S>(len, "CM_OM_CMC_EXPAND_DS_REQ_S");
                                      if (r == nullptr) return 1;
                                      CM_LOG(CM_LOG_INFO, "malloc_lv expandDsReq=%p", static_cast<void *>(r));
                                      if (fillOMExpandDsReq(m, r) != 0) {
                                        // A refused fill gives back the record and also sets *out
                                        // to null, unlike the create decoder, which leaves *out
                                        // alone.
                                        om_free(r);
                                        *out = nullptr;
                                        return 1;
                                      }
                                      *out = r;
                                      return 0;
                                    });
}

void cm_omCmcFreeDecodeExpandDsReq(void *rec) {
  CM_LOG(CM_LOG_INFO, "free_lv req=%p", rec);
  om_free(rec);
}

// ---- shrink ----

int32 cm_omCmcAllocShrinkDsReq(void *param, void **req) {
  const auto *p = static_cast<CM_SHRINK_DS_PARAM_S *>(param);
  // The ids follow the fixed part in one block, four bytes each: 3 ids add 12 bytes.
  const size_t len = sizeof(CM_OM_CMC_SHRINK_DS_REQ_S) + p->lsIdNum * sizeof(uint32);
  auto *r = static_cast<CM_OM_CMC_SHRINK_DS_REQ_S *>(om_take(__func__, __LINE__, len));
  if (r == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv fail, reqLen=%zu", len);
    return 1;
  }
  memset(r, 0, len);
  r->lsIdNum = p->lsIdNum;
  r->shrinkType = p->shrinkType;
  om_copy_name(r->dsName, p->dsName);
  // An empty list skips the copy, so lsIdArray may be null when lsIdNum is 0.
  if (p->lsIdNum != 0) memcpy(r->lsIdArray, p->lsIdArray, p->lsIdNum * sizeof(uint32));
  *req = r;
  return 0;
}

void cm_omCmcFreeAllocShrinkDsReq(void *req) { om_free(req); }

int32 cm_omCmcEncodeShrinkDsReq(void *req, void **msg, uint32 *msgLen) {
  auto *r = static_cast<CM_OM_CMC_SHRINK_DS_REQ_S *>(req);
  CMSHRINKDSREQ m;
  cm__shrink__ds__req__init(&m);
  m.dsname = r->dsName;
  // Reduced to a flag like the delete type: 0 stays normal and everything else arrives as force.
  m.isforce = r->shrinkType != 0;
  m.n_lsid = r->lsIdNum;
  // The ids are packed straight from the request without a copy. An empty list is given as null,
  // the form protobuf-c itself uses for a repeated field with no elements.
  m.lsid = r->lsIdNum == 0 ? nullptr : r->lsIdArray;
  // The second text uses positional arguments because it names the packed size before the expected
  // one, while om_pack supplies them the other way round. Plain %zu would swap the two numbers.
  return om_pack(&m.base, msg, msgLen,
                 {"malloc_lv pack_size=%zu failed", "pack_size not equal to len, pack_size=%2$zu, len=%1$zu"});
}

int32 cm_omCmcDecodeShrinkDsReq(const void *msg, uint32 msgLen, CM_OM_CMC_SHRINK_DS_REQ_S **out) {
  return om_unpack<CMSHRINKDSREQ>(&cm__shrink__ds__req__descriptor, msg, msgLen, out == nullptr,
                                    [&](CMSHRINKDSREQ *m) {
                                      // Room for exactly the ids that arrived. The copy below uses
                                      // the same n_lsid, so the two must change together.
                                      const size_t len = sizeof(CM_OM_CMC_SHRINK_DS_REQ_S) + m->n_lsid * sizeof(uint32);
                                      auto *r = om_record<CM_OM_CMC_SHRINK_DS_REQ_S>(len, "CM_OM_CMC_SHRINK_DS_REQ_S");
                                      if (r == nullptr) return 1;
                                      CM_LOG(CM_LOG_INFO, "malloc_lv shrinkDsReq=%p", static_cast<void *>(r));
                                      om_decode_name(r->dsName, m->dsname, "snprintf_s failed.");
                                      r->shrinkType = m->isforce ? CM_SHRINK_DS_TYPE_FORCE : CM_SHRINK_DS_TYPE_NORMAL;
                                      r->lsIdNum = static_cast<uint32>(m->n_lsid);
                                      // protobuf-c leaves lsid null when no id was sent, so the
                                      // copy is skipped for an empty list.
                                      if (m->n_lsid != 0) memcpy(r->lsIdArray, m->lsid, m->n_lsid * sizeof(uint32));
                                      *out = r;
                                      return 0;
                                    });
}

void cm_omCmcFreeDecodeShrinkDsReq(void *rec) {
  CM_LOG(CM_LOG_INFO, "free_lv req=%p", rec);
  om_free(rec);
}

// ---- get ----

int32 cm_omCmcAllocGetDsReq(void *param, void **req) {
  // The name is all that is taken from the parameters; it is copied, so the request does not
  // depend on the client's string.
  const auto *p = static_cast<CM_GET_DS_ASYN_PARAM_S *>(param);
  auto *r = static_cast<CM_OM_CMC_GET_DS_REQ_S *>(om_take(__func__, __LINE__, sizeof(CM_OM_CMC_GET_DS_REQ_S)));
  if (r == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv fail, len=%u", static_cast<unsigned>(sizeof(CM_OM_CMC_GET_DS_REQ_S)));
    return 1;
  }
  memset(r, 0, sizeof(*r));
  om_copy_name(r->dsName, p->dsName);
  *req = r;
  return 0;
}

void cm_omCmcFreeAllocGetDsReq(void *req) { om_free(req); }

int32 cm_omCmcEncodeGetDsReq(void *req, void **msg, uint32 *msgLen) {
  CMGETDSREQ m;
  cm__get__ds__req__init(&m);
  // Borrowed from the request for the time of packing, as in the delete encoder.
  m.dsname = static_cast<CM_OM_CMC_GET_DS_REQ_S *>(req)->dsName;
  return om_pack(&m.base, msg, msgLen, {"cm_mem_malloc_lv fail, len=%zu"});
}

int32 cm_omCmcDecodeGetDsReq(const void *msg, uint32 msgLen, CM_OM_CMC_GET_DS_REQ_S **out) {
  return om_unpack<CMGETDSREQ>(&cm__get__ds__req__descriptor, msg, msgLen, out == nullptr, [&](CMGETDSREQ *m) {
    auto *r = om_record<CM_OM_CMC_GET_DS_REQ_S>(sizeof(CM_OM_CMC_GET_DS_REQ_S), "CM_OM_CMC_GET_DS_REQ_S");
    if (r == nullptr) return 1;
    CM_LOG(CM_LOG_INFO, "malloc getDsReq=%p", static_cast<void *>(r));
    // The name is copied because the unpacked message does not outlive the decode, whereas the
    // record does.
    om_decode_name(r->dsName, m->dsname, "snprintf_s failed.");
    *out = r;
    return 0;
  });
}

void cm_omCmcFreeDecodeGetDsReq(void *rec) {
  CM_LOG(CM_LOG_INFO, "free_lv req=%p", rec);
  om_free(rec);
}

// ---- answers ----

int32 cm_omCmcEncodeHandleDsRsp(CM_OM_CMC_HANDLE_DS_RSP_S *rsp, void **msg, uint32 *msgLen) {
  // The answer is only a result code and travels as a CMCREATEDSRSP. cm_omCmcDecodeHandleDsRsp
  // unpacks with the same type, so the two must stay matched.
  CMCREATEDSRSP m;
  cm__create__ds__rsp__init(&m);
  m.ret = rsp->ret;
  return om_pack(&m.base, msg, msgLen, {"cm_mem_malloc_lv fail, len=%zu"});
}

int32 cm_omCmcDecodeHandleDsRsp(const void *msg, uint32 msgLen, void **out) {
  return om_unpack<CMCREATEDSRSP>(&cm__create__ds__rsp__descriptor, msg, msgLen, out == nullptr,
                                    [&](CMCREATEDSRSP *m) {
                                      auto *r = static_cast<CM_OM_CMC_HANDLE_DS_RSP_S *>(
                                          om_take(__func__, __LINE__, sizeof(CM_OM_CMC_HANDLE_DS_RSP_S)));
                                      if (r == nullptr) return 1;
                                      // ret is the record's only field, so the block needs no
                                      // clearing first. A field added to the record would have to
                                      // be set here as well.
                                      r->ret = m->ret;
                                      *out = r;
                                      return 0;
                                    });
}

void cm_omCmcFreeDecodeHandleDsRsp(void *rec) { om_free(rec); }

int32 cm_omCmcEncodeGetDsRsp(CM_DS_S *ds, void **msg, uint32 *msgLen) {
  CMGETDSRSP m;
  cm__get__ds__rsp__init(&m);
  // Set first, so that a null ds answers "not exist" with no further branch; a DS that is present
  // replaces it with 0.
  m.ret = kOmDsNotExist;
  if (ds != nullptr) {
    m.ret = 0;
    m.ds = static_cast<CMDS *>(om_take(__func__, __LINE__, sizeof(CMDS)));
    if (m.ds == nullptr) {
      CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv faile size=%d", static_cast<int>(sizeof(CMDS)));
      // Nothing has been taken yet at this point, so there is nothing to destroy.
      return 1;
    }
    CM_LOG(CM_LOG_INFO, "malloc pbRsp.ds=%p", static_cast<void *>(m.ds));
    if (fillPbCMDS(m.ds, ds) != 0) {
      CM_LOG(CM_LOG_ERR, "fillPbCMDS failed");
      // Gives back the CMDS block along with whatever fillPbCMDS had hung on it.
      destroyPBCMDS(m.ds);
      return 1;
    }
  }
  const int32 ret = om_pack(&m.base, msg, msgLen, {"cm_mem_malloc_lv fail"});
  // Also reached for an answer without a DS. m.ds is then still the null set by the init, so
  // destroyPBCMDS has to accept null.
  destroyPBCMDS(m.ds);
  return ret;
}

// The answer's DS, when it carries one, lands in a record sized for its deploy entries; a DS the record
// cannot hold refuses the answer.
int32 cm_omCmcDecodeGetDsRsp(const void *msg, uint32 msgLen, void **out) {
  return om_unpack<CMGETDSRSP>(&cm__get__ds__rsp__descriptor, msg, msgLen, out == nullptr, [&](CMGETDSRSP *m) {
    const size_t deploy = m->ds == nullptr ? 0 : m->ds->n_deploy;
    // The fixed part of the answer already contains one CM_DS_S, so only the deploy entries are
    // added. Without a DS the size is the bare record.
    const size_t len = sizeof(CM_OM_CMC_GET_DS_RSP_S) + deploy * sizeof(CM_LS_DEPLOY_INFO_S);
    auto *r = static_cast<CM_OM_CMC_GET_DS_RSP_S *>(om_take(__func__, __LINE__, len));
    if (r == nullptr) {
      CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv size=%zu failed", len);
      return 1;
    }
    // Needed for an answer without a DS: ds then reads as an empty name with counts of 0 instead
    // of leftover memory.
    memset(r, 0, len);
    r->ret = m->ret;
    // A missing DS is no error, and the record goes out with just ret. A DS that cannot be
    // converted drops the whole answer, its ret included.
    if (m->ds != nullptr && fillOMCMDS(m->ds, &r->ds) != 0) {
      CM_LOG(CM_LOG_ERR, "fillOMCMDS failed");
      om_free(r);
      return 1;
    }
    *out = r;
    return 0;
  });
}

void cm_omCmcFreeGetDsRsp(void *rec) { om_free(rec); }

// Does nothing on purpose of ownership: a DS decoded by cm_omCmcDecodeGetDsRsp lies inside its
// answer record and goes with cm_omCmcFreeGetDsRsp.
void cm_omCmcFreeDecodeDs(CM_DS_S *) {}

}  // extern "C"
