// The newest heartbeat of a local service that each CM server answered with a broadcast answer since
// the last master answer. While a master is replaced, the answers of more than half of the servers
// stand in for the master's, less the time a master change may take, so the session is kept.
#pragma once

#include "common/cm_types.h"
#include "cpp/cm_lock.h"
#include "cpp/cm_allocator.h"

namespace torvo {
namespace cm {
namespace client {

struct cmServerHbInfo {
  u32 lsid;
  uint64 lastRecvTime;  // us
};

class cm_broadcast_hb_info {
 public:
  cm_broadcast_hb_info() = default;
  cm_broadcast_hb_info(const cm_broadcast_hb_info &) = delete;
  cm_broadcast_hb_info &operator=(const cm_broadcast_hb_info &) = delete;

  void ClearBroadCastInstance();
  // A server's entry keeps the newest send time it answered.
  void UpdateBroadHbInClientInstance(uint64 sendTime, u32 serverLsid);
  // The validNum-th oldest of the servers' times less CM_CHANGE_MASTER_TIME_US_ (0 at the least);
  // all ones with fewer entries. Sorts the entries by time.
  uint64 GetLastBroadCastTime(u32 validNum);
  u32 GetHbArraySize();

  static constexpr uint64 CM_CHANGE_MASTER_TIME_US_ = 3500000;

 private:
  torvo::vector<cmServerHbInfo> serverHbArray_;
  torvo::cm::common::cm_spin_lock lock_;
};

}  // namespace client
}  // namespace cm
}  // namespace torvo
