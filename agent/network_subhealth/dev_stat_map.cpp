#include "network_subhealth/dev_stat_map.h"

#include <string.h>
#include <time.h>
#include <errno.h>

#include <array>
#include <forward_list>
#include <mutex>

#include "utility/oru_log_flood.h"
#include "utility/oru_sub_health_log.h"

namespace {

constexpr uint32_t kCapacity = 256;
constexpr size_t kNicKey = 16, kPcieKey = 31;

struct device_stat_entry {
  int hash;
  dev_map_key key;
  sub_health_device_stat value;
};

// Lives for the process: the event queue's thread may put into it at exit.
struct sys_dev_map {
  std::mutex lock;
  std::array<std::forward_list<device_stat_entry>, kCapacity> table;
  size_t size = 0;
};

sys_dev_map &G_SYS_DEV_MAP() {
  static sys_dev_map *m = new sys_dev_map;
  return *m;
}

dev_map_key Key(const char *name, size_t max) {
  dev_map_key k{};
  if (name != nullptr) memcpy(k.dev_name, name, strnlen(name, max));
  return k;
}

// Under the lock.
device_stat_entry *Find(const dev_map_key &k, int hash) {
  for (device_stat_entry &e : G_SYS_DEV_MAP().table[dev_map_bucket(hash)]) {
    if (e.hash == hash && dev_map_equal_f(&e.key, &k)) return &e;
  }
  return nullptr;
}

void print_nic_stat(int level, const devmon_rsp_nic_msg &n) {
  oru_sub_health_log(level,
                     "name=%.16s,speed_down=0x%llx,nic_down=0x%x,nic_down_fast=0x%x,nic_drop=0x%x,nic_error=0x%x,"
                     "nic_flash=0x%x,nic_jitter=0x%x,nic_lat=0x%x, nic_retrans=0x%x,pfc_storm=0x%x,pause_storm=0x%x",
                     n.nic_name, static_cast<unsigned long long>(n.speed_down), n.nic_down, n.nic_down_fast,
                     n.nic_drop, n.nic_protocal_error, n.nic_flash, n.nic_jitter, n.nic_lat,
                     n.nic_retransmission_high, n.nic_pfc_storm, n.nic_pause_storm);
}

// The record is packed: fields are read and written whole through the member, never by address.
template <typename T>
void MergeField(const devmon_rsp_nic_msg &src, devmon_rsp_nic_msg &dist, T devmon_rsp_nic_msg::*field, int *changed) {
  constexpr T kNews = T{1} << (sizeof(T) * 8 - 1);
  const T s = src.*field;
  if ((s & kNews) != 0 && s != dist.*field) {
    dist.*field = s;
    *changed = 1;
  }
}

}  // namespace

int dev_map_hash_f(const dev_map_key *key) { return key == nullptr ? 0 : hash_str_f(key->dev_name); }

bool dev_map_equal_f(const dev_map_key *a, const dev_map_key *b) {
  if (a == nullptr || b == nullptr) return false;
  return a == b || equal_str_f(a->dev_name, b->dev_name) != 0;
}

uint32_t dev_map_bucket(int hash) {
  // The absolute value in unsigned arithmetic: INT_MIN stays representable.
  uint32_t u = static_cast<uint32_t>(hash);
  if (hash < 0) u = ~u + 1u;
  return u % kCapacity;
}

int dev_stat_map_init() {
  clear_g_sys_dev_map_info();
  return 0;
}

void dev_stat_merge_value(const devmon_rsp_nic_msg *src, devmon_rsp_nic_msg *dist, int *changed) {
  if (src == nullptr || dist == nullptr || changed == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Param is null.");
    return;
  }
  using M = devmon_rsp_nic_msg;
  // check_nic_status1
  MergeField(*src, *dist, &M::nic_down, changed);
  if ((src->nic_down_fast & 0x80000000u) != 0 && src->nic_down_fast != dist->nic_down_fast) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                       "[nic_event_merge][nic_down_fast_merge]%.16s dist->nic_down_fast = 0x%x src->nic_down_fast = 0x%x\n",
                       dist->nic_name, dist->nic_down_fast, src->nic_down_fast);
  }
  MergeField(*src, *dist, &M::nic_down_fast, changed);
  MergeField(*src, *dist, &M::nic_drop, changed);
  MergeField(*src, *dist, &M::nic_protocal_error, changed);
  // check_nic_status2
  MergeField(*src, *dist, &M::nic_protocal_drop, changed);
  MergeField(*src, *dist, &M::nic_pfc_storm, changed);
  MergeField(*src, *dist, &M::nic_pause_storm, changed);
  MergeField(*src, *dist, &M::nic_retransmission_high, changed);
  // check_nic_status3
  MergeField(*src, *dist, &M::nic_flash, changed);
  MergeField(*src, *dist, &M::nic_jitter, changed);
  MergeField(*src, *dist, &M::speed_down, changed);
  MergeField(*src, *dist, &M::nic_lat, changed);
  MergeField(*src, *dist, &M::nic_link, changed);
  MergeField(*src, *dist, &M::pcie_speed_down, changed);
}

