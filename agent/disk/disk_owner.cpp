/*
 * Works out which front-panel slots or SAS expanders this node should hold and sends the claim to
 * the board driver. At start-up, add_expander_service turns the node's fault status into slots
 * through a table on the 38240 failover board, and on other boards claims the expander ids a
 * script reports. The periodic thread and the tool command share another path,
 * SetDiskOwnerAsDefault, which claims the node's own slots that show no HDD. Slot claims end in
 * FrontPanelSlothandle and expander claims in expander_handle. The thread handle and stop flag are
 * the state kept between calls here, along with a hook that other code sets; board type and node
 * id must be known before any of these paths runs.
 */
#include "disk/disk_owner.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "config/oru_conf_var.h"
#include "config/oru_sys_val.h"
#include "disk/board_identity.h"
#include "disk/disk_dev.h"
#include "disk/disk_lists.h"
#include "handlers/agent_manage_relay.h"
#include "monitor/agent_watchdog.h"
#include "utility/agent_thread_slots.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

// Read without a lock by add_expander_service, so it has to be registered before that service runs
// to have an effect.
bool (*g_is_fault_handle_finished)() = nullptr;

namespace {

constexpr int kExpanderScriptTimeoutS = 600;
// The heartbeat is set once per pass, so one disk check plus one waiting period has to fit within
// this watchdog limit.
constexpr unsigned kOwnerThreadTimeout = 1800;
// Stands in for a configured period of zero or less, with which the wait would return at once and
// the thread would scan the disks without pause.
constexpr int kDefaultPeriodS = 60;
constexpr int32_t kFaultStatusReqType = 1318;
constexpr int32_t kFaultStatusPending = 500001;

using SlotListFn = int (*)(glesk_disk_ops_info *);

// One table row: a node in the given fault status gets the slots that the function appends. Every
// matching row is run, so a pair of node and status must appear once; a second row would append
// its slots again.
struct OBTAINS_DISK_SLOT_DRIVER {
  BSP_CTRL_BOARD_SLOT_E control_id;
  int server_type;  // node fault status
  SlotListFn disk_fun_ptr;
};

// Statuses 2 and 4 (taken over by the peer) have no row: the node owns no slot then.
constexpr OBTAINS_DISK_SLOT_DRIVER kSlotDrivers[] = {
    {BSP_CTRL_BOARD_A_SLOT_ID, TAVIRN_CTRL_NORMAL, GetEvenNumberDisk},
    {BSP_CTRL_BOARD_B_SLOT_ID, TAVIRN_CTRL_NORMAL, GetOddNumberDisk},
    {BSP_CTRL_BOARD_A_SLOT_ID, TAVIRN_CTRL_TAKE_OVER, GetAllNumberDisk},
    {BSP_CTRL_BOARD_B_SLOT_ID, TAVIRN_CTRL_TAKE_OVER, GetAllNumberDisk},
    {BSP_CTRL_BOARD_A_SLOT_ID, TAVIRN_CTRL_TAKE_OVER_ING, GetAllNumberDisk},
    {BSP_CTRL_BOARD_B_SLOT_ID, TAVIRN_CTRL_TAKE_OVER_ING, GetAllNumberDisk},
    {BSP_CTRL_BOARD_A_SLOT_ID, TAVIRN_CTRL_TAKEN_OVER_RECOVER_ING, GetEvenNumberDisk},
    {BSP_CTRL_BOARD_B_SLOT_ID, TAVIRN_CTRL_TAKEN_OVER_RECOVER_ING, GetOddNumberDisk},
    {BSP_CTRL_BOARD_A_SLOT_ID, TAVIRN_CTRL_TAKE_OVER_RECOVER_ING, GetEvenNumberDisk},
    {BSP_CTRL_BOARD_B_SLOT_ID, TAVIRN_CTRL_TAKE_OVER_RECOVER_ING, GetOddNumberDisk},
};

// The disk-owner thread's stop signal (the agent never raises it; tests do).
std::mutex g_owner_mutex;
// Never destroyed: a thread may still wait on it while the process exits.
std::condition_variable &g_owner_cv = *new std::condition_variable;
// Guarded by g_owner_mutex. It stays true after a stop, until the next start clears it.
bool g_owner_stop = false;
// Never destroyed either: exit() destroying a joinable thread calls std::terminate.
std::thread &g_owner_thread = *new std::thread;

}  // namespace

