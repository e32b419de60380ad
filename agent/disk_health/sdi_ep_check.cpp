/*
 * Turns the endpoint status word into alarms through check_and_alarm_ep_status, which retries a
 * failed send, takes a new reading and, at longer intervals, repeats the last state. What was sent
 * and how it went is kept in g_sdi_ep_alarm, guarded by g_lock. The lock is taken and released
 * separately for each of these steps, because handle_sdi_ep_alarm locks the same non-recursive
 * mutex itself.
 */
#include "disk_health/sdi_ep_check.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "alarm/oru_agent_alarm.h"
#include "core/agent_intake.h"
#include "disk_health/disk_health_parse.h"
#include "rootpath/nrv_root.h"
#include "utility/oru_log.h"

namespace {

constexpr uint32_t kCheckPeriod = 60;
constexpr uint32_t kResendPeriod = 600;
constexpr int kNormalReadings = 3;

std::mutex g_lock;
sdi_ep_alarm_t g_sdi_ep_alarm{};

// Maps a status to an alarm type: non-zero sends type 0 (raise), zero sends type 1 (clear). It
// leaves the state alone, so callers record the outcome themselves.
int send_sdi_ep_alarm(int status) {
  char info[256];
  sdi_ep_alarm_text(static_cast<uint32_t>(status), info, sizeof(info));
  ORU_LOG(ORU_LOG_INFO, "ep alarm additional:%s", info);
  if (send_sdi_alarm(SDI_EP_ALARM_ID, status == 0 ? 1 : 0, info) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send ep alarm fail");
    return 1;
  }
  return 0;
}

// Under g_lock.
void send_sdi_ep_alarm_and_set_status(int status) {
  g_sdi_ep_alarm.alarm_send_flag = send_sdi_ep_alarm(status) == 0 ? 1 : 2;
  g_sdi_ep_alarm.alarm_send_status = status;
}

int read_ep_status(int *status) {
  std::string path = nrv_rooted(SDI_EP_EVENT_FILE);
  FILE *f = fopen(path.c_str(), "re");
  if (f == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s", strerror(errno));
    ORU_LOG(ORU_LOG_ERROR, "Open conf file error, file name = %s", SDI_EP_EVENT_FILE);
    return 1;
  }
  EpStatusRead read = ReadEpStatus(f, status);
  fclose(f);
  if (read == EpStatusRead::kNoLine) {
    ORU_LOG(ORU_LOG_ERROR, "read conf file error, file name = %s", SDI_EP_EVENT_FILE);
    return 1;
  }
  if (read == EpStatusRead::kNotHex) {
    ORU_LOG(ORU_LOG_ERROR, "sscanf_s failed");
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "sdi ep channel status is %d", *status);
  return 0;
}

void handle_sdi_ep_alarm() {
  int status = 0;
  if (read_ep_status(&status) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check ep status fail");
    return;
  }
  // The file is read before the lock is taken, so a slow read does not hold up other users of the
  // state.
  std::lock_guard<std::mutex> lk(g_lock);
  if (status != 0) {
    // One abnormal reading restarts the count: 0, 0, 1, 0, 0, 0 clears at the last reading, not at
    // the fourth.
    g_sdi_ep_alarm.normal_time = 0;
    // Compares with the status last attempted, so a refused send is not repeated here but left to
    // the retry in check_and_alarm_ep_status.
    if (status != g_sdi_ep_alarm.alarm_send_status) {
      send_sdi_ep_alarm_and_set_status(status);
      g_sdi_ep_alarm.alarm_status = status;
    }
    return;
  }
  // The count stops at 3, so a long normal run sends one clear. After sdi_ep_check_init, three
  // normal readings send a clear even if nothing was raised.
  if (g_sdi_ep_alarm.normal_time < kNormalReadings) {
    g_sdi_ep_alarm.normal_time += 1;
    if (g_sdi_ep_alarm.normal_time == kNormalReadings) {
      send_sdi_ep_alarm_and_set_status(0);
      g_sdi_ep_alarm.alarm_status = 0;
    }
  }
}

}  // namespace

void sdi_ep_alarm_text(uint32_t status, char *buf, size_t len) {
  auto f = [status](int bit) { return (status & (1u << bit)) != 0 ? "[YES]" : "NA"; };
  ORU_LOG(ORU_LOG_DEBUG, "format:link_down:;heart_lose:;sync_timeout:;speed_error:;driver_unload");
  // The fifth field is bit 15, not bit 4: 0x8001 gives "[YES];NA;NA;NA;[YES]".
  snprintf(buf, len, "%s;%s;%s;%s;%s", f(0), f(1), f(2), f(3), f(15));
}

void sdi_ep_check_init() {
  std::lock_guard<std::mutex> lk(g_lock);
  g_sdi_ep_alarm = {};
}

sdi_ep_alarm_t TEST_sdi_ep_state() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_sdi_ep_alarm;
}

void check_and_alarm_ep_status(uint32_t count) {
  if (get_agent_server_flag() != AGENT_SERVER_TYPE_SDI) {
    ORU_LOG(ORU_LOG_DEBUG, "server type is not sdi no need check");
    return;
  }
  if (count % kCheckPeriod != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "period no effect,no need check");
    return;
  }
  {
    std::lock_guard<std::mutex> lk(g_lock);
    // The retry comes before the new reading, which may replace alarm_send_status. If it fails,
    // the flag stays 2 for the next check.
    if (g_sdi_ep_alarm.alarm_send_flag == 2) {
      if (send_sdi_ep_alarm(g_sdi_ep_alarm.alarm_send_status) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "send sdi ep alarm fail");
      } else {
        g_sdi_ep_alarm.alarm_send_flag = 1;
      }
    }
  }
  handle_sdi_ep_alarm();
  // Reached only for multiples of kCheckPeriod, so kResendPeriod must stay a multiple of it to
  // keep its interval.
  if (count % kResendPeriod == 0) {
    std::lock_guard<std::mutex> lk(g_lock);
    if (g_sdi_ep_alarm.alarm_send_flag != 0 && send_sdi_ep_alarm(g_sdi_ep_alarm.alarm_send_status) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "sync_sdi_ep_alarm fail");
    }
  }
}