int dev_stat_is_need_action(const devmon_rsp_nic_msg *nic) {
  if (nic == nullptr) return 0;
  sub_health_device_stat s{};
  s.dev_type = DEV_TYPE_NIC;
  s.dev_stat.nic_stat = *nic;
  return dev_have_subhealth_event(&s);
}

void dev_stat_merge_effect_data(const sub_health_device_stat *src, sub_health_device_stat *dist) {
  if (src->dev_type != dist->dev_type) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "dev type not equel,src=%d dist=%d", src->dev_type, dist->dev_type);
    return;
  }
  int changed = 0;
  if (src->dev_type == DEV_TYPE_NIC) {
    devmon_rsp_nic_msg merged = dist->dev_stat.nic_stat;
    devmon_rsp_nic_msg incoming = src->dev_stat.nic_stat;
    dev_stat_merge_value(&incoming, &merged, &changed);
    if (dev_have_subhealth_event(src) == 1) changed = 1;
    print_nic_stat(ORU_LOG_DEBUG, merged);
    if (changed != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "orginal stat is:");
      print_nic_stat(ORU_LOG_INFO, incoming);
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "merge stat is:");
      print_nic_stat(ORU_LOG_INFO, merged);
    }
    dist->dev_stat.nic_stat = merged;
  } else {
    const uint32_t d = dist->dev_stat.pcie_stat.speed_down, s = src->dev_stat.pcie_stat.speed_down;
    if ((d & 1u) != 0 || (s & 1u) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "pcie_id=%.32s dist_speed_down=%u src_speed_down=%u",
                         dist->dev_stat.pcie_stat.pcie_id, d & 1u, s & 1u);
      dist->dev_stat.pcie_stat.speed_down = s;
      changed = 1;
    }
  }
  if (changed != 0) {
    dist->event_happen_time = src->event_happen_time;
    dist->need_alarm = src->need_alarm;
  }
  if (src->dev_type == DEV_TYPE_NIC) {
    devmon_rsp_nic_msg incoming = src->dev_stat.nic_stat;
    if (dev_stat_is_need_action(&incoming) == 1) dist->need_action = src->need_action;
  }
}

int dev_stat_map_put(const sub_health_device_stat *record) {
  if (record == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[nic_stat]param dev_stat is null");
    return 1;
  }
  const dev_map_key k = record->dev_type == DEV_TYPE_NIC ? Key(record->dev_stat.nic_stat.nic_name, kNicKey)
                                                          : Key(record->dev_stat.pcie_stat.pcie_id, kPcieKey);
  const int hash = dev_map_hash_f(&k);
  sys_dev_map &m = G_SYS_DEV_MAP();
  std::lock_guard<std::mutex> lk(m.lock);
  if (device_stat_entry *e = Find(k, hash)) {
    dev_stat_merge_effect_data(record, &e->value);
    return 0;
  }
  if (record->dev_type == DEV_TYPE_NIC) print_nic_stat(ORU_LOG_INFO, record->dev_stat.nic_stat);
  m.table[dev_map_bucket(hash)].push_front(device_stat_entry{hash, k, *record});
  ++m.size;
  return 0;
}

int dev_stat_map_get_inner(const char *name, sub_health_device_stat *out, int is_keep_action) {
  if (name == nullptr || out == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "param is null");
    return 1;
  }
  const dev_map_key k = Key(name, kPcieKey);
  const int hash = dev_map_hash_f(&k);
  {
    sys_dev_map &m = G_SYS_DEV_MAP();
    std::lock_guard<std::mutex> lk(m.lock);
    device_stat_entry *e = Find(k, hash);
    if (e == nullptr) return 1;
    *out = e->value;
    if (is_keep_action == 0) e->value.need_action = 0;
  }
  if (out->dev_type == DEV_TYPE_NIC) print_nic_stat(ORU_LOG_DEBUG, out->dev_stat.nic_stat);
  return 0;
}

