// The sub-health manager's two direct calls into the device monitor: subscription batches (from its
// event queue) and the management service's ping check list (on the request's thread).
#include <string.h>
#include <time.h>

#include <atomic>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_later.h"
#include "devmon/devmon_nic.h"
#include "devmon/devmon_roce.h"
#include "devmon/devmon_link.h"
#include "devmon/devmon_ping.h"
#include "net_module/net_subhealth.h"
#include "net_module/net_type.h"
#include "utility/oru_sub_health_log.h"

namespace {

constexpr nrv_u32 kEntryRegLen = 133;
constexpr nrv_u32 kSubHeadLen = 8;
constexpr nrv_u32 kListHeadLen = sizeof(ip_check_req_v51);
constexpr nrv_u32 kEntryHeadLen = sizeof(check_entry_v51_t);
constexpr long kOneClickGuardS = 65;

std::atomic<nrv_u32> g_ping_list_version{0};
std::atomic<long> g_one_click_time{0};
std::atomic<long (*)()> g_request_clock{nullptr};

long NowS() {
  long (*fn)() = g_request_clock.load();
  return fn != nullptr ? fn() : static_cast<long>(time(nullptr));
}

// The text of a 64-byte field, at most 63 characters.
void Text64(const char *field, char out[64]) {
  memset(out, 0, 64);
  memcpy(out, field, strnlen(field, 63));
}

bool IsOneClick(const ip_check_req_v51 *list) { return strncmp(list->version, "0", sizeof(list->version)) == 0; }

// One entry at offset 52 + *size of the list; *size grows by the entry's length.
// Links of the entry carry the list's version.
int HandleIplistEntry(nrv_u32 length, const char *entry_at, nrv_u32 msg_from, nrv_u64 *size, nrv_u32 version) {
  check_entry_v51_t head;
  memcpy(&head, entry_at, sizeof(head));
  *size += kEntryHeadLen + static_cast<nrv_u64>(CHECK_ENTRY_PEER_LEN) * head.ip_num;
  char local[64];
  Text64(head.ip, local);
  if (length < *size + kListHeadLen) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]expect_iplist_size=%d error, msg_length=%d",
                       static_cast<int>(*size + kListHeadLen), static_cast<int>(length));
    return -1;
  }
  nrv_u8 plane = head.storage_net_type;
  if (plane > 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]storage_net_type(%d) is invaild, local=%s ping_ip_num=%u", plane,
                       local, head.ip_num);
    return 0;
  }
  int bond_mode = nrv_get_bond_mode_by_storage_type(plane);
  if (bond_mode == 7) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls] nrv_get_bond_mode_by_storage_type failed, src_ip: %s", local);
    bond_mode = 1;
  }
  int family = g_agent_sys_val.storage_ip_family;
  bool local_ok = is_ip_valid_with_family(local, family);
  bool ib = is_ib_net_by_type(plane) != 0;
  link_msg_flag_t role{msg_from, version};
  for (nrv_u32 i = 0; i < head.ip_num; ++i) {
    char remote[64];
    Text64(entry_at + kEntryHeadLen + static_cast<size_t>(i) * CHECK_ENTRY_PEER_LEN, remote);
    if (ib) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[uvi_ping_ls][ib] src_lid=%s, dst_lid=%s plane_index=%hhu", local, remote,
                         head.plane_idx);
      (void)add_one_ib_link(local, remote, plane, head.plane_idx, role);
      continue;
    }
    if (!local_ok || !is_ip_valid_with_family(remote, family)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls][ip] invalid pair local=%s remote=%s", local, remote);
      continue;
    }
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[uvi_ping_ls][ip] local=%s remote=%s plane_index=%hhu", local, remote,
                       head.plane_idx);
    if (is_loop_addr(local, remote) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls][ip] loop addr local_ip=%s remote_ip=%s", local, remote);
      break;
    }
    (void)add_one_ipv4_link(local, remote, plane, head.plane_idx, role, bond_mode);
  }
  return 0;
}

}  // namespace

void devmon_set_request_clock(long (*now_s)()) { g_request_clock = now_s; }

int get_ip_family(int plane) {
  int flag = plane == 0 ? g_agent_sys_val.storage_ip_family : g_agent_sys_val.cluster_ip_family;
  return flag != 0 ? 10 : 2;
}

