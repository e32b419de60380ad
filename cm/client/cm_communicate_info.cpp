// The communication state of a local service.
#include "cm_communicate_info.h"

#include <string.h>

#include "cm_client_hooks.h"
#include "cm_server_info.h"
#include "common/cm_log.h"
#include "common/cm_timer.h"
#include "tvax.h"

namespace torvo {
namespace cm {
namespace client {

namespace {

using torvo::cm::common::cm_mutex_lock_guard;

constexpr uint64 kAllOnes = ~0ull;
constexpr uint64 kHbDelayWarnUs = 3000000;
constexpr u32 kMachineTypeLen = 32;
constexpr u32 kEidKindNormal = 0;
constexpr u32 kRegNormal = 1;

uint64 g_cm_client_hb_timeout = CM_CLIENT_HB_TIMEOUT_SHORT_US;
uint64 g_cm_client_hb_interval = CM_CLIENT_HB_INTERVAL_US;

// The machines whose heartbeat answers come quickly enough for the short time-out.
bool short_timeout_machine(const char *type) {
  return strcmp(type, "none") == 0 || strcmp(type, "Unknow machine") == 0 || strcmp(type, "vmware") == 0;
}

}  // namespace

u64 cm_client_get_hb_timeout(void) { return g_cm_client_hb_timeout; }
u64 cm_client_get_hb_interval(void) { return g_cm_client_hb_interval; }
void cm_client_store_hb_timeout(u64 us) { g_cm_client_hb_timeout = us; }
void cm_client_store_hb_interval(u64 us) { g_cm_client_hb_interval = us; }

cm_communicate_info::cm_communicate_info(u32 lsId)
    : clientHbTimeout_(cm_client_get_hb_timeout()), clientHbInterval_(cm_client_get_hb_interval()), lsId_(lsId) {}

int32 cm_communicate_info::Init(const char *localIp) {
  const int32 ret = InitHbParam();
  if (ret != 0) return ret;
  return InitMsgObj(localIp);
}

int32 cm_communicate_info::InitHbParam() {
  cm_mutex_lock_guard guard(lock_);
  char type[kMachineTypeLen] = {0};
  const int ret = tvax_get_virtual_machine_type(type, sizeof(type));
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: get machine type failed.");
    return ret;
  }
  const bool quick = short_timeout_machine(type);
  clientHbTimeout_ = quick ? CM_CLIENT_HB_TIMEOUT_SHORT_US : CM_CLIENT_HB_TIMEOUT_LONG_US;
  CM_LOG(CM_LOG_INFO, "CMC: machine_type is %s, set hb timeout: %u s.", type, quick ? 5u : 20u);
  clientHbInterval_ = CM_CLIENT_HB_INTERVAL_US;
  clientHbFalseTimeout_ = CM_CLIENT_HB_FALSE_TIMEOUT_US;
  lastSendTime_ = 0;
  return 0;
}

int32 cm_communicate_info::InitMsgObj(const char *localIp) {
  const CMC_MSG_CALLS_S *calls = cmc_get_msg_calls();
  const u32 mid = cm_server_info_manager::get_instance() != nullptr ? cm_server_info_manager::get_instance()->get_mid()
                                                                     : CM_MODULE_ID;
  void *eid = calls->find_eid != nullptr ? calls->find_eid(kEidKindNormal, mid, CM_MSG_SUB_MID_CM_CLIENT, lsId_)
                                         : nullptr;
  cm_mutex_lock_guard guard(lock_);
  if (eid != nullptr && calls->add_eid_ref != nullptr && calls->eid_msg_obj != nullptr) {
    const u32 count = calls->add_eid_ref(eid);
    pMsgObj_ = calls->eid_msg_obj(eid);
    CM_LOG(CM_LOG_INFO, "msgObj ref count inc, now(%u), eid(%u)", count,
           static_cast<u32>(calls->eid_key != nullptr ? calls->eid_key(eid) : 0));
    return 0;
  }
  if (calls->regedit_eid == nullptr || calls->insert_eid == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM_MSG_REGEDIT_NORMAL_EID failed, ls_id=%u, ret=%d.", lsId_, CM_ERR_NOT_STARTED);
    return CM_ERR_NOT_STARTED;
  }
  int32 ret = calls->regedit_eid(lsId_, mid, CM_MSG_SUB_MID_CM_CLIENT, kRegNormal, &pMsgObj_);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MSG_REGEDIT_NORMAL_EID failed, ls_id=%u, ret=%d.", lsId_, ret);
    return ret;
  }
  if (localIp != nullptr) {
    ret = calls->set_src_addr != nullptr ? calls->set_src_addr(pMsgObj_, localIp) : CM_ERR_NOT_STARTED;
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "set ls (%u) communicated src ip (%s) failed(%d).", lsId_, localIp, ret);
      return ret;
    }
  }
  ret = calls->insert_eid(pMsgObj_);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_netAdapterInsertHt failed ret=%d.", ret);
    return ret;
  }
  return 0;
}

uint64 cm_communicate_info::get_locked(const uint64 &field) {
  cm_mutex_lock_guard guard(lock_);
  return field;
}

void cm_communicate_info::set_locked(uint64 &field, uint64 v) {
  cm_mutex_lock_guard guard(lock_);
  field = v;
}

void cm_communicate_info::raise_locked(uint64 &field, uint64 v) {
  cm_mutex_lock_guard guard(lock_);
  if (v > field) field = v;
}

void cm_communicate_info::set_guarded(uint64 &field, uint64 v, const char *line) {
  cm_mutex_lock_guard guard(lock_);
  if (v == 0 || v == kAllOnes || v == field) return;
  CM_LOG_NOLIMIT(CM_LOG_INFO, line, static_cast<unsigned long long>(v), static_cast<unsigned long long>(field));
  field = v;
}

