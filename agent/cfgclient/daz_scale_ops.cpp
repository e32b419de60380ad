// The DAZ scale operations: scale status, can-scale checks (with and without the LS lists of the
// planned change), scale progress, cluster pre-deletion, and the scale-out and scale-in orders.
//
// Every list is read whole within the body and refused above the 256 ids (128 pools for a progress
// query) the DAZ's message holds, so no message is sent partly filled.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "cfgclient/cfgclient_service.h"
#include "cfgclient/cfgobj_handle.h"
#include "cfgclient/daz_ops.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

// Pairs ORU_ZMALLOC with free() for the message buffers below. No destructor runs, so the message
// types have to stay plain data.
struct ScaleFreeDeleter {
  void operator()(void *p) const { free(p); }
};
template <typename T>
using ScaleOwned = std::unique_ptr<T, ScaleFreeDeleter>;

// Reads through memcpy because the lists follow a text of arbitrary length and may be unaligned.
// The caller must have checked that 4 bytes remain.
uint32_t scale_read_u32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

// Logs the count and the first 16 ids of a table.
void print_table(const char *what, uint32_t n, const uint32_t *ids) {
  // Sixteen ids of at most 10 digits and 15 commas come to 175 characters, so the line holds them
  // all with its terminator.
  char line[256] = {0};
  size_t at = 0;
  for (uint32_t i = 0; i < n && i < 16 && at < sizeof(line); ++i) {
    int w = snprintf(line + at, sizeof(line) - at, "%s%u", i == 0 ? "" : ",", ids[i]);
    if (w < 0) break;
    at += static_cast<size_t>(w);
  }
  ORU_LOG(ORU_LOG_INFO, "%s num:%u, ids:[%s]", what, n, line);
}

void printLog_scale_out_info(const CLS_SCALE_OUT_INFO_S *s) {
  print_table("old ls", s->oldLsList.nodeNum, s->oldLsList.nodeId);
  print_table("change ls", s->changeLsList.nodeNum, s->changeLsList.nodeId);
  print_table("disk pool", s->diskPoolInfo.diskPoolNum, s->diskPoolInfo.diskPoolId);
}

// Reads cmd, sub_op and storage_pool_id as well as the lists, so the log is complete only if the
// caller set them before parsing.
void printCheckParam(const CMD_DAZ_SCALE_CHECK_WITH_LS_INFO_S *m) {
  ORU_LOG(ORU_LOG_INFO, "check scale cmd:%u, sub_op:%u, storage_pool_id:%u", m->cmd, m->sub_op, m->storage_pool_id);
  printLog_scale_out_info(&m->scale_param);
}

// Starts one message to the head's endpoint.
int send_to_head(async_cfg_obj_cont_s *cont, const CMD_EDSCTRL_MSG_HEAD_UVI_S *head, const void *msg, uint32_t len) {
  return daz_syncNotifyCfgObjHandle(cont, head->lsId, head->serviceInfo, RPC_OPCODE_DAZ_MSG, msg, len,
                                    DAZ_OP_TIMEOUT_MS);
}

void copy_ids(uint32_t *to, const uint8_t *from, uint32_t n) {
  // An empty list may come with a null pointer, which memcpy must not be given even for 0 bytes.
  // to must have room for n ids, as nothing is checked here.
  if (n != 0) memcpy(to, from, size_t{n} * sizeof(uint32_t));
}

}  // namespace

// Reads one list, a count word followed by that many ids, and reports the bytes it took so the
// caller can step to the next. Three ids give used = 16. ids points into the request body and may
// be unaligned, so it is valid only while the body is and is handed on as bytes. The outputs are
// left untouched on failure.
int getScaleDazLsInfo(const uint8_t *data, uint64_t remain, uint32_t *count, const uint8_t **ids, uint64_t *used) {
  if (data == nullptr || remain <= 4) return -1;
  const uint32_t n = scale_read_u32(data);
  // An empty list is refused. The count is widened before 1 is added, since 0xFFFFFFFF + 1 would
  // wrap to 0 in 32 bits and make the length test pass.
  if (n == 0 || remain < (uint64_t{n} + 1) * 4) return -1;
  if (n > DAZ_LS_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "list of %u ids above %u", n, DAZ_LS_MAX);
    return -1;
  }
  *count = n;
  *ids = data + 4;
  *used = (uint64_t{n} + 1) * 4;
  return 0;
}

