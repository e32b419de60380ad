#include "disk/nvdimm.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "config/oru_dfx.h"
#include "disk/dido_media.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

std::atomic<unsigned> g_nvdimm_wait_count{0};

namespace {

std::mutex g_nvdimm_limits_mutex;
NvdimmLimits g_nvdimm_limits;

NvdimmLimits NvdimmLimitsNow() {
  std::lock_guard<std::mutex> lock(g_nvdimm_limits_mutex);
  return g_nvdimm_limits;
}

enum class Judged { kSwitchUnreadable, kSwitchOff, kQueryFailed, kHealth };

// Reads the pool's switch and, when on, the NVDIMM's health.
Judged Judge(uint16_t poolId, uint32_t *health) {
  uint8_t on = 1;
  if (get_val_nvdimm_switch(&on, poolId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get nvdimm switch val failed!");
    return Judged::kSwitchUnreadable;
  }
  if (on == 0) return Judged::kSwitchOff;
  nvdimm_alarm_info_t info{};
  if (agent_ioctl_nvdimm_info(&info) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent check nvdimm info failed!");
    return Judged::kQueryFailed;
  }
  *health = info.health;
  return Judged::kHealth;
}

// What one check answers: switch off and a healthy NVDIMM always give 0.
struct CheckRow {
  int unavailable;  // switch unreadable or query failed
  int not_ready;    // health NVDIMM_HEALTH_NOT_READY
  int fault;        // any other non-zero health
  const char *alarm_log;  // its one %d takes the health
};

int Check(uint16_t poolId, const CheckRow &row) {
  uint32_t health = 0;
  switch (Judge(poolId, &health)) {
    case Judged::kSwitchOff:
      return 0;
    case Judged::kSwitchUnreadable:
    case Judged::kQueryFailed:
      return row.unavailable;
    case Judged::kHealth:
      break;
  }
  int ret = health == 0 ? 0 : health == NVDIMM_HEALTH_NOT_READY ? row.not_ready : row.fault;
  if (ret != 0) {
    char text[64];
    snprintf(text, sizeof text, row.alarm_log, static_cast<int>(health));
    ORU_LOG(ORU_LOG_ERROR, "%s", text);
  }
  return ret;
}

}  // namespace

void TEST_nvdimm_set_limits(const NvdimmLimits &limits) {
  std::lock_guard<std::mutex> lock(g_nvdimm_limits_mutex);
  g_nvdimm_limits = limits;
}

int agent_nvdimm_query_dev(dido_media_intf_t *nvdimm_info) {
  if (nvdimm_info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input param is null");
    return 1;
  }
  auto scan = std::unique_ptr<dido_media_intf_req_t>(new (std::nothrow) dido_media_intf_req_t());
  if (!scan) {
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", ENOMEM, strerror(ENOMEM));
    ORU_LOG(ORU_LOG_ERROR, "malloc media_info failed");
    return 1;
  }
  int ret = ioctl_scan_media_new(scan.get());
  if (ret != DIDO_OK) {
    ORU_LOG(ORU_LOG_ERROR, "scan media fail(%d)", ret);
    return ret;
  }
  for (const dido_media_intf_t &m : scan->p_media_info) {
    if (m.type == DIDO_MEDIA_TYPE_UNKNOWN) continue;
    ORU_LOG(ORU_LOG_DEBUG, "dev name=%.64s,esn=%.64s,model=%.32s,phy_slot=%u,capacity=%llu", m.name, m.esn, m.model,
            m.phy_slot, static_cast<unsigned long long>(m.capacity));
    if (m.type == DIDO_MEDIA_TYPE_NVDIMM) {
      *nvdimm_info = m;
      return 0;
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "can'n found nvdimm");
  return 1;
}

int agent_ioctl_nvdimm_info(nvdimm_alarm_info_t *nvdimm) {
  if (nvdimm == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parameter dimms cannot be NULL");
    return 1;
  }
  memset(nvdimm, 0, sizeof *nvdimm);
  dido_media_intf_t m{};
  int ret = agent_nvdimm_query_dev(&m);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "query nvdimm fail");
    return ret;
  }
  nvdimm->health = m.hw_status;
  return 0;
}

int agent_check_nvdimm_invalid_unfill_alarm(uint16_t poolId) {
  return Check(poolId, {1, DA_ERR_NVDIMM_NOT_READY, 0, "check nvdimm status alarm! health =%d "});
}

int agent_check_nvdimm_not_invalid_unfill_alarms(uint16_t poolId) {
  return Check(poolId, {DA_ERR_NVDIMM_CHK_FAIL, 0, DA_ERR_NVDIMM_ALARM, "check nvdimm status alarm! health=%d"});
}

int agent_check_nvdimm_all_alarms(uint16_t poolId) {
  return Check(poolId,
               {DA_ERR_NVDIMM_CHK_FAIL, DA_ERR_NVDIMM_ALARM, DA_ERR_NVDIMM_ALARM, "check nvdimm status alarm! health =%d"});
}

int agent_start_osd_check_nvdimm(uint16_t poolId) {
  int ret = agent_check_nvdimm_invalid_unfill_alarm(poolId);
  if (ret == 0) return 0;
  ORU_LOG(ORU_LOG_DEBUG, "agent nvdimm retval=%d", ret);
  if (ret == 1) return 1;
  const NvdimmLimits limits = NvdimmLimitsNow();
  while (ret == DA_ERR_NVDIMM_NOT_READY) {
    unsigned count = ++g_nvdimm_wait_count;
    if (count > limits.max_retries) {
      // Whichever wait passes the limit resets the shared count.
      g_nvdimm_wait_count = 0;
      return DA_ERR_NVDIMM_NOT_READY;
    }
    ORU_LOG(ORU_LOG_ERROR, "nvdimm detect not ready, retry count=%u", count);
    if (limits.sleep_s != nullptr) {
      limits.sleep_s(limits.wait_s);
    } else {
      sleep(limits.wait_s);
    }
    ret = agent_check_nvdimm_invalid_unfill_alarm(poolId);
  }
  return 0;
}
