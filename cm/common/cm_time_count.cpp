// Time counts: per kind of request and per (node, process), the request delays of each clock hour,
// with up to 100 hourly records per kind.
#include "cm_log.h"
#include "cm_util.h"
#include "dbg.h"
#include "tvax_time.h"

namespace {

constexpr u64 kTimeCountHourNs = 3600000000000ull;

#define CM_TIME_COUNT_MGR_INIT                                                                  \
  {kTimeCountHourNs, {1000000000ull, 500000000ull, 100000000ull, 10000000ull, 1000000ull}, 0, 0, \
   {nullptr, nullptr}}

CM_DBG_TIME_COUNT_S g_timeCount[CM_DBG_TIME_COUNT_TYPE_BUTT][CM_DBG_TIME_COUNT_RECORDS];

}  // namespace

CM_DBG_TIME_COUNT_MGR_S g_timeCountMgr[CM_DBG_TIME_COUNT_TYPE_BUTT] = {
    CM_TIME_COUNT_MGR_INIT, CM_TIME_COUNT_MGR_INIT, CM_TIME_COUNT_MGR_INIT, CM_TIME_COUNT_MGR_INIT,
    CM_TIME_COUNT_MGR_INIT};

#undef CM_TIME_COUNT_MGR_INIT

void cm_preTimeCount(u32 type) {
  if (type >= CM_DBG_TIME_COUNT_TYPE_BUTT) return;
  CM_DBG_TIME_COUNT_MGR_S &mgr = g_timeCountMgr[type];
  if (mgr.initFlag == 1) return;
  tvax_list_init(&mgr.listHead);
  mgr.initFlag = 1;
}

CM_DBG_TIME_COUNT_S *cm_findTimeCount(u32 type, u32 nodeId, u32 processId) {
  if (type >= CM_DBG_TIME_COUNT_TYPE_BUTT) return nullptr;
  cm_preTimeCount(type);
  CM_DBG_TIME_COUNT_MGR_S &mgr = g_timeCountMgr[type];
  const u64 now = tvax_time_getnanosec();
  list_head *pos;
  tvax_list_for_each(pos, &mgr.listHead) {
    CM_DBG_TIME_COUNT_S *rec = tvax_list_entry(pos, CM_DBG_TIME_COUNT_S, list);
    if (rec->nodeId != nodeId || rec->processId != processId) continue;
    if (rec->expireTime > now) return rec;
    break;  // the key's newest record has expired: open a new one
  }
  CM_DBG_TIME_COUNT_S *rec;
  if (mgr.recordNum < CM_DBG_TIME_COUNT_RECORDS) {
    rec = &g_timeCount[type][mgr.recordNum];
    mgr.recordNum += 1;
    tvax_list_add(&rec->list, &mgr.listHead);
  } else {
    rec = tvax_list_entry(mgr.listHead.prev, CM_DBG_TIME_COUNT_S, list);
    tvax_list_move(&rec->list, &mgr.listHead);
  }
  rec->startTime = now;
  rec->nodeId = nodeId;
  rec->processId = processId;
  rec->expireTime = now - now % mgr.unit + mgr.unit;
  for (u32 &c : rec->count) c = 0;
  return rec;
}

void cm_addTimeCount(u32 type, u32 nodeId, u32 processId, u64 timeStamp) {
  if (type >= CM_DBG_TIME_COUNT_TYPE_BUTT) {
    CM_LOG(CM_LOG_ERR, "type=%u wrong", type);
    return;
  }
  cm_preTimeCount(type);
  const u64 now = tvax_time_getnanosec();
  if (timeStamp > now) {
    CM_LOG(CM_LOG_ERR, "Time Wrong, timeStamp=%llu, curTime=%llu,", static_cast<unsigned long long>(timeStamp),
           static_cast<unsigned long long>(now));
    return;
  }
  CM_DBG_TIME_COUNT_S *rec = cm_findTimeCount(type, nodeId, processId);
  const u64 delay = now - timeStamp;
  const CM_DBG_TIME_COUNT_MGR_S &mgr = g_timeCountMgr[type];
  for (u32 i = 0; i < CM_DBG_TIME_COUNT_ITEMS; ++i) {
    if (delay >= mgr.item[i]) {
      rec->count[i] += 1;
      break;
    }
  }
}

void cm_dbgPrintTimeCount(u32 type, u32 nodeId, u32 processId) {
  if (type >= CM_DBG_TIME_COUNT_TYPE_BUTT) {
    DBG_Print("type=%u wrong\n", type);
    return;
  }
  cm_preTimeCount(type);
  const CM_DBG_TIME_COUNT_MGR_S &mgr = g_timeCountMgr[type];
  DBG_Print("TimeStamp count: [hour]");
  for (u64 threshold : mgr.item) DBG_PrintBuf(" %4llums", static_cast<unsigned long long>(threshold / 1000000ull));
  DBG_Print("\n");
  const u64 now = tvax_time_getnanosec();
  list_head *pos;
  tvax_list_for_each(pos, &mgr.listHead) {
    const CM_DBG_TIME_COUNT_S *rec = tvax_list_entry(pos, CM_DBG_TIME_COUNT_S, list);
    if (rec->nodeId != nodeId || rec->processId != processId) continue;
    if (rec->startTime > now) {
      DBG_PrintBuf("Time Wrong, curTime=%llu, startTime=%llu \n", static_cast<unsigned long long>(now),
                   static_cast<unsigned long long>(rec->startTime));
      continue;
    }
    const u64 age = rec->expireTime > now ? 0 : (now - rec->expireTime) / kTimeCountHourNs + 1;
    DBG_PrintBuf("TimeStamp count: %4llu", static_cast<unsigned long long>(age));
    for (u32 c : rec->count) DBG_PrintBuf(" %6u", c);
    DBG_Print("\n");
  }
}