int getDiskPoolInfoWithLsInfo(const uint8_t *data, uint64_t remain, bool allowEmpty, uint32_t *count,
                              const uint8_t **ids, uint64_t *used) {
  if (data == nullptr || remain <= 3) return -1;
  // The empty list is handled apart because getScaleDazLsInfo refuses a count of 0 and also a
  // remainder of just 4 bytes. Without allowEmpty, a zero count falls through and is refused
  // there.
  if (scale_read_u32(data) == 0 && allowEmpty) {
    *count = 0;
    *ids = data + 4;
    *used = 4;
    return 0;
  }
  return getScaleDazLsInfo(data, remain, count, ids, used);
}

// Reads the old LS, change LS and disk pool lists in that order, each starting where the last one
// ended. sub_op must be set in msgToDaz beforehand, as it decides whether the pool list may be
// empty. totalMsgLen serves the logs only; remainLen is what bounds the reads.
int parseScaleLsInfo(const uint8_t *lists, uint32_t totalMsgLen, uint32_t remainLen,
                     CMD_DAZ_SCALE_CHECK_WITH_LS_INFO_S *msgToDaz) {
  uint64_t remain = remainLen;
  const uint8_t *at = lists;
  uint32_t oldNum = 0, changeNum = 0, poolNum = 0;
  const uint8_t *oldIds = nullptr, *changeIds = nullptr, *poolIds = nullptr;
  uint64_t used = 0;
  if (getScaleDazLsInfo(at, remain, &oldNum, &oldIds, &used) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Get old dazLs fail, msgLen=%d, remainLen:%d", static_cast<int>(totalMsgLen),
            static_cast<int>(remain));
    return -1;
  }
  at += used;
  remain -= used;
  if (getScaleDazLsInfo(at, remain, &changeNum, &changeIds, &used) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Get change dazLs fail,msgLen=%d, remainLen:%d", static_cast<int>(totalMsgLen),
            static_cast<int>(remain));
    return -1;
  }
  at += used;
  remain -= used;
  // A scale-out check may name no disk pool, while a scale-in check must name at least one.
  const bool scaleOut = msgToDaz->sub_op == DAZ_OP_SCALE_OUT;
  if (getDiskPoolInfoWithLsInfo(at, remain, scaleOut, &poolNum, &poolIds, &used) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Get diskpool of change ls fail, msgLen=%d, remainLen:%d", static_cast<int>(totalMsgLen),
            static_cast<int>(remain));
    return -1;
  }
  // Writing starts only after all three lists have parsed, so a refused request leaves the
  // message's lists as they were.
  CLS_SCALE_OUT_INFO_S &s = msgToDaz->scale_param;
  s.oldLsList.nodeNum = oldNum;
  copy_ids(s.oldLsList.nodeId, oldIds, oldNum);
  s.changeLsList.nodeNum = changeNum;
  copy_ids(s.changeLsList.nodeId, changeIds, changeNum);
  s.diskPoolInfo.diskPoolNum = poolNum;
  copy_ids(s.diskPoolInfo.diskPoolId, poolIds, poolNum);
  printCheckParam(msgToDaz);
  return 0;
}