void *cm_communicate_info::GetCommunicateMsgObj() {
  cm_mutex_lock_guard guard(lock_);
  return pMsgObj_;
}

void cm_communicate_info::UpdateByBootstrap(const cmc_bootstrap_res *res) {
  if (res == nullptr) return;
  SetClientHbInterval(res->client_hb_interval);
  SetClientHbTimeout(res->client_hb_timeout);
  SetClientHbFalseTimeout(res->client_hb_false_timeout);
  cm_mutex_lock_guard guard(lock_);
  lastHbTime_ = cm_get_cur_time();
  sndNo_ = 0;
  ackNo_ = 0;
  version_ = res->version;
  sessionId_ = res->session_id;
  CM_LOG_NOLIMIT(CM_LOG_INFO, "CMC: update sessionId to (%llu), version(%llu).",
                 static_cast<unsigned long long>(sessionId_), static_cast<unsigned long long>(version_));
}

void cm_communicate_info::SetAckNo(uint64 ackNo) { raise_locked(ackNo_, ackNo); }

int32 cm_communicate_info::AcceptSndNo(uint64 sndNo, bool fromMaster, uint64 *ackNo) {
  cm_mutex_lock_guard guard(lock_);
  *ackNo = ackNo_;
  if (ackNo_ >= sndNo) return CM_MSG_NO_INVALID;
  if (!fromMaster) return CM_MSG_NOT_FROM_MASTER;
  ackNo_ = sndNo;
  return 0;
}

void cm_communicate_info::ClearAckNo() { set_locked(ackNo_, 0); }

uint64 cm_communicate_info::GetAckNo() { return get_locked(ackNo_); }

void cm_communicate_info::IncSndNo() {
  cm_mutex_lock_guard guard(lock_);
  ++sndNo_;
}

uint64 cm_communicate_info::GetSndNo() { return get_locked(sndNo_); }

void cm_communicate_info::SetSessionId(uint64 sessionId) { set_locked(sessionId_, sessionId); }

uint64 cm_communicate_info::GetSessionId() { return get_locked(sessionId_); }

void cm_communicate_info::SetVersion(uint64 version) { set_locked(version_, version); }

uint64 cm_communicate_info::GetVersion() { return get_locked(version_); }

void cm_communicate_info::SetLastHbTime(uint64 sendTime) {
  const uint64 now = cm_get_cur_time();
  if (sendTime + kHbDelayWarnUs < now) {
    CM_LOG_NOLIMIT(CM_LOG_WARN, "Hb delay=%llu(us), client_send_time=%llu.",
                   static_cast<unsigned long long>(now - sendTime), static_cast<unsigned long long>(sendTime));
  }
  raise_locked(lastHbTime_, sendTime);
}

uint64 cm_communicate_info::GetLastHbTime() { return get_locked(lastHbTime_); }

bool cm_communicate_info::MoveLastHbTimeBack(uint64 t) {
  cm_mutex_lock_guard guard(lock_);
  if (t >= lastHbTime_) return false;
  lastHbTime_ = t;
  return true;
}

void cm_communicate_info::SetClientHbInterval(uint64 v) {
  set_guarded(clientHbInterval_, v, "CMC: set clientHbInterval (%llu),old (%llu).");
}

uint64 cm_communicate_info::GetClientHbInterval() { return get_locked(clientHbInterval_); }

void cm_communicate_info::SetClientHbTimeout(uint64 v) {
  set_guarded(clientHbTimeout_, v, "CMC: set clientHbTimeout (%llu), old(%llu)");
}

uint64 cm_communicate_info::GetClientHbTimeout() { return get_locked(clientHbTimeout_); }

void cm_communicate_info::SetClientHbFalseTimeout(uint64 v) {
  set_guarded(clientHbFalseTimeout_, v, "CMC: set clientHbFalseTimeout (%llu), old(%llu)");
}

uint64 cm_communicate_info::GetClientHbFalseTimeout() { return get_locked(clientHbFalseTimeout_); }

void cm_communicate_info::TryToUpdateHbIntv(uint64 newInterval) {
  const uint64 current = GetClientHbInterval();
  if (newInterval == current) return;
  CM_LOG(CM_LOG_INFO, "Update hb interval, new intv(%lu), now(%lu).", newInterval, current);
  cm_mutex_lock_guard guard(lock_);
  clientHbInterval_ = newInterval;
}

void cm_communicate_info::SetLastSendTime(uint64 t) { set_locked(lastSendTime_, t); }

uint64 cm_communicate_info::GetLastSendTime() { return get_locked(lastSendTime_); }

void cm_communicate_info::SetLastMasterHbTime(uint64 t) { raise_locked(lastMasterHbTime_, t); }

uint64 cm_communicate_info::GetLastMasterHbTime() { return get_locked(lastMasterHbTime_); }

void cm_communicate_info::SetLastRspRole(uint64 role) { set_locked(lastRspRole_, role); }

uint64 cm_communicate_info::GetLastRspRole() { return get_locked(lastRspRole_); }

bool cm_communicate_info::UpdateBootstrapSendTime(uint64 time) {
  cm_mutex_lock_guard guard(lock_);
  if (time != 0 && time <= bootstrapSendTime_) return false;
  bootstrapSendTime_ = time;
  return true;
}

void cm_communicate_info::FillHbReq(CM_HB_EX_REQ_S *req) {
  if (req == nullptr) return;
  cm_mutex_lock_guard guard(lock_);
  req->client_hb_timeout = clientHbTimeout_;
  req->session_id = sessionId_;
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