// Appends to what the record already holds, so a caller that wants a fresh list passes a zeroed
// record. Begin 1 yields 1, 3, ... 19, ten slots; a begin of 20 or more adds nothing and still
// returns 0.
int GetDiskNumberWithIndex(glesk_disk_ops_info *diskInfo, unsigned begin_index) {
  if (diskInfo == nullptr) return 1;
  unsigned count = diskInfo->valid_slot_cnt;
  for (unsigned slot = begin_index; slot < DISK_OWNER_SLOT_LIMIT; slot += 2) {
    // Checked before the store, so slot_id is not written past its end. The count is stored after
    // the loop: a record with 115 entries takes five more, fails on the sixth, and still reports
    // 115.
    if (count >= DAMCTL_MAX_SLOT) {
      ORU_LOG(ORU_LOG_ERROR, "disk num is more than max(%u, %d)", count, DAMCTL_MAX_SLOT);
      return 1;
    }
    diskInfo->slot_id[count++] = slot;
  }
  diskInfo->valid_slot_cnt = count;
  return 0;
}

int GetEvenNumberDisk(glesk_disk_ops_info *info) { return GetDiskNumberWithIndex(info, 0); }
int GetOddNumberDisk(glesk_disk_ops_info *info) { return GetDiskNumberWithIndex(info, 1); }
// The even slots come first, giving 0, 2, ... 18, 1, 3, ... 19. If the even half fails, the odd
// half is not tried.
int GetAllNumberDisk(glesk_disk_ops_info *info) {
  return GetEvenNumberDisk(info) != 0 ? 1 : GetOddNumberDisk(info);
}
// The cast to unsigned before the remainder keeps the start at 0 or 1 for any node id; a signed
// remainder could be negative.
int GetOwnerDisk(glesk_disk_ops_info *info) {
  return GetDiskNumberWithIndex(info, static_cast<unsigned>(GetLocalServerNodeId()) % 2u);
}

// Has no result of its own: a status without a row and a failed list function both show up as a
// count the caller must check. The record has to come in zeroed, because the table's functions
// append to it.
void GetOwnerDiskInfoForGlesk(int serverType, glesk_disk_ops_info *expInfo) {
  for (const OBTAINS_DISK_SLOT_DRIVER &row : kSlotDrivers) {
    if (row.control_id != GetLocalServerNodeId() || row.server_type != serverType) continue;
    if (row.disk_fun_ptr(expInfo) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get own disk error, controll_id:%u, server_type=%u",
              static_cast<unsigned>(row.control_id), static_cast<unsigned>(serverType));
    }
  }
}

// Sets the operation code itself, so the caller fills in nothing but the slots and their count.
int FrontPanelSlothandle(int type, glesk_disk_ops_info *diskInfo) {
  if (diskInfo == nullptr) return 1;
  diskInfo->ops = static_cast<uint32_t>(type);
  DiskDevice dev(DISK_DEV_DAMCTL, O_RDONLY);
  if (!dev.ok()) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]open device %s fail, fd:%d.", "/dev/damctl", dev.fd());
    return 1;
  }
  int rc = dev.Request(DAMCTL_IOCTL_DISK_OPS, diskInfo);
  if (rc < 0) ORU_LOG(ORU_LOG_ERROR, "[fault_handle]expnode ops failed, ioctl error:%d.", rc);
  return 0;
}

// Checks the count before copying, because the ids go into an array of fixed size. A null list is
// accepted with count 0 and sends a record without ids.
int expander_handle(int type, const unsigned int *expnode_id, int count) {
  if (count < 0 || count > DAMCTL_MAX_EXPNODE || (count > 0 && expnode_id == nullptr)) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]Input para count(%d) is invalid.", count);
    return 1;
  }
  // Zeroed so that the unused id places reach the driver as 0 and not as stack contents.
  expnode_ops_info info{};
  info.ops = static_cast<uint32_t>(type);
  for (int i = 0; i < count; ++i) {
    info.expnode_id[i] = expnode_id[i];
    ORU_LOG(ORU_LOG_INFO, "[fault_handle]expander_handle id[%d]=%u.", i, expnode_id[i]);
  }
  info.valid_expnode_cnt = static_cast<uint32_t>(count);
  DiskDevice dev(DISK_DEV_DAMCTL, O_RDONLY);
  if (!dev.ok()) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]open device %s fail, fd:%d.", "/dev/damctl", dev.fd());
    return 1;
  }
  int rc = dev.Request(DAMCTL_IOCTL_EXPNODE_OPS, &info);
  if (rc < 0) ORU_LOG(ORU_LOG_ERROR, "[fault_handle]expnode ops failed, ioctl error:%d.", rc);
  return 0;
}

