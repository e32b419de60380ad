// Component request 0x108: a component asks the management service to refresh the snapshots of an
// object (all of them, or the ones it names). The request is relayed over the outbound link and the
// component learns only whether the exchange took place.
#include <stdlib.h>
#include <string.h>

#include "core/agent_manage_link.h"
#include "rep/component_request.h"
#include "rep/component_request_items.h"
#include "tlv/msg_obj.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

struct SnapNotice {
  char *obj_name = nullptr;
  int32_t snap_num = 0;
  void *names = nullptr;
  nrv_u32 names_len = 0;
};

// The manager request body: number, name NUL-padded to 256 bytes, then the names (when any).
uint8_t *SnapBody(const SnapNotice &n, nrv_u32 *len) {
  size_t size = COMPONENT_SNAP_BODY_HEAD_LEN + (n.snap_num == 0 ? 0 : n.names_len);
  auto *body = static_cast<uint8_t *>(ORU_ZMALLOC_SIZE_LIMITED(size));
  if (body == nullptr) return nullptr;
  nrv_u32 num = static_cast<nrv_u32>(n.snap_num);
  memcpy(body, &num, sizeof(num));
  memcpy(body + 4, n.obj_name, strlen(n.obj_name));
  if (n.snap_num != 0 && n.names_len != 0) memcpy(body + COMPONENT_SNAP_BODY_HEAD_LEN, n.names, n.names_len);
  *len = static_cast<nrv_u32>(size);
  return body;
}

uint8_t *refresh_all_snapShot(const SnapNotice &n, nrv_u32 *len) { return SnapBody(n, len); }
uint8_t *refresh_some_snapShot(const SnapNotice &n, nrv_u32 *len) { return SnapBody(n, len); }

// Reads the notice and builds the manager request body into manage->value/length; DA_ERR_PARA when
// the notice is unreadable, its name too long or the body too large.
int get_replication_req_from_tlv(const norvane_agent_req_hdr *req, norvane_agent_req_hdr *manage) {
  if (req->length < COMPONENT_REQ_MIN_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "input length(%u) is smaller than needed length(%u).", req->length,
            COMPONENT_REQ_MIN_LEN);
    return DA_ERR_PARA;
  }
  auto *obj = reinterpret_cast<MSGOBJ_S *>(req->value);
  if (obj == nullptr || obj->uiMagic != MSGOBJ_MAGIC) {
    ORU_LOG(ORU_LOG_ERROR, "The object is invalid when encoding object.");
    return DA_ERR_PARA;
  }
  if (obj->uiRecordNum != 1) {
    ORU_LOG(ORU_LOG_ERROR, "record number error, number is %u", obj->uiRecordNum);
    return DA_ERR_PARA;
  }
  SnapNotice n;
  int ret = component_req::ReadText(obj, 64, &n.obj_name);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get TLV_OBJECT_NAME fail: %d", ret);
    return DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "objName is %s", n.obj_name);
  if (strnlen(n.obj_name, COMPONENT_SNAP_OBJ_NAME_LEN) >= COMPONENT_SNAP_OBJ_NAME_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "object name is too long");
    return DA_ERR_PARA;
  }
  ret = component_req::ReadScalar(obj, 65, MSGOBJ_ITEM_TYPE_SIGNED, 4, &n.snap_num);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get TLV_SNAP_NUM fail: %d", ret);
    return DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "Snap num is %u", static_cast<nrv_u32>(n.snap_num));
  uint8_t *body = nullptr;
  nrv_u32 len = 0;
  if (n.snap_num == 0) {
    body = refresh_all_snapShot(n, &len);
  } else {
    ret = component_req::ReadBlob(obj, 66, &n.names, &n.names_len);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get TLV_SNAP_NAME fail: %d", ret);
      return DA_ERR_PARA;
    }
    body = refresh_some_snapShot(n, &len);
  }
  if (body == nullptr) return DA_ERR_PARA;
  manage->value = body;
  manage->length = len;
  return 0;
}

}  // namespace

int norvane_agent_notify_uvi_refresh_snap(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is null");
    return DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "begin to notify cfg refresh snap");
  rsp->status = 0;
  rsp->length = 0;
  rsp->value = nullptr;
  norvane_agent_req_hdr manage{};
  manage.type = req->type;
  manage.version = req->version;
  nrv_u64 result = 0;
  if (get_replication_req_from_tlv(req, &manage) != 0) {
    result = DA_ERR_PARA;
  } else {
    norvane_agent_rsp_hdr answer{};
    result = static_cast<nrv_u64>(send_req_to_manage(&manage, &answer));
    ORU_LOG(ORU_LOG_INFO, "req send result: %llu", static_cast<unsigned long long>(result));
    free(answer.value);
    free(manage.value);
  }
  void *obj = get_tlv_from_alarm_rsq(result, static_cast<nrv_u32>(req->type));
  if (obj == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get tlv fail");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return DA_ERR_MALLOC_FAIL;
  }
  ORU_LOG(ORU_LOG_INFO, "end notify cfg refresh snap");
  rsp->value = static_cast<uint8_t *>(obj);
  rsp->length = 1;
  return 0;
}
