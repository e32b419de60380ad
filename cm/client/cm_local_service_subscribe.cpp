// A local service's subscriptions: the expiry check the partition-view thread runs every 500 ms.
#include "cm_client_subscriber.h"
#include "cm_local_service.h"
#include "common/cm_log.h"
#include "tvax_time.h"

namespace torvo {
namespace cm {
namespace client {

namespace {
constexpr uint64 kExpiryCheckWarnMs = 50;
}  // namespace

void local_service::check_sub_topic_expired() {
  if (is_hb_fsm_state_valid() != 1) return;
  const uint64 start_ms = cm_get_cur_time() / 1000;
  const uint64 session = get_session_id();
  const uint64 master_version = get_master_version();
  if (common_suber_ != nullptr) common_suber_->check_expired_topic(master_version, session);
  if (mdgroup_suber_ != nullptr) mdgroup_suber_->check_expired_topic(master_version, session);
  const uint64 cost_ms = cm_get_cur_time() / 1000 - start_ms;
  if (cost_ms > kExpiryCheckWarnMs) {
    CM_LOG(CM_LOG_WARN, "CMC: check subscribe topic expired cost too much time %u.", static_cast<u32>(cost_ms));
  }
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