// Collects the ids in a local record and copies it out as the last step, so a failure leaves the
// caller's record as it was.
int GetExpanderInfo(int serverType, expander_info_t *expInfo) {
  if (expInfo == nullptr) return 1;
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return 1;
  shell_rsp rsp{};
  // The directory and the script name are joined without a separator, so the directory has to end
  // in a slash.
  int ret = ShellOperateCmdArgList(&rsp, kExpanderScriptTimeoutS, "%s%s %s %d", dir, "tavirn_handle.sh",
                                   "get_expander_info", serverType);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]get opposite server info fail.");
    return 1;
  }
  expander_info_t out{};
  char *save = nullptr;
  // strtok_r cuts the answer up in place and skips empty fields: "3,5" and "3,,5" both give two
  // ids. An empty answer gives no token and is refused after the loop.
  for (char *tok = strtok_r(rsp.value, ",", &save); tok != nullptr; tok = strtok_r(nullptr, ",", &save)) {
    // The record holds four ids; a longer answer is refused whole, so that no id reaches the driver
    // on a list cut short.
    if (out.expander_count >= EXPANDER_INFO_MAX) {
      ORU_LOG(ORU_LOG_ERROR, "[fault_handle]get expander info fail, more than %d ids.", EXPANDER_INFO_MAX);
      return 1;
    }
    out.expander_id[out.expander_count++] = static_cast<unsigned>(strtoul(tok, nullptr, 10));
  }
  if (out.expander_count == 0) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]get expander info fail.");
    return 1;
  }
  *expInfo = out;
  return 0;
}

int ProcessGleskDiskAttributing(int nodeStatus) {
  glesk_disk_ops_info info{};
  GetOwnerDiskInfoForGlesk(nodeStatus, &info);
  // Covers a status without a row as well as a failed list. For status 2 there is no row, so the
  // count stays 0 and the driver is not called.
  if (info.valid_slot_cnt == 0) {
    ORU_LOG(ORU_LOG_ERROR, "[glesk_init]get_disk_info failed.");
    return 1;
  }
  for (unsigned i = 0; i < info.valid_slot_cnt; ++i) {
    ORU_LOG(ORU_LOG_INFO, "[glesk_init]get_disk_info slot :%u.", info.slot_id[i]);
  }
  if (FrontPanelSlothandle(DAMCTL_OPS_ASSIGN, &info) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[glesk_init]expander_handle failed.");
    return 1;
  }
  return 0;
}

// Takes the node's own slots, removes those in which the disk list shows an HDD, and claims the
// rest in one request. With node B and HDDs in slots 1, 3 and 5, the request holds 7, 9, ... 19.
// Slots that already show an HDD are left out of the request.
void SetDiskOwnerAsDefault() {
  glesk_disk_ops_info owner{};
  (void)GetOwnerDisk(&owner);
  if (owner.valid_slot_cnt == 0) {
    ORU_LOG(ORU_LOG_INFO, "[disk_detect] Owner disk count is zero, no need set disk owner.");
    return;
  }
  std::unique_ptr<dm_dev_lis_t> disks(new (std::nothrow) dm_dev_lis_t());
  // Without a disk list every own slot would look empty, so the check gives up here instead of
  // claiming them all.
  if (!disks || aio_dm_get_hdd_disk_info(disks.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[disk_detect] Get disk from simo failed.");
    return;
  }
  bool present[256] = {false};
  unsigned seen = 0;
  for (int i = 0; i < disks->dev_disk_num; ++i) {
    const dm_disk_info_t &d = disks->dev_disk_info[i];
    ORU_LOG(ORU_LOG_DEBUG, "[disk_detect] disk slot:%d type:%d", static_cast<int>(d.disk_slot_id),
            static_cast<int>(d.disk_type));
    // An SSD does not mark its slot as present, so a slot holding one is still claimed.
    if (!dido_is_hdd(d.disk_type)) continue;
    if (seen >= DAMCTL_MAX_SLOT) {
      ORU_LOG(ORU_LOG_ERROR, "[disk_detect] The disk count is too much more than:%u.", DAMCTL_MAX_SLOT);
      break;
    }
    // The mask keeps the index within the 256 flags whatever slot id the list reports. Own slots
    // lie below 20 and pass through it unchanged.
    present[static_cast<uint32_t>(d.disk_slot_id) & 0xFFu] = true;
    ++seen;
  }
  // Can't overflow: it receives at most the entries of the owner record, which has the same type.
  glesk_disk_ops_info to_set{};
  for (unsigned i = 0; i < owner.valid_slot_cnt; ++i) {
    unsigned slot = owner.slot_id[i];
    if (present[slot & 0xFFu]) {
      ORU_LOG(ORU_LOG_DEBUG, "[disk_detect] The slot is normal:%u.", slot);
      continue;
    }
    ORU_LOG(ORU_LOG_INFO, "[disk_detect] The slot is need set:%u.", slot);
    to_set.slot_id[to_set.valid_slot_cnt++] = slot;
  }
  if (to_set.valid_slot_cnt == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "[disk_detect] Need set disk count is zero, no need set disk owner.");
    return;
  }
  (void)FrontPanelSlothandle(DAMCTL_OPS_ASSIGN, &to_set);
}

