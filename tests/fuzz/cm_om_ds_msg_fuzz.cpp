// The OM data-service, view, role-state and sub-health decoders on any bytes (the first byte picks the
// decoder): a record they hand out holds terminated names, counts within what it was sized for, KVs that
// fit and view bytes only with ret 0; it is released by its release operation, and each decode gives back
// all the CM memory it took.
#include <stdlib.h>
#include <string.h>

#include "cm_fuzz_support.h"
#include "cm_om_ptview.h"

namespace {

void check_name(const char (&n)[CM_DS_NAME_LEN]) {
  if (memchr(n, 0, CM_DS_NAME_LEN) == nullptr) abort();
}

void check_deploy(const CM_LS_DEPLOY_INFO_S *d, u32 n) {
  for (u32 e = 0; e < n; ++e) {
    if (d[e].kvNum > CM_LS_KV_NUM) abort();
    for (u32 k = 0; k < d[e].kvNum; ++k) {
      if (d[e].kvArray[k].valueLen > CM_KV_VALUE_LEN || memchr(d[e].kvArray[k].key, 0, CM_KV_KEY_LEN) == nullptr) abort();
    }
  }
}

void check_ds(const CM_DS_S &ds) {
  check_name(ds.dsName);
  if (ds.cfgNum > CM_DS_CFG_NUM) abort();
  for (u32 i = 0; i < ds.cfgNum; ++i) {
    if (ds.cfgArray[i].valueLen > CM_KV_VALUE_LEN) abort();
  }
  check_deploy(ds.deployInfoArray, ds.deployInfoNum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (cm_fuzz::lv_table() == nullptr || size == 0 || size > UINT32_MAX) return 0;
  const int64_t before = cm_fuzz::lv_live();
  const void *body = data + 1;
  const auto len = static_cast<uint32>(size - 1);
  switch (data[0] % 15) {
    case 0: {
      CM_OM_CMC_CREATE_DS_REQ_S *r = nullptr;
      if (cm_omCmcDecodeCreateDsReq(body, len, &r) == 0) {
        check_ds(r->ds);
        cm_omCmcFreeDecodeCreateDsReq(r);
      }
      break;
    }
    case 1: {
      CM_OM_CMC_DELETE_DS_REQ_S *r = nullptr;
      if (cm_omCmcDecodeDeleteDsReq(body, len, &r) == 0) {
        check_name(r->dsName);
        if (r->deleteType != 0 && r->deleteType != 1) abort();
        cm_omCmcFreeDecodeDeleteDsReq(r);
      }
      break;
    }
    case 2: {
      CM_OM_CMC_EXPAND_DS_REQ_S *r = nullptr;
      if (cm_omCmcDecodeExpandDsReq(body, len, &r) == 0) {
        check_name(r->dsName);
        check_deploy(r->deployInfoArray, r->deployInfoNum);
        cm_omCmcFreeDecodeExpandDsReq(r);
      }
      break;
    }
    case 3: {
      CM_OM_CMC_SHRINK_DS_REQ_S *r = nullptr;
      if (cm_omCmcDecodeShrinkDsReq(body, len, &r) == 0) {
        check_name(r->dsName);
        volatile uint32 sum = 0;
        for (u32 i = 0; i < r->lsIdNum; ++i) sum = sum + r->lsIdArray[i];  // within the record
        cm_omCmcFreeDecodeShrinkDsReq(r);
      }
      break;
    }
    case 4: {
      CM_OM_CMC_GET_DS_REQ_S *r = nullptr;
      if (cm_omCmcDecodeGetDsReq(body, len, &r) == 0) {
        check_name(r->dsName);
        cm_omCmcFreeDecodeGetDsReq(r);
      }
      break;
    }
    case 5: {
      void *r = nullptr;
      if (cm_omCmcDecodeHandleDsRsp(body, len, &r) == 0) cm_omCmcFreeDecodeHandleDsRsp(r);
      break;
    }
    case 7: {
      void *r = nullptr;
      if (cm_omCmcDecodeGetMDLsViewRsp(body, len, &r) == 0) {
        const auto *v = static_cast<CM_OM_CMC_GET_MDLS_VIEW_RSP_S *>(r);
        if ((v->ret != 0 && (v->lsView != nullptr || v->length != 0)) || (v->ret == 0 && v->lsView == nullptr)) abort();
        volatile uint8_t sum = 0;
        for (uint64 i = 0; i < v->length; ++i) sum = sum + static_cast<const uint8_t *>(v->lsView)[i];
        cm_omCmcFreeGetMDLsViewRsp(r);
      }
      break;
    }
    case 8: {
      CM_OM_CMC_GET_CM_ROLE_STATE_REQ_S *r = nullptr;
      if (cm_omCmcDecodeGetCmRoleStateReq(body, len, &r) == 0) cm_omCmcFreeDecodeGetCmRoleStateReq(r);
      break;
    }
    case 9: {
      void *r = nullptr;
      if (cm_omCmcDecodeGetCmRoleStateRsp(body, len, &r) == 0) cm_omCmcFreeGetCmRoleStateRsp(r);
      break;
    }
    case 10: {
      CM_OM_CMC_SUB_HEALTH_REQ_S *r = nullptr;
      if (cm_omCmcDecodeSubHealthReq(body, len, &r) == 0) {
        if (memchr(r->storageIp, 0, sizeof(r->storageIp)) == nullptr) abort();
        cm_omCmcFreeDecodeSubHealthReq(r);
      }
      break;
    }
    case 11: {
      CM_OM_CMC_GET_LS_VIEW_REQ_S *r = nullptr;
      if (cm_omCmcDecodeGetLsViewReq(body, len, &r) == 0) {
        check_name(r->dsName);
        cm_omCmcFreeDecodeGetLsViewReq(r);
      }
      break;
    }
    case 12: {
      void *r = nullptr;
      if (cm_omCmcDecodeGetLsViewRsp(body, len, &r) == 0) {
        const auto *v = static_cast<CM_OM_CMC_GET_LS_VIEW_RSP_S *>(r);
        if (memchr(v->lsView.dsName, 0, sizeof(v->lsView.dsName)) == nullptr ||
            memchr(v->lsView.dsAlias, 0, sizeof(v->lsView.dsAlias)) == nullptr) {
          abort();
        }
        for (u32 i = 0; i < v->lsView.lsNum; ++i) if (v->lsView.lsArray[i].staticInfo.deployInfo.kvNum > CM_LS_KV_NUM) abort();
        cm_omCmcFreeGetLsViewRsp(r);
      }
      break;
    }
    case 13: {
      CM_OM_CMC_PTVIEW_S *p = nullptr;
      if (decodeQueryPtviewReq(body, len, &p) == 0) {
        for (u32 i = 0; i < p->mdNum; ++i) {
          check_name(p->mdArr[i].mdName);
          if (memchr(p->mdArr[i].workerAddress.ip, 0, CM_OM_WORKER_IP_LEN) == nullptr) abort();
        }
        freeQueryPtviewReq(p);
      }
      break;
    }
    case 14: {
      cmc_query_ptview_req_s q;
      memset(&q, 0, sizeof(q));
      if (cm_decode_query_ptview_req(static_cast<const char *>(body), len, &q) == 0 &&
          (memchr(q.cluster_name, 0, sizeof(q.cluster_name)) == nullptr || memchr(q.md_name, 0, sizeof(q.md_name)) == nullptr)) {
        abort();
      }
      break;
    }
    default: {
      void *r = nullptr;
      if (cm_omCmcDecodeGetDsRsp(body, len, &r) == 0) {
        check_ds(static_cast<CM_OM_CMC_GET_DS_RSP_S *>(r)->ds);
        cm_omCmcFreeGetDsRsp(r);
      }
      break;
    }
  }
  if (cm_fuzz::lv_live() != before) abort();
  return 0;
}