void HandleAgentSubcribeMsg(nrv_u32, const void *body, nrv_u32 len) {
  if (devmon_get_sub_health_switch() == 0 && devmon_get_nic_down_switch() == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "sub_health_switch is close\n");
    return;
  }
  if (body == nullptr || len < kSubHeadLen) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s: short body %u", __func__, len);
    return;
  }
  nrv_u32 type = 0;
  nrv_u32 num = 0;
  memcpy(&type, body, 4);
  memcpy(&num, static_cast<const char *>(body) + 4, 4);
  if (num > DEVMON_SUB_MAX_ENTRIES) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "sr->num %u is invalid", num);
    return;
  }
  if (static_cast<nrv_u64>(num) * kEntryRegLen > len - kSubHeadLen) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "sr->num %u does not fit the body length %u", num, len);
    return;
  }
  const void *entries = static_cast<const char *>(body) + kSubHeadLen;
  switch (type) {
    case DEVMON_SUB_TYPE_NIC:
      (void)handle_subcribe_nic_msg(entries, num);
      break;
    case DEVMON_SUB_TYPE_LINK:
      (void)handle_subcribe_link_msg(entries, num);
      break;
    case DEVMON_SUB_TYPE_PCIE:
      (void)handle_subcribe_pcie_msg(entries, num);
      break;
    default:
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s:Unknown type.\n", __func__);
      break;
  }
}

int CheckPingIsValid(const ip_check_req_v51 *list, nrv_u32 length) {
  nrv_u8 first_plane = 0;
  if (length >= kListHeadLen + kEntryHeadLen) {
    check_entry_v51_t first;
    memcpy(&first, reinterpret_cast<const char *>(list) + kListHeadLen, sizeof(first));
    first_plane = first.storage_net_type;
  }
  if ((fe_is_ib_net() != 0 && be_is_ib_net() != 0) || first_plane > 1) return 0;
  int links = GetPingListNum();
  long now = NowS();
  if (!IsOneClick(list)) {
    long gap = now - g_one_click_time.load();
    if (gap < 0) gap = -gap;
    if (gap > kOneClickGuardS) return 0;
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls][one_click] is running, normal ping fail");
    return -1;
  }
  if (links != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls][one_click] fail, normal ping size=%d", links);
    return -1;
  }
  g_one_click_time = now;
  return 0;
}

int HandleAgentCheckIplist(const ip_check_req_v51 *list, nrv_u32 length) {
  if (list == nullptr || length < kListHeadLen) return -1;
  nrv_u32 version = g_ping_list_version.fetch_add(1);
  ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[uvi_ping_ls]ip_check_list->plane_num=%d", static_cast<int>(list->local_ip_num));
  if (list->local_ip_num == 0 || list->local_ip_num > 16) return -1;
  if (CheckPingIsValid(list, length) != 0) return -1;
  if (IsOneClick(list)) return UpdatePingListOnce(list, length);
  const char *base = reinterpret_cast<const char *>(list);
  nrv_u64 size = 0;
  for (nrv_u32 i = 0; i < list->local_ip_num; ++i) {
    if (length < size + kListHeadLen + kEntryHeadLen) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]invalid request length:%u", length);
      return -1;
    }
    const char *entry = base + kListHeadLen + size;
    check_entry_v51_t head;
    memcpy(&head, entry, sizeof(head));
    char local[64];
    Text64(head.ip, local);
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN,
                       "[uvi_ping_ls]src_ip[%d]=%s storage_net_type[%d]=%hhu plane_idx[%d]=%hhu ip_num[%d]=%d",
                       static_cast<int>(i), local, static_cast<int>(i), head.storage_net_type, static_cast<int>(i),
                       head.plane_idx, static_cast<int>(i), static_cast<int>(head.ip_num));
    if (HandleIplistEntry(length, entry, LINK_FROM_CHECK_LIST, &size, version) != 0) return -1;
  }
  nrv_refresh_net_link_map(version);
  nrv_refresh_conn_detect_link_map(version);
  FreePingCtrlResource();
  if (is_roce_net() != 0) (void)roce_ping_update_ping_map(nrv_get_sub_health_ipv4_link_mgr());
  return 0;
}