namespace {
// Holds the mutex while it reads the stop flag or waits, but not during the disk check, so a stop
// can be raised while a check is running. That check still runs to its end before the thread
// leaves.
void OperatorDiskOwnerService() {
  // Linux limits a thread name to 15 characters plus the terminator, which this one just fills; a
  // longer name would be rejected.
  pthread_setname_np(pthread_self(), "OperatorDiskOwn");
  agent_regsiter_inner_thread(AGENT_GLESK_QUENDA_DISK_OWNER_SET_T, kOwnerThreadTimeout, nullptr);
  std::unique_lock<std::mutex> lock(g_owner_mutex);
  while (!g_owner_stop) {
    lock.unlock();
    SetDiskOwnerAsDefault();
    agent_thread_set_hb(AGENT_GLESK_QUENDA_DISK_OWNER_SET_T);
    // Read again on each pass, so a changed period applies once the current wait is over.
    int period = g_agent_sys_val.disk_in_out_check_period;
    if (period <= 0) period = kDefaultPeriodS;
    lock.lock();
    // The predicate is tested before the first sleep, so a stop raised during the disk check is
    // not missed, and a spurious wake-up does not shorten the period.
    g_owner_cv.wait_for(lock, std::chrono::seconds(period), [] { return g_owner_stop; });
  }
  lock.unlock();
  // Ends the registration made at the start of the thread, so that no heartbeat is expected from a
  // thread that has ended.
  agent_unregsiter_inner_thread(AGENT_GLESK_QUENDA_DISK_OWNER_SET_T);
}
}  // namespace

int StartDiskCheckAndSetOwnerService() {
  if (GetCtrlBoardType() != BASEBOARD_GLESK_38240_FAILOVER) {
    ORU_LOG(ORU_LOG_INFO, "[disk_detect] env is not 38240-failover, no need to set disk owner.");
    return 0;
  }
  // Held until the function returns. The new thread needs the same mutex to enter its loop, so its
  // first check waits until the handle has been stored.
  std::lock_guard<std::mutex> lock(g_owner_mutex);
  // A repeated start is a success without a second thread. After a stop the handle is no longer
  // joinable, and a new start works again.
  if (g_owner_thread.joinable()) return 0;
  g_owner_stop = false;
  // The std::thread constructor reports a lack of resources by throwing; the catch turns that into
  // the return value 1.
  try {
    g_owner_thread = std::thread(OperatorDiskOwnerService);
  } catch (const std::system_error &e) {
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", e.code().value(), e.what());
    ORU_LOG(ORU_LOG_ERROR, "[disk_detect] failed to create disk check and set owner thread.");
    return 1;
  }
  return 0;
}

// The lock is released before the join, because the thread has to take the mutex again to leave
// its wait; joining with it held would deadlock. Without a running thread the call just leaves the
// flag set.
void StopDiskCheckAndSetOwnerService() {
  {
    std::lock_guard<std::mutex> lock(g_owner_mutex);
    g_owner_stop = true;
  }
  g_owner_cv.notify_all();
  if (g_owner_thread.joinable()) g_owner_thread.join();
}

// Runs the owner check in the caller's thread. Status 0 says that the check ran, not that a slot
// was claimed, because SetDiskOwnerAsDefault reports no result.
int ProcessSetDiskOwnerReq(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  (void)req;
  if (rsp == nullptr) return 1;
  ORU_LOG(ORU_LOG_INFO, "[disk_detect] Tool set disk owner start.");
  ORU_LOG(ORU_LOG_INFO, "[disk_detect] board type:%d, node id:%d", GetCtrlBoardType(),
          static_cast<int>(GetLocalServerNodeId()));
  // Set before the board check, so that both the refusal and the success go out without a body.
  rsp->length = 0;
  rsp->value = nullptr;
  int board = GetCtrlBoardType();
  if (board != BASEBOARD_TAVIRN_4861 && board != BASEBOARD_GLESK_38240_FAILOVER) {
    ORU_LOG(ORU_LOG_INFO, "[disk_detect] env is not 4861 or 38240-failover, no need to set disk owner.");
    rsp->status = 1;
    return 1;
  }
  SetDiskOwnerAsDefault();
  ORU_LOG(ORU_LOG_INFO, "[disk_detect] Tool set disk owner end.");
  rsp->status = 0;
  return 0;
}

