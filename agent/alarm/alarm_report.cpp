// The alarm report to the management service: the alarm record as it lies in memory, sent over the
// agent's outbound link.
#include <cstdlib>

#include "alarm/oru_agent_alarm.h"
#include "utility/nrv_req.h"
#include "utility/oru_log.h"

namespace {
// Wraps an alarm record in a request header, hands it to the registered sender and turns the reply
// into one result. Without a registered sender every report fails with 1.
oru_alarm_manage_sender g_sender = nullptr;
}  // namespace

void oru_alarm_set_manage_sender(oru_alarm_manage_sender sender) { g_sender = sender; }

int ReportAlarmInfoToUvi(oru_alarm_t *alarm) {
  if (alarm == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input alarm info is null or length is zero.");
    return 1;
  }
  norvane_agent_req_hdr req{};
  req.type = ORU_ALARM_REPORT_TYPE;
  req.length = sizeof(oru_alarm_t);
  req.version = 0;
  // The request points at the caller's record without a copy, so the record must stay valid until
  // the sender is done with it.
  req.value = reinterpret_cast<uint8_t *>(alarm);
  norvane_agent_rsp_hdr rsp{};
  int ret = g_sender != nullptr ? g_sender(&req, &rsp) : 1;
  // The reply's value is released on success and failure alike; it must be null or come from
  // malloc.
  std::free(rsp.value);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send request(type 0x%x) to manage fail(result %d, status %d).",
            static_cast<unsigned>(ORU_ALARM_REPORT_TYPE), ret, rsp.status);
    return ret;
  }
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send request(type 0x%x) to manage fail(result %d, status %d).",
            static_cast<unsigned>(ORU_ALARM_REPORT_TYPE), ret, rsp.status);
    return rsp.status;
  }
  return 0;
}
