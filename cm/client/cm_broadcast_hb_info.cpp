// The broadcast heartbeat record of a local service.
#include "cm_broadcast_hb_info.h"

#include <algorithm>
#include <new>

namespace torvo {
namespace cm {
namespace client {

using torvo::cm::common::cm_spinlock_guard;

namespace {

bool CompareLastBroadHbTime(const cmServerHbInfo &a, const cmServerHbInfo &b) {
  return a.lastRecvTime < b.lastRecvTime;
}

}  // namespace

void cm_broadcast_hb_info::ClearBroadCastInstance() {
  cm_spinlock_guard guard(lock_);
  serverHbArray_.clear();
}

void cm_broadcast_hb_info::UpdateBroadHbInClientInstance(uint64 sendTime, u32 serverLsid) {
  cm_spinlock_guard guard(lock_);
  for (cmServerHbInfo &e : serverHbArray_) {
    if (e.lsid == serverLsid) {
      e.lastRecvTime = std::max(e.lastRecvTime, sendTime);
      return;
    }
  }
  try {
    serverHbArray_.push_back({serverLsid, sendTime});
  } catch (const std::bad_alloc &) {
    // Without the entry this server's answers do not count: the master's lease rules alone.
  }
}

uint64 cm_broadcast_hb_info::GetLastBroadCastTime(u32 validNum) {
  cm_spinlock_guard guard(lock_);
  if (validNum == 0 || serverHbArray_.size() < validNum) return UINT64_MAX;
  std::sort(serverHbArray_.begin(), serverHbArray_.end(), CompareLastBroadHbTime);
  const uint64 t = serverHbArray_[validNum - 1].lastRecvTime;
  return t > CM_CHANGE_MASTER_TIME_US_ ? t - CM_CHANGE_MASTER_TIME_US_ : 0;
}

u32 cm_broadcast_hb_info::GetHbArraySize() {
  cm_spinlock_guard guard(lock_);
  return static_cast<u32>(serverHbArray_.size());
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