// Asks through the relay with a request body that carries the cluster IP. *status is written on
// success and otherwise keeps the caller's value.
int get_fault_status_from_uvi(int *status) {
  if (status == nullptr) return 1;
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruConfigDirPath(dir, sizeof dir) != 0) return 1;
  std::string file = std::string(dir) + "node_cluster_ip";
  char *ip = nullptr;
  if (get_conf_var(file.c_str(), "node_cluster_ip", &ip) != 0 || ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[tavirn_init]cannot get %s from %s", "node_cluster_ip", file.c_str());
    free(ip);
    return 1;
  }
  // Comes from calloc because it is released with free through req.value, and because the zeroed
  // bytes terminate the IP: strncpy below copies at most 63 of the 64 characters and may leave the
  // last one untouched.
  auto *body = static_cast<ardenel_notify_uvo_req_t *>(calloc(1, sizeof(ardenel_notify_uvo_req_t)));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[tavirn_init]malloc mem value failed");
    free(ip);
    return 1;
  }
  strncpy(body->ip, ip, sizeof body->ip - 1);
  free(ip);
  body->ctrl_id = -1;
  body->fault_type = 0;
  norvane_agent_req_hdr req{};
  req.type = kFaultStatusReqType;
  req.length = sizeof *body;
  req.value = reinterpret_cast<uint8_t *>(body);
  norvane_agent_rsp_hdr rsp{};
  rsp.status = kFaultStatusPending;
  int ret = norvane_agent_manager_handle(&req, &rsp);
  int result = ret;
  if (ret == 0) {
    // The answer counts if it is exactly four bytes long; eight bytes give 1 even though the relay
    // succeeded. memcpy makes no demand on the alignment of the buffer.
    if (rsp.length == sizeof(int32_t) && rsp.value != nullptr) {
      int32_t s = 0;
      memcpy(&s, rsp.value, sizeof s);
      *status = s;
      result = 0;
    } else {
      ORU_LOG(ORU_LOG_ERROR, "[tavirn_init] rsp.length invaild, rsp.length=%u need_len=%d", rsp.length,
              static_cast<int>(sizeof(int32_t)));
      result = 1;
    }
  }
  free(req.value);
  // The answer buffer is released here on success and failure alike; free accepts the null left
  // when no answer came.
  free(rsp.value);
  return result;
}

// With fault handling finished, the query is skipped and status stays 0. Otherwise the reported
// status decides: 2 and 4 mean the peer has taken over, and nothing is claimed. On the failover
// board the status then selects the slots, for example all twenty for status 1; on other boards it
// has no further influence.
void *add_expander_service(char *arg) {
  (void)arg;
  ORU_LOG(ORU_LOG_INFO, "[tavirn_init]add_expander_service start.");
  int status = 0;
  if (g_is_fault_handle_finished != nullptr && g_is_fault_handle_finished()) {
    ORU_LOG(ORU_LOG_WARN, "[tavirn_init]add own and opposite expander");
  } else {
    // A failed query counts as normal, so the node goes on to claim its own share rather than
    // nothing.
    if (get_fault_status_from_uvi(&status) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "[tavirn_init]get_fault_status_from_uvi fail");
      status = 0;
    }
    if (status == TAVIRN_CTRL_TAKEN_OVER || status == TAVIRN_CTRL_TAKEN_OVER_ING) {
      ORU_LOG(ORU_LOG_INFO, "[tavirn_init]ctrl switch status is %d", status);
      return nullptr;
    }
    ORU_LOG(ORU_LOG_INFO, "[tavirn_init]add own expander");
  }
  // Values above 6 have no row in the slot table. A status of 9 becomes 0, which gives the node
  // its own half of the slots.
  if (status > TAVIRN_CTRL_TAKEN_OVER_RECOVER_ING) status = TAVIRN_CTRL_NORMAL;
  if (GetCtrlBoardType() == BASEBOARD_GLESK_38240_FAILOVER) {
    (void)ProcessGleskDiskAttributing(status);
    return nullptr;
  }
  expander_info_t info{};
  if (GetExpanderInfo(1, &info) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[tavirn_init]get_expander_info failed");
    return nullptr;
  }
  // The count is between 1 and 4 here, because GetExpanderInfo refuses an empty or longer list.
  if (expander_handle(DAMCTL_OPS_ASSIGN, info.expander_id, info.expander_count) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[tavirn_init]expander_handle failed");
  }
  return nullptr;
}
