// Ready-made senders of the alarms the agent raises about its node: partition inode usage, space and
// status, the SDI card, and the partition read-only alarm (reported to the management service).
#include <time.h>

#include <cstring>

#include "alarm/oru_agent_alarm.h"
#include "config/oru_sys_val.h"
#include "config/agent_ip.h"
#include "safemem/safemem.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"

namespace {

// Builds alarm records about the node and sends them either through oru_send_alarm or to the
// management service. Each public sender checks its arguments, picks a constant row that fixes
// cause, texts, loop-back rule and route, and passes it to send_node_alarm, directly or by way of
// send_disk_alarm. That function fills the record: node address and time come from the agent's
// settings and the clock, the rest from the row and the caller. A text that doesn't fit its field
// stops the alarm unsent.
enum class Route { kLibrary, kManager };

struct NodeAlarmRow {
  int cause;
  const char *moc;
  const char *resource;
  bool location_with_detail;  // "<node address>;<detail>", else the node address alone
  bool loop_back_test;
  Route route;
};

// The one row without the loop-back test: an inode alarm goes on to the sender even while the node
// address is the loop-back address.
constexpr NodeAlarmRow kInode = {ORU_ALARM_CAUSE_PARTITION_INODE, "Disk", "KL_AGENT", true, false, Route::kLibrary};
constexpr NodeAlarmRow kSpace = {ORU_ALARM_CAUSE_PARTITION_SPACE, "Disk", "KL_AGENT", true, true, Route::kLibrary};
constexpr NodeAlarmRow kStatus = {ORU_ALARM_CAUSE_PARTITION_STATUS, "Disk", "KL_AGENT", true, true, Route::kLibrary};
constexpr NodeAlarmRow kReadOnly = {ORU_ALARM_CAUSE_PARTITION_READ_ONLY, "Disk", "KL_AGENT", true, true,
                                    Route::kManager};
// The location is the node address alone here, which is why send_sdi_alarm can pass a null detail.
constexpr NodeAlarmRow kSdi = {ORU_ALARM_CAUSE_SDI, "SDI", "SDI", false, true, Route::kLibrary};

const char *loop_back_text() {
  // Any family other than IP_FAMILY_IPV6 selects index 0.
  int family = g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6 ? 1 : 0;
  return g_inet_family[family].loop_ip;
}

// Copies a text into a field; false (logged) when it does not fit.
bool copy_text(char *dst, size_t size, const char *src) {
  // src must be terminated and shorter than the field: with a size of 8, seven characters fit and
  // eight are refused.
  errno_t rc = strncpy_s(dst, size, src, std::strlen(src));
  if (rc != 0) {
    ORU_LOG(ORU_LOG_ERROR, "copy string failed %d, src: [%s]", rc, src);
    return false;
  }
  return true;
}

// Fills and sends one node alarm; `inner_err` is the sender's result for a record that can't be filled.
int send_node_alarm(const NodeAlarmRow &row, nrv_s64 id, int category, const char *detail, const char *info,
                    int inner_err) {
  const char *node_ip = g_agent_sys_val.node_manager_ip;
  oru_peer_try();
  // The whole texts are compared, and on a match the alarm is dropped with 1 before anything is
  // filled.
  if (row.loop_back_test && std::strcmp(node_ip, loop_back_text()) == 0) {
    if (row.cause == ORU_ALARM_CAUSE_SDI) {
      ORU_LOG(oru_peer_failed(kNoManagerPeer, ORU_LOG_ERROR), "node manager ip is %s, so don't alarm, alarm id is %lld", node_ip,
              static_cast<long long>(id));
    } else {
      ORU_LOG(oru_peer_failed(kNoManagerPeer, ORU_LOG_ERROR), "node manager ip is %s, so don't alarm, alarm id is %llu", node_ip,
              static_cast<unsigned long long>(id));
    }
    return 1;
  }
  if (row.loop_back_test && oru_peer_reached(kNoManagerPeer)) {
    ORU_LOG(ORU_LOG_INFO, "node manager ip is %s, alarms are sent again", node_ip);
  }
  oru_alarm_t alarm;
  // ReportAlarmInfoToUvi passes the record on as raw memory, so clearing it whole keeps stray
  // stack bytes in unused parts of the fields from going out.
  std::memset(&alarm, 0, sizeof alarm);
  alarm.internal_id = id;
  alarm.alarm_type = category;
  alarm.alarm_level = ORU_ALARM_LEVEL_NODE;
  alarm.alarm_cause = row.cause;
  alarm.dt_time = static_cast<nrv_s32>(time(nullptr));
  if (row.location_with_detail) {
    int n = snprintf_s(alarm.sv_location_info, sizeof alarm.sv_location_info, sizeof alarm.sv_location_info - 1,
                       "%s;%s", node_ip, detail);
    if (n < 0) {
      ORU_LOG(ORU_LOG_ERROR, "generate location info failed %d", n);
      return inner_err;
    }
  } else if (!copy_text(alarm.sv_location_info, sizeof alarm.sv_location_info, node_ip)) {
    return inner_err;
  }
  if (!copy_text(alarm.sv_moc, sizeof alarm.sv_moc, row.moc) ||
      !copy_text(alarm.sv_resourceID, sizeof alarm.sv_resourceID, row.resource) ||
      !copy_text(alarm.sv_additional_info, sizeof alarm.sv_additional_info, info)) {
    return inner_err;
  }
  // The error code of either route goes to the log only; callers see 1.
  int ret = row.route == Route::kManager ? ReportAlarmInfoToUvi(&alarm) : oru_send_alarm(&alarm);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send alarm failed %d", ret);
    return 1;
  }
  return 0;
}

