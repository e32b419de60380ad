// The bodies of the metadata LS-view query: the request's two fields and the flat answer of a view.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "report/md_ls_view_query.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

// Slots from num upwards are not written, so the destination must be zeroed beforehand. A num
// above CM_LS_KV_NUM is cut to that many pairs, which keeps both arrays within bounds.
void CopyKvList(const CM_KV_S *from, uint32_t num, CM_KV_MESSAGE_S *to) {
  for (uint32_t i = 0; i < std::min<uint32_t>(num, CM_LS_KV_NUM); ++i) {
    memcpy(to[i].key, from[i].key, sizeof(to[i].key));
    to[i].valueLen = from[i].valueLen;
    memcpy(to[i].value, from[i].value, sizeof(to[i].value));
  }
}

}  // namespace

int FormatCmLocalIp(const char *ip, int family, char *out, size_t len) {
  int n = family == 1 ? snprintf(out, len, "[%s]", ip) : snprintf(out, len, "%s", ip);
  // snprintf returns the length it wanted to write, without the terminator, so n equal to len
  // already means that the last character was lost.
  return n < 0 || static_cast<size_t>(n) >= len ? 1 : 0;
}

int ParseQueryMDLsViewReqInfo(const uint8_t *body, QueryMDLsViewReqInfo *info) {
  // Copies the full 384 bytes without knowing the body's length; the caller has to check that
  // first. A field may arrive filled to its end, hence the forced terminators before the text is
  // logged or checked.
  memcpy(info, body, sizeof(*info));
  info->dsName[sizeof(info->dsName) - 1] = '\0';
  info->cmUrl[sizeof(info->cmUrl) - 1] = '\0';
  ORU_LOG(ORU_LOG_INFO, "query ls view from cm, (domain name %s, cm url %s).", info->dsName, info->cmUrl);
  if (command_parameter_check(info->dsName) != 0 || command_parameter_check(info->cmUrl) != 0) {
    ORU_LOG(ORU_LOG_ERROR,
            "query ls view from cm check parameter(name %s, cm url %s) error, may leads to cmd intrusion.",
            info->dsName, info->cmUrl);
    return DA_ERR_PARA;
  }
  return 0;
}

void EncodeLSView2Message(const CM_LS_VIEW_S *view, CM_LS_VIEW_MESSAGE_S *msg) {
  msg->version = view->version;
  memcpy(msg->dsName, view->dsName, sizeof(msg->dsName));
  memcpy(msg->dsAlias, view->dsAlias, sizeof(msg->dsAlias));
  msg->mgtState = view->mgtState;
  msg->lsNum = view->lsNum;
  // The static and dynamic halves of each LS become one flat record of 4708 bytes after the
  // 400-byte head, so record 2 starts at byte 9816. The buffer must have been sized from this same
  // lsNum.
  for (uint32_t i = 0; i < view->lsNum; ++i) {
    const CM_LS_S &from = view->lsArray[i];
    CM_LS_MESSAGE_S &to = msg->lsArray[i];
    to.lsId = from.staticInfo.lsId;
    to.deployKvNum = from.staticInfo.deployInfo.kvNum;
    CopyKvList(from.staticInfo.deployInfo.kvArray, from.staticInfo.deployInfo.kvNum, to.deployKvArray);
    to.mgtState = from.staticInfo.mgtState;
    to.sessionId = from.dynamicInfo.sessionId;
    to.runState = from.dynamicInfo.runState;
    to.businessState = from.dynamicInfo.businessState;
    to.role = from.dynamicInfo.role;
    to.privateKvNum = from.dynamicInfo.privateStatus.kvNum;
    CopyKvList(from.dynamicInfo.privateStatus.kvArray, from.dynamicInfo.privateStatus.kvNum, to.privateKvArray);
  }
}
