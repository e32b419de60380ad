// The disk change reports to the management service and the changed-disk list that debounces them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>
#include <list>
#include <mutex>
#include <string>

#include "core/agent_manage_link.h"
#include "disk/zk_slot_file.h"
#include "disk_monitor.h"
#include "presence.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

// One entry for each serial that was reported successfully: how often it was sent and how long the
// entry has existed.
struct change_disk_info {
  char disk_sn[DISK_SN_LEN];
  int send_count;
  int avoid_shake_time;  // minutes
};

// The functions below take the lock before they touch the list. It is not recursive, so none of
// them may be called by code that already holds it.
struct change_disk_list {
  std::mutex lock;
  std::list<change_disk_info> disk_list;  // insertion order
};

change_disk_list g_change_disk_list;

// A record's ESN as text: the field may fill all 64 bytes without a terminator.
std::string esn_text(const char *sn) { return std::string(sn, strnlen(sn, DISK_SN_LEN)); }

// Sends one report body of the given type; the manager's answer body, if any, is logged on failure.
int send_change(uint32_t type, void *body, uint32_t length, const char *disk_sn) {
  ORU_LOG(ORU_LOG_INFO, "disk_change_to_manage start");
  norvane_agent_req_hdr req{};
  req.type = static_cast<int32_t>(type);
  req.length = length;
  req.version = 0;
  // The request points at the caller's record and does not copy it, so the record must stay in
  // place until the send returns.
  req.value = static_cast<uint8_t *>(body);
  norvane_agent_rsp_hdr rsp{};
  // A failed link gives 1; otherwise the result is the manager's own status, where 0 means
  // success.
  if (send_req_to_manage(&req, &rsp) != 0) {
    free(rsp.value);
    return 1;
  }
  int status = static_cast<int>(rsp.status);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "disk change failed.disk_sn=%s,type=%d", esn_text(disk_sn).c_str(), status);
    if (rsp.value != nullptr && rsp.length > 0) {
      ORU_LOG(ORU_LOG_ERROR, "disk change failed.return info=%s", reinterpret_cast<const char *>(rsp.value));
    }
  } else {
    ORU_LOG(ORU_LOG_INFO, "disk change to manage handle successful");
  }
  // The answer body belongs to this function and is released on both ways out; free accepts null
  // when there was none.
  free(rsp.value);
  return status;
}

// 1 when the record is the ZooKeeper disk's (by cached slot or by the ZooKeeper process's ESN) or, for
// an added disk, when it has been reported enough.
bool disk_monitor_is_need_report(const agent_hdd_disk_info &d, int operate) {
  // False holds the report back and true lets it go out.
  std::string sn = esn_text(d.disk_sn);
  if (static_cast<int>(d.slot_no) == get_zk_slot()) {
    ORU_LOG(ORU_LOG_INFO, "zk %d slot,no need report to uvi,esn=%s", d.slot_no, sn.c_str());
    return false;
  }
  char zk_esn[DISK_SN_LEN + 1] = {0};
  // Catches the ZooKeeper disk by serial when its slot differs from the cached one. If the serial
  // cannot be read, the disk is treated as an ordinary one.
  if (process_monitor_get_zk_disk_esn(zk_esn, sizeof(zk_esn)) == 0 && sn == zk_esn) {
    ORU_LOG(ORU_LOG_INFO, "zk disk no need report to uvi,esn=%s,slot=%d", sn.c_str(), d.slot_no);
    return false;
  }
  // Only additions are limited by the send count; other operations on a disk are not held back by
  // it.
  if (operate == DISK_CHANGE_OP_ADD && check_shake_time(sn.c_str()) == 1) {
    ORU_LOG(ORU_LOG_INFO, "check shake time fail");
    return false;
  }
  return true;
}

}  // namespace

// Answers 1 when the disk should not be reported again, which includes a null serial, and 0 when
// it may be. A serial without an entry gets 0, so a first report passes.
int check_shake_time(const char *disk_sn) {
  if (disk_sn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param error");
    return 1;
  }
  std::lock_guard<std::mutex> lock(g_change_disk_list.lock);
  for (const change_disk_info &node : g_change_disk_list.disk_list) {
    if (strncmp(node.disk_sn, disk_sn, DISK_SN_LEN) == 0) return node.send_count >= DISK_CHANGE_SEND_LIMIT ? 1 : 0;
  }
  return 0;
}

void add_disk_info_to_list(const char *disk_sn) {
  if (disk_sn == nullptr) return;
  std::lock_guard<std::mutex> lock(g_change_disk_list.lock);
  for (change_disk_info &node : g_change_disk_list.disk_list) {
    if (strncmp(node.disk_sn, disk_sn, DISK_SN_LEN) == 0) {
      // Only the count grows; the age is left as it is, so the life of an entry runs from its
      // first report and repeated reports do not prolong it.
      node.send_count += 1;
      return;
    }
  }
  change_disk_info node{};
  snprintf(node.disk_sn, sizeof(node.disk_sn), "%s", disk_sn);
  node.send_count = 1;
  node.avoid_shake_time = 0;
  g_change_disk_list.disk_list.push_back(node);
}