// Builds the scale message and, for type 0x703, drops from the old list the ids the change list
// names. Old {1,2,3} with change {3,4} leaves old {1,2} and nodeNum 2. If the change names every
// old id, nodeNum becomes 0.
void fill_scale_out_info(uint32_t msgType, uint32_t oldLsNum, const uint8_t *oldLs, uint32_t changeLsNum,
                         const uint8_t *changeLs, uint32_t diskPoolNum, const uint8_t *diskPoolIds,
                         CLS_SCALE_OUT_INFO_S *scaleOut) {
  memset(scaleOut, 0, sizeof(*scaleOut));
  // Cuts each count to the table size before it is stored or used for a copy, so count and ids
  // agree. Lists from getScaleDazLsInfo are within the limit already.
  oldLsNum = oldLsNum <= DAZ_LS_MAX ? oldLsNum : DAZ_LS_MAX;
  changeLsNum = changeLsNum <= DAZ_LS_MAX ? changeLsNum : DAZ_LS_MAX;
  diskPoolNum = diskPoolNum <= DAZ_LS_MAX ? diskPoolNum : DAZ_LS_MAX;
  scaleOut->oldLsList.nodeNum = oldLsNum;
  copy_ids(scaleOut->oldLsList.nodeId, oldLs, oldLsNum);
  scaleOut->changeLsList.nodeNum = changeLsNum;
  copy_ids(scaleOut->changeLsList.nodeId, changeLs, changeLsNum);
  scaleOut->diskPoolInfo.diskPoolNum = diskPoolNum;
  copy_ids(scaleOut->diskPoolInfo.diskPoolId, diskPoolIds, diskPoolNum);
  printLog_scale_out_info(scaleOut);
  // Any type other than 0x703 counts as scale-in and keeps the old list as received, including ids
  // that are also in the change list.
  if (msgType != 0x703) {
    ORU_LOG(ORU_LOG_INFO, "scale in, do noting!");
    return;
  }
  // Scale-out: the DAZ gets only the old members that the change does not name again.
  SCALE_DAZ_NODE_INFO_S &old = scaleOut->oldLsList;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < oldLsNum; ++i) {
    const uint32_t id = old.nodeId[i];
    bool inChange = false;
    for (uint32_t j = 0; j < changeLsNum && !inChange; ++j) inChange = scaleOut->changeLsList.nodeId[j] == id;
    if (inChange) {
      ORU_LOG(ORU_LOG_INFO, "Ignore old lsid[%d], find in change list", static_cast<int>(id));
      continue;
    }
    // Compacts in place: kept never exceeds i, so a write cannot overrun an id still to be read,
    // and the order of the kept ids is preserved.
    old.nodeId[kept++] = id;
  }
  // The whole structure is sent, so the ids left behind the shortened list are cleared.
  for (uint32_t i = kept; i < oldLsNum; ++i) old.nodeId[i] = 0;
  old.nodeNum = kept;
  ORU_LOG(ORU_LOG_INFO, "Ignore old lsid count=%d, now daz old num(%d)", static_cast<int>(oldLsNum - kept),
          static_cast<int>(kept));
  printLog_scale_out_info(scaleOut);
}

int daz_handleQueryScaleStatus(async_cfg_obj_cont_s *cont, CMD_EDSCTRL_MSG_HEAD_UVI_S *head) {
  if (cont == nullptr || head == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input cont is NULL");
    return -1;
  }
  // The message must be zeroed memory, because only the command and pool id are set below while
  // the full structure is sent.
  ScaleOwned<CMD_DAZ_SCALE_STATUS_INFO_S> msg(
      static_cast<CMD_DAZ_SCALE_STATUS_INFO_S *>(ORU_ZMALLOC(sizeof(CMD_DAZ_SCALE_STATUS_INFO_S))));
  if (!msg) {
    ORU_LOG(ORU_LOG_ERROR, "cm server Ip server error");
    return -1;
  }
  msg->cmd = CFG_CMD_GET_DAZ_SCALE_STATUS;
  msg->pool_id = head->poolId;
  return send_to_head(cont, head, msg.get(), sizeof(*msg));
}

int daz_handleCheckCanScale(async_cfg_obj_cont_s *cont, CMD_EDSCTRL_MSG_HEAD_UVI_S *head) {
  if (cont == nullptr || head == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input cont is NULL");
    return -1;
  }
  ScaleOwned<CMD_DAZ_SCALE_CHECK_INFO_S> msg(
      static_cast<CMD_DAZ_SCALE_CHECK_INFO_S *>(ORU_ZMALLOC(sizeof(CMD_DAZ_SCALE_CHECK_INFO_S))));
  if (!msg) {
    ORU_LOG(ORU_LOG_ERROR, "check can sclale server Ip value=%s, poolId:%u, scaleType:%u", head->serviceInfo,
            head->poolId, head->subType);
    return -1;
  }
  msg->cmd = CFG_CMD_CHECK_DAZ_CAN_SCALE;
  // Passes on the request's own sub-type, whereas daz_handleCheckCanScaleWithLsInfo translates it
  // to DAZ_OP_SCALE_OUT or DAZ_OP_SCALE_IN.
  msg->subop = head->subType;
  msg->pool_id = head->poolId;
  return send_to_head(cont, head, msg.get(), sizeof(*msg));
}