bool category_valid(int category) {
  return category == ORU_ALARM_TYPE_RAISE || category == ORU_ALARM_TYPE_RESUME;
}

// The disk monitors' senders share their checks and results.
int send_disk_alarm(const NodeAlarmRow &row, const char *detail, const char *info, int category, nrv_u64 id) {
  if (detail == nullptr || info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid input argument");
    return DA_ERR_PARA;
  }
  if (!category_valid(category)) {
    ORU_LOG(ORU_LOG_ERROR, "disk firmware version alarm parameter(category) error, category=%d", category);
    return DA_ERR_PARA;
  }
  return send_node_alarm(row, static_cast<nrv_s64>(id), category, detail, info, DA_ERR_INNER_ERROR);
}

}  // namespace

int send_partition_inode_alarm(const char *path, const char *info, int category, nrv_u64 alarm_id) {
  return send_disk_alarm(kInode, path, info, category, alarm_id);
}

int send_partition_space_alarm(const char *info, int category, nrv_u64 alarm_id) {
  // The same text serves as detail and as additional info, so it has to fit the additional field
  // whole and also the location field behind the address and a semicolon.
  return send_disk_alarm(kSpace, info, info, category, alarm_id);
}

int send_partition_status_alarm(const char *info, int category, nrv_u64 alarm_id) {
  return send_disk_alarm(kStatus, info, info, category, alarm_id);
}

int send_sdi_alarm(nrv_s64 alarm_id, int category, const char *info) {
  if (info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid input argument");
    return DA_ERR_PARA;
  }
  if (!category_valid(category)) {
    ORU_LOG(ORU_LOG_ERROR, "disk firmware version alarm parameter(category) error, category=%d", category);
    return DA_ERR_PARA;
  }
  return send_node_alarm(kSdi, alarm_id, category, nullptr, info, DA_ERR_INNER_ERROR);
}

int SendAlarmToUvi(const char *info, int category, nrv_u64 alarm_id) {
  if (info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid input argument");
    return 1;
  }
  if (!category_valid(category)) {
    ORU_LOG(ORU_LOG_ERROR, "partition read only alarm parameter(category) error, category=%d", category);
    return 1;
  }
  // This sender reports 1 for every failure, so 1 is passed as the result for a record that can't
  // be filled, where the other senders pass DA_ERR_INNER_ERROR.
  return send_node_alarm(kReadOnly, static_cast<nrv_s64>(alarm_id), category, info, info, 1);
}
