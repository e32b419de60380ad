// The OM loop's periodic log check.
#include <time.h>

#include "core/nrv_node.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_log_file.h"

namespace nrv_frm {

namespace {
// Each check asks for a flush of both buffers; the first in a minute divisible by 15 also logs the
// nid and asks for the rename flush, which the flag blocks until a check in another minute clears
// it.
bool s_renamed_this_minute = false;  // only the OM loop touches it
}

bool om_log_flush_disk_check_at(int minute_of_hour) {
  const nrv_u32 nid = nrv_node_get_current_nid();
  nrv_om_log_flush_both();
  if (minute_of_hour % 15 != 0) {
    s_renamed_this_minute = false;
    return false;
  }
  if (s_renamed_this_minute) return false;
  s_renamed_this_minute = true;
  NRV_FRM_LOG(NRV_FRM_INFO, "current nid is %u", nid);
  nrv_om_log_flush_and_rename();
  return true;
}

void om_log_flush_disk_check(void *) {
  const time_t now = time(nullptr);
  struct tm local;
  // Without a local time the quarter hour is unknown, so only the flush is requested.
  if (localtime_r(&now, &local) == nullptr) {
    nrv_om_log_flush_both();
    return;
  }
  om_log_flush_disk_check_at(local.tm_min);
}

}  // namespace nrv_frm