int daz_handlePreDeleteCluster(async_cfg_obj_cont_s *cont, CMD_EDSCTRL_MSG_HEAD_UVI_S *head) {
  if (cont == nullptr || head == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input cont is NULL");
    return -1;
  }
  ScaleOwned<CMD_DAZ_SCALE_STATUS_INFO_S> msg(
      static_cast<CMD_DAZ_SCALE_STATUS_INFO_S *>(ORU_ZMALLOC(sizeof(CMD_DAZ_SCALE_STATUS_INFO_S))));
  if (!msg) {
    ORU_LOG(ORU_LOG_ERROR, "cm server Ip server error");
    return -1;
  }
  // The message has the same structure as a scale status query, so the command alone tells the two
  // apart.
  msg->cmd = CFG_CMD_PRE_DEL_CLUSTER;
  msg->pool_id = head->poolId;
  return send_to_head(cont, head, msg.get(), sizeof(*msg));
}

int daz_handleQueryScaleProgress(async_cfg_obj_cont_s *cont, CMD_EDSCTRL_MSG_HEAD_UVI_S *head, uint32_t headLen) {
  if (cont == nullptr || head == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input cont is NULL");
    return -1;
  }
  if (cont->req == nullptr || cont->req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input cont-> req is NULL");
    return -1;
  }
  if (head->subType != UVI_CMD_QUERY_DAZ_SCALE_PROCESS) {
    ORU_LOG(ORU_LOG_ERROR, "msgHead->subType is error :%d", static_cast<int>(head->subType));
    return -1;
  }
  const uint32_t len = cont->req->length;
  // headLen is the offset of the count word, as returned in posLen, so 4 more bytes must exist
  // before the count is read.
  if (len < uint64_t{headLen} + 4) {
    ORU_LOG(ORU_LOG_ERROR, "msglenlenth invalid p_req->length=%d, need Len %d", static_cast<int>(len),
            static_cast<int>(headLen + 4));
    return -1;
  }
  const uint32_t n = scale_read_u32(cont->req->value + headLen);
  // With headLen 32 and 3 pools the body needs 48 bytes. The product is made in 64 bits so that a
  // huge count cannot wrap to a small one. A count of 0 passes and sends a query with no pools.
  if (len < uint64_t{n} * 4 + headLen + 4) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length [%d/%u/%d]", static_cast<int>(len), n, static_cast<int>(headLen));
    return -1;
  }
  if (n > DAZ_SCALE_PROGRESS_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "scale progress query of %u pools above %u", n, DAZ_SCALE_PROGRESS_MAX);
    return -1;
  }
  ScaleOwned<CMD_DAZ_SCALE_PROGRESS_CMD_INFO_S> msg(
      static_cast<CMD_DAZ_SCALE_PROGRESS_CMD_INFO_S *>(ORU_ZMALLOC(sizeof(CMD_DAZ_SCALE_PROGRESS_CMD_INFO_S))));
  if (!msg) {
    ORU_LOG(ORU_LOG_ERROR, "cm server Ip value=%s, scaleType:%u", head->serviceInfo, head->subType);
    return -1;
  }
  msg->cmd = CFG_CMD_GET_SCALE_PROGRESS;
  msg->progressInfo.poolNum = n;
  // Each target entry is a structure with a poolId field, so the ids are placed one by one instead
  // of with a block copy.
  for (uint32_t i = 0; i < n; ++i) msg->progressInfo.pools[i].poolId = scale_read_u32(cont->req->value + headLen + 4 + 4 * i);
  return send_to_head(cont, head, msg.get(), sizeof(*msg));
}

int daz_handleCheckCanScaleWithLsInfo(async_cfg_obj_cont_s *cont, CMD_EDSCTRL_MSG_HEAD_UVI_S *head, uint32_t headLen) {
  if (cont == nullptr || head == nullptr || cont->req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input cont is NULL");
    return -1;
  }
  ScaleOwned<CMD_DAZ_SCALE_CHECK_WITH_LS_INFO_S> msg(
      static_cast<CMD_DAZ_SCALE_CHECK_WITH_LS_INFO_S *>(ORU_ZMALLOC(sizeof(CMD_DAZ_SCALE_CHECK_WITH_LS_INFO_S))));
  if (!msg) {
    ORU_LOG(ORU_LOG_ERROR, "check can sclale server Ip value=%s, poolId:%u, scaleType:%u", head->serviceInfo,
            head->poolId, head->subType);
    return -1;
  }
  msg->cmd = CFG_CMD_TO_DAZ_CHECK_SCALE_WITH_LS;
  // Anything but the scale-out sub-type becomes a scale-in, so only the two sub-types that
  // daz_handleEbsCtrlMsg routes here may reach this line. It must stay ahead of parseScaleLsInfo,
  // which reads sub_op.
  msg->sub_op = head->subType == UVI_CMD_DAZ_CAN_SCALE_OUT_WITH_LS ? DAZ_OP_SCALE_OUT : DAZ_OP_SCALE_IN;
  msg->storage_pool_id = head->poolId;
  const uint32_t len = cont->req->length;
  // Has to come before len - headLen below, which is unsigned and would turn a short body into a
  // huge remainder.
  if (len < headLen || cont->req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length [%u/%u]", len, headLen);
    return -1;
  }
  int ret = parseScaleLsInfo(cont->req->value + headLen, len, len - headLen, msg.get());
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parse scale ls info fail, ret:%d", ret);
    return -1;
  }
  return send_to_head(cont, head, msg.get(), sizeof(*msg));
}