// Called on each tick of the auto-in timer. Once an entry is removed its count is gone, and the
// disk can be reported again.
void check_chang_disk_status() {
  std::lock_guard<std::mutex> lock(g_change_disk_list.lock);
  int removed = 0;
  for (auto it = g_change_disk_list.disk_list.begin(); it != g_change_disk_list.disk_list.end();) {
    it->avoid_shake_time += DISK_CHANGE_AGE_STEP;
    // At most DISK_CHANGE_REMOVE_MAX entries go in one call. The rest still grow older and remain
    // past the limit, so a later call removes them; being in insertion order, the oldest go first.
    if (it->avoid_shake_time >= DISK_CHANGE_ENTRY_LIFE && removed < DISK_CHANGE_REMOVE_MAX) {
      ORU_LOG(ORU_LOG_INFO, "disk %s will be delete, shaketime: %d", it->disk_sn, it->avoid_shake_time);
      // erase returns the following element, which is why only the other branch advances the
      // iterator.
      it = g_change_disk_list.disk_list.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
}

// A report that is held back returns 0, the same as a successful one, so the caller cannot tell
// them apart. A failed send returns its error and is not counted, so failures do not use up the
// limit.
int disk_change_handle(disk_change_req *req, int operate) {
  if (req == nullptr) return DA_ERR_PARA;
  const agent_hdd_disk_info &d = req->disk_info;
  std::string sn = esn_text(d.disk_sn);
  ORU_LOG(ORU_LOG_INFO,
          "disk :disk_slot_no=%d,disk_type=%s,disk_size=%d,disk_serial=%s,disk_expander_id=%d,storage_ip=%s,"
          "disk_size=%llu,sector_size=%u,logic_sector_size=%u.",
          d.slot_no, d.disk_type, d.disk_capacity, sn.c_str(), d.expander_id, d.osd_storage_ip,
          static_cast<unsigned long long>(d.disk_size), d.sector_size, d.logic_sector_size);
  if (!disk_monitor_is_need_report(d, operate)) {
    ORU_LOG(ORU_LOG_INFO, "no need report disk change");
    return 0;
  }
  // The list lock is not held during the send, so a slow manager does not block the timer that
  // ages the entries.
  int ret = disk_change_to_manage(req);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "handle disk_change_to_manage failed.");
    return ret;
  }
  if (operate == DISK_CHANGE_OP_ADD) add_disk_info_to_list(sn.c_str());
  return 0;
}

// Differs from disk_change_handle in two ways: a report held back by the count returns DA_ERR_PARA
// and not 0, and there is no test for the ZooKeeper disk.
int nvme_dev_change_handle(nvme_dev_change_req *req) {
  if (req == nullptr) return DA_ERR_PARA;
  std::string new_sn = esn_text(req->nvme_info.new_nvme_dev.disk_sn);
  if (check_shake_time(new_sn.c_str()) == 1) {
    ORU_LOG(ORU_LOG_INFO, "check shake time fail, esn: %s", new_sn.c_str());
    return DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "change_nvme_dev_info:new_nvme_esn[%s], phy_slot[%d], old_nvme_esn[%s]", new_sn.c_str(),
          req->nvme_info.new_nvme_dev.slot_no, esn_text(req->nvme_info.old_nvme_dev.disk_sn).c_str());
  int ret = nvme_change_to_manage(req);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "handle nvme_change_to_manage failed.");
    return ret;
  }
  // The new device's serial is the one counted, matching the one checked above; the old serial
  // takes no part in the limit.
  add_disk_info_to_list(new_sn.c_str());
  return 0;
}

// Only the disk_info part of the request is sent, and its serial serves for the failure log.
int disk_change_to_manage(disk_change_req *req) {
  if (req == nullptr) return 1;
  return send_change(DISK_CHANGE_TYPE_HDD, &req->disk_info, sizeof(req->disk_info), req->disk_info.disk_sn);
}

int nvme_change_to_manage(nvme_dev_change_req *req) {
  if (req == nullptr) return 1;
  return send_change(DISK_CHANGE_TYPE_NVME, &req->nvme_info, sizeof(req->nvme_info),
                     req->nvme_info.new_nvme_dev.disk_sn);
}

void TEST_disk_change_list_reset() {
  std::lock_guard<std::mutex> lock(g_change_disk_list.lock);
  g_change_disk_list.disk_list.clear();
}

// Reports -1 for both values when the serial has no entry, which a real entry cannot show because
// its count starts at 1.
void TEST_disk_change_entry(const char *disk_sn, int *send_count, int *age) {
  *send_count = -1;
  *age = -1;
  std::lock_guard<std::mutex> lock(g_change_disk_list.lock);
  for (const change_disk_info &node : g_change_disk_list.disk_list) {
    if (strncmp(node.disk_sn, disk_sn, DISK_SN_LEN) == 0) {
      *send_count = node.send_count;
      *age = node.avoid_shake_time;
      return;
    }
  }
}

int TEST_disk_change_list_size() {
  std::lock_guard<std::mutex> lock(g_change_disk_list.lock);
  return static_cast<int>(g_change_disk_list.disk_list.size());
}