int get_and_show_map_dev_stat(const char *name, size_t len, sub_health_device_stat *out) {
  if (name == nullptr || len == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[dev_stat]dev=%s len is 0", name == nullptr ? "" : name);
    return 1;
  }
  if (dev_stat_map_get_inner(name, out, 1) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[dev_stat]dev=%s have no stat", name);
    return 1;
  }
  return 0;
}

int devname_is_exist_down(const char *name, size_t len) {
  if (name == nullptr || len == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[exit_down] devname=%s is 0", name == nullptr ? "" : name);
    return 1;
  }
  sub_health_device_stat s{};
  if (dev_stat_map_get_inner(name, &s, 1) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[exit_down]current no have exit_down(%s) stat", name);
    return 1;
  }
  if (dev_is_exist_down(&s) == 0 || dev_is_exist_fast_down(&s) == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[exit_down]cur exit_down(%s) down.", name);
    return 0;
  }
  return 1;
}

void clear_g_sys_dev_map_info() {
  sys_dev_map &m = G_SYS_DEV_MAP();
  std::lock_guard<std::mutex> lk(m.lock);
  for (auto &bucket : m.table) bucket.clear();
  m.size = 0;
}

void DevStatMapUnInit() {
  clear_g_sys_dev_map_info();
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "G_SYS_DEV_MAP released");
}

size_t dev_stat_map_size() {
  std::lock_guard<std::mutex> lk(G_SYS_DEV_MAP().lock);
  return G_SYS_DEV_MAP().size;
}

void dev_stat_map_for_each(const std::function<void(sub_health_device_stat &)> &fn) {
  sys_dev_map &m = G_SYS_DEV_MAP();
  std::lock_guard<std::mutex> lk(m.lock);
  for (auto &bucket : m.table) {
    for (device_stat_entry &e : bucket) fn(e.value);
  }
}

int net_sub_health_save_dev_stat(const devmon_subscribe_reg_rsp *rsp, size_t len) {
  constexpr size_t kItem = sizeof(devmon_event_notify), kHead = 8;
  if (rsp == nullptr || len < kHead) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "event_buff is null");
    return 1;
  }
  uint32_t type, num;
  memcpy(&type, reinterpret_cast<const char *>(rsp), 4);
  memcpy(&num, reinterpret_cast<const char *>(rsp) + 4, 4);
  // In 64 bits: a huge num cannot wrap into a matching length.
  const uint64_t need = uint64_t{num} * kItem + kHead;
  if (need != len) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "msg len not equal,msg_len=%zu,msg_need_len=%llu", len,
                       static_cast<unsigned long long>(need));
    return 1;
  }
  const time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "get time fail,errno=%d,strerror=%s", errno, strerror(errno));
    return 1;
  }
  sub_health_device_stat record{};
  record.event_happen_time = static_cast<int32_t>(now);
  record.need_action = 1;
  record.need_alarm = 1;
  if (type == DEVMON_CLASS_NIC) {
    record.dev_type = DEV_TYPE_NIC;
  } else if (type == DEVMON_CLASS_PCIE) {
    record.dev_type = DEV_TYPE_PCIE;
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "invalid event type=0x%x", type);
    return 1;
  }
  const char *items = reinterpret_cast<const char *>(rsp) + kHead;
  for (uint32_t i = 0; i < num; ++i) {
    if (record.dev_type == DEV_TYPE_NIC) {
      memcpy(&record.dev_stat.nic_stat, items + size_t{i} * kItem, sizeof(devmon_rsp_nic_msg));
    } else {
      memcpy(&record.dev_stat.pcie_stat, items + size_t{i} * kItem, sizeof(devmon_rsp_PCIe_msg));
    }
    (void)dev_stat_map_put(&record);
  }
  return 0;
}

void handle_devmon_subhealth_event(void *body, size_t len) {
  if (body == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "event_buff is null");
    return;
  }
  (void)net_sub_health_save_dev_stat(static_cast<const devmon_subscribe_reg_rsp *>(body), len);
}
