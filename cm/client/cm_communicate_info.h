// The conversation of one local service with the CM master: its message endpoint, the session the
// master granted, the send and acknowledge numbers of its messages and its heartbeat parameters.
// Each operation is atomic under lock_ (a mutex: the endpoint set-up calls the message layer under it);
// a sequence of them is not. Times are microseconds of the CM clock.
#pragma once

#include "adapter/cm_adapter.h"
#include "cm_client_types.h"
#include "cpp/cm_lock.h"
#include "msg/cmc_server_client_codec.h"

namespace torvo {
namespace cm {
namespace client {

// The decoded bootstrap answer; this class takes its version, session and heartbeat times.
using cmc_bootstrap_res = ::cmc_bootstrap_res_t;


#define CM_CLIENT_HB_FALSE_TIMEOUT_US 2000000ull
#define CM_CLIENT_HB_INTERVAL_US 500000ull
#define CM_CLIENT_HB_TIMEOUT_SHORT_US 5000000ull
#define CM_CLIENT_HB_TIMEOUT_LONG_US 20000000ull

// The process-wide heartbeat settings a new local service starts from (5 s and 500 ms until changed).
u64 cm_client_get_hb_timeout(void);
u64 cm_client_get_hb_interval(void);
// Their stores (us), for the schedule's setters.
void cm_client_store_hb_timeout(u64 us);
void cm_client_store_hb_interval(u64 us);

class cm_communicate_info {
 public:
  explicit cm_communicate_info(u32 lsId);
  cm_communicate_info(const cm_communicate_info &) = delete;
  cm_communicate_info &operator=(const cm_communicate_info &) = delete;

  // InitHbParam, then InitMsgObj; the first failing result.
  int32 Init(const char *localIp);
  // Heartbeat defaults by the machine's virtualisation: 5 s time-out on "none", "Unknow machine" and
  // "vmware", 20 s elsewhere. 0, or the platform's error with nothing changed.
  int32 InitHbParam();
  // Shares the LS id's endpoint when one is registered, else registers one. 0 or the layer's error.
  int32 InitMsgObj(const char *localIp);
  void *GetCommunicateMsgObj();

  void UpdateByBootstrap(const cmc_bootstrap_res *res);
  void SetAckNo(uint64 ackNo);  // only ever raised
  // The numbered-message check in one step under the lock: -401 when sndNo is not above the
  // acknowledged number (ackNo gets the stored value), else -404 when the sender is not the master,
  // else stores sndNo and returns 0.
  int32 AcceptSndNo(uint64 sndNo, bool fromMaster, uint64 *ackNo);
  void ClearAckNo();
  uint64 GetAckNo();
  void IncSndNo();
  uint64 GetSndNo();
  void SetSessionId(uint64 sessionId);
  uint64 GetSessionId();
  void SetVersion(uint64 version);
  uint64 GetVersion();
  void SetLastHbTime(uint64 sendTime);  // only ever raised; an old send time is warned about
  uint64 GetLastHbTime();
  // The servers' reset: stores t only when it is earlier than the last heartbeat time, in one step
  // under the lock, so a reset can shorten the lease but never extend it. Whether it was stored.
  bool MoveLastHbTimeBack(uint64 t);
  // Guarded setters: 0, all ones and the current value are ignored.
  void SetClientHbInterval(uint64 v);
  uint64 GetClientHbInterval();
  void SetClientHbTimeout(uint64 v);
  uint64 GetClientHbTimeout();
  void SetClientHbFalseTimeout(uint64 v);
  uint64 GetClientHbFalseTimeout();
  void TryToUpdateHbIntv(uint64 newInterval);
  void SetLastSendTime(uint64 t);
  uint64 GetLastSendTime();
  void SetLastMasterHbTime(uint64 t);  // keeps the greater
  uint64 GetLastMasterHbTime();
  void SetLastRspRole(uint64 role);
  uint64 GetLastRspRole();
  // True (stored) when time is 0 or later than the stored one.
  bool UpdateBootstrapSendTime(uint64 time);
  void FillHbReq(CM_HB_EX_REQ_S *req);

 private:
  uint64 get_locked(const uint64 &field);
  void set_locked(uint64 &field, uint64 v);
  // Stores v only when it is above the stored value: these times and numbers only rise.
  void raise_locked(uint64 &field, uint64 v);
  // Stores v unless it is 0, all ones or the current value, and logs line with the new and old value.
  void set_guarded(uint64 &field, uint64 v, const char *line);

  void *pMsgObj_ = nullptr;
  uint64 sndNo_ = 0;
  uint64 ackNo_ = 0;
  uint64 sessionId_ = 0;
  uint64 version_ = 0;
  uint64 lastHbTime_ = 0;
  uint64 clientHbTimeout_;
  uint64 clientHbFalseTimeout_ = CM_CLIENT_HB_FALSE_TIMEOUT_US;
  uint64 clientHbInterval_;
  uint64 lastSendTime_ = 0;
  uint64 lastMasterHbTime_ = 0;
  uint64 lastRspRole_ = 0;
  uint64 bootstrapSendTime_ = 0;
  u32 lsId_;
  torvo::cm::common::cm_mutex_lock lock_;
};

}  // namespace client
}  // namespace cm
}  // namespace torvo