// Serves both scale orders: the request type chooses the opcode and whether the old list is
// filtered. The body is the endpoint text followed by the old LS, change LS and disk pool lists.
int daz_handleScaleOutInDaz(async_cfg_obj_cont_s *cont) {
  if (cont == nullptr || cont->req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[DAZ_SCALE_OUT]input cont is NULL");
    return -1;
  }
  const uint32_t len = cont->req->length;
  const uint8_t *body = cont->req->value;
  if (len <= 3 || body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[DAZ_SCALE_OUT]msglenlenth invalid p_req->length=%d", static_cast<int>(len));
    return -1;
  }
  const uint32_t cmLen = scale_read_u32(body);
  if (len < uint64_t{cmLen} + 4) {
    ORU_LOG(ORU_LOG_ERROR, "[DAZ_SCALE_OUT]invalid request length [%u/%u]", cmLen, len);
    return -1;
  }
  char cmServerIp[DAZ_CM_IP_LEN] = {0};
  uint32_t got = 0;
  if (daz_readEndpointPrefix(body, len, &got, cmServerIp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[DAZ_SCALE_OUT]memcpy fail, cmLen:%u", cmLen);
    return -1;
  }
  // Cannot go below zero, as the body was checked to hold at least cmLen + 4 bytes.
  uint64_t remain = len - (uint64_t{cmLen} + 4);
  const uint8_t *at = body + 4 + cmLen;
  uint32_t num[3] = {0, 0, 0};
  const uint8_t *ids[3] = {nullptr, nullptr, nullptr};
  // All three lists must be non-empty here, the disk pools too, unlike the scale-out check that
  // accepts a zero pool count. The ids stay in the request body until fill_scale_out_info copies
  // them.
  for (uint32_t i = 0; i < 3; ++i) {
    uint64_t used = 0;
    if (getScaleDazLsInfo(at, remain, &num[i], &ids[i], &used) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "[DAZ_SCALE_OUT]Get index(%u) of data failed.", i);
      return -1;
    }
    at += used;
    remain -= used;
  }
  uint32_t lsId = 0;
  char addr[DAZ_SERVICE_INFO_LEN] = {0};
  if (GetLsidAndSeverAddrInfo(cmServerIp, &lsId, addr, sizeof(addr), "DAZ_SCALE_OUT") != 0) return -1;
  ScaleOwned<CLS_SCALE_OUT_INFO_S> msg(static_cast<CLS_SCALE_OUT_INFO_S *>(ORU_ZMALLOC(sizeof(CLS_SCALE_OUT_INFO_S))));
  if (!msg) {
    ORU_LOG(ORU_LOG_ERROR, "[DAZ_SCALE_OUT]malloc faild totalLen=%u, oldLsNum=%u, changeLsNum=%u, diskPoolNum(%u)", len,
            num[0], num[1], num[2]);
    return -1;
  }
  const uint32_t type = cfgClientReqType(cont);
  fill_scale_out_info(type, num[0], ids[0], num[1], ids[1], num[2], ids[2], msg.get());
  // Uses the same 0x703 test as fill_scale_out_info; the two must agree, or a filtered list would
  // go out under the scale-in opcode or an unfiltered one under scale-out.
  const uint64_t opcode = type == 0x703 ? RPC_OPCODE_DAZ_SCALE_OUT : RPC_OPCODE_DAZ_SCALE_IN;
  return daz_syncNotifyCfgObjHandle(cont, lsId, addr, opcode, msg.get(), sizeof(*msg), DAZ_OP_TIMEOUT_MS);
}
