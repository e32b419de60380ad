#include "devmon/devmon_nic.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "config/agent_ip.h"
#include "devmon/devmon_bond.h"
#include "devmon/devmon_later.h"
#include "devmon/devmon_link.h"
#include "devmon/devmon_timer.h"
#include "net_module/free_arp.h"
#include "utility/oru_list.h"
#include "utility/oru_sub_health_log.h"

list_head_t g_reg_nic_set = {&g_reg_nic_set, &g_reg_nic_set};
std::mutex g_reg_nic_lock;
int g_nic_plugin_started = 0;
nrv_u32 g_nic_plugin_timer_id = static_cast<nrv_u32>(-1);

// The storm controls' NIC-list refresh marks: a full NIC batch asks them to read the list again.
std::atomic<int> g_pfc_nic_list_reflash{1};
std::atomic<int> g_pause_nic_list_reflash{1};

namespace {

devmon_plugin_template_t g_nic_template;

// The watcher of that name (16 characters), under g_reg_nic_lock.
nrv_watcher_nic *FindNicLocked(const char *nic_name) {
  list_head_t *pos;
  list_for_each(pos, &g_reg_nic_set) {
    auto *w = list_entry(pos, nrv_watcher_nic, nic_set);
    if (strncmp(w->nic_name, nic_name, DEVMON_NIC_NAME_LEN) == 0) return w;
  }
  return nullptr;
}

// Entry i of a batch: entries sit 133 bytes apart and unaligned, so each is copied out, never read in
// place.
const void *EntryAt(const void *entries, nrv_u32 i) {
  return static_cast<const char *>(entries) + static_cast<size_t>(i) * sizeof(devmon_event_reg);
}

// A 16-byte name field as text (the field may lack its terminator).
struct Name {
  char text[DEVMON_NIC_NAME_LEN + 1] = {};
  explicit Name(const char *field) { memcpy(text, field, strnlen(field, DEVMON_NIC_NAME_LEN)); }
};

}  // namespace

// ---- Plugin ----

int nic_plugin_probe(void *) {
  {
    std::lock_guard<std::mutex> lk(g_reg_nic_lock);
    list_init_head(&g_reg_nic_set);
  }
  {
    std::lock_guard<std::mutex> lk(g_reg_pcie_lock);
    list_init_head(&g_reg_pcie_set);
  }
  drain_already_checked_nic_list();
  drain_already_checked_pcie_list();
  return 0;
}

int nic_plugin_remove(void *) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "%s", __func__);
  return 0;
}
int nic_plugin_report_cap_fn(void *) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "%s", __func__);
  return 0;
}
int nic_plugin_report_target_fn(void *) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "%s", __func__);
  return 0;
}

int nic_plugin_monitor_start_fn(void *) {
  if (g_nic_plugin_started == 1) return 0;
  nrv_u32 id = 0;
  if (devmon_timer_create(error_timer_handler, 1000, DEVMON_TIMER_MODE_PERIODIC, &id) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s: failed create timer.\n", __func__);
    g_nic_plugin_timer_id = static_cast<nrv_u32>(-1);
    return -1;
  }
  g_nic_plugin_timer_id = id;
  g_nic_plugin_started = 1;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "nic_plugin: error timer %u started", id);
  return 0;
}

int nic_plugin_monitor_stop_fn(void *) {
  if (g_nic_plugin_started == 0) return 0;
  if (g_nic_plugin_timer_id != static_cast<nrv_u32>(-1)) (void)devmon_timer_delete(g_nic_plugin_timer_id);
  g_nic_plugin_timer_id = static_cast<nrv_u32>(-1);
  g_nic_plugin_started = 0;
  devmon_error_pass_worker_stop();
  return 0;
}

void devmon_inner_nic_plugin_init() {
  g_nic_template = devmon_plugin_template_t{};
  g_nic_template.fault_class = DEVMON_CLASS_NIC;
  list_init_head(&g_nic_template.node);
  g_nic_template.name = "nic_plugin";
  g_nic_template.devmon_probe_fn = nic_plugin_probe;
  g_nic_template.devmon_remove_fn = nic_plugin_remove;
  g_nic_template.devmon_monitor_start_fn = nic_plugin_monitor_start_fn;
  g_nic_template.devmon_monitor_stop_fn = nic_plugin_monitor_stop_fn;
  g_nic_template.devmon_report_cap_fn = nic_plugin_report_cap_fn;
  g_nic_template.devmon_report_target_fn = nic_plugin_report_target_fn;
  g_nic_template.priv_data = nullptr;
  if (devmon_plugin_register(&g_nic_template) != 0) ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "devmon_plugin_register fail.\n");
}

void devmon_inner_nic_plugin_exit() {
  if (devmon_plugin_unregister(&g_nic_template) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "devmon_inner_nic_plugin_exit fail.\n");
  }
}

// ---- NIC watchers ----

void devmon_nic_fnz_from_client_node(nrv_watcher_t *watcher) {
  if (watcher == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "NULL pointer.\n");
    return;
  }
  auto *w = reinterpret_cast<nrv_watcher_nic *>(watcher);
  std::lock_guard<std::mutex> lk(g_reg_nic_lock);
  list_del_node(&w->nic_set);
  list_init_head(&w->nic_set);
}

void devmon_nic_watcher_self_destory(nrv_watcher_t *watcher) {
  if (watcher == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "NULL pointer.\n");
    return;
  }
  free(watcher);
}

nrv_watcher_nic *devmon_create_nic_watcher(const char *nic_name, nrv_u64 event_mask) {
  if (nic_name == nullptr) return nullptr;
  auto *w = static_cast<nrv_watcher_nic *>(calloc(1, sizeof(nrv_watcher_nic)));
  if (w == nullptr) return nullptr;
  (void)nrv_init_watcher(&w->watcher);
  w->watcher.type = static_cast<int>(DEVMON_CLASS_NIC);
  w->watcher.watcher_self_destory = devmon_nic_watcher_self_destory;
  w->watcher.watcher_fnz = devmon_nic_fnz_from_client_node;
  size_t n = strnlen(nic_name, DEVMON_NIC_NAME_LEN);
  if (n >= DEVMON_NIC_NAME_LEN) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "strcpy_s fail.");
    free(w);
    return nullptr;
  }
  memcpy(w->nic_name, nic_name, n);
  w->mask = event_mask;
  nrv_net_dev_type_t type = UNKNOW;
  if (nrv_get_net_dev_link_type(nic_name, &type) == 0) w->link_type = type;
  list_init_head(&w->nic_set);
  std::lock_guard<std::mutex> lk(g_reg_nic_lock);
  list_add_tail(&w->nic_set, &g_reg_nic_set);
  return w;
}

int DevmonAddNicEventWatcher(const char *nic_name, nrv_u64 event_mask, nrv_bool is_bond) {
  if (devmon_create_nic_watcher(nic_name, event_mask) == nullptr) return -1;
  if (nrv_set_net_dev_need_check_by_name(nic_name, 1, is_bond) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "can't find net dev from monitor list, net dev name = %s", nic_name);
  }
  return 0;
}

int CheckNicExist(const char *nic_name) {
  if (nic_name == nullptr) return 0;
  std::lock_guard<std::mutex> lk(g_reg_nic_lock);
  return FindNicLocked(nic_name) != nullptr ? 1 : 0;
}

int SetNicWatcher(const char *nic_name, nrv_u32 value) {
  if (nic_name == nullptr) return 0;
  std::lock_guard<std::mutex> lk(g_reg_nic_lock);
  nrv_watcher_nic *w = FindNicLocked(nic_name);
  if (w == nullptr) return 0;
  w->is_not_check = value;
  return 1;
}

// ---- NIC batches ----

int HandleDelSubcribeNicMsg(const void *entries, nrv_u32 num) {
  nrv_u32 deleted = 0;
  for (nrv_u32 i = 0; i < num; ++i) {
    devmon_reg_class_nic e;
    memcpy(&e, EntryAt(entries, i), sizeof(e));
    if (e.del_reg == 0) continue;
    ++deleted;
    Name name(e.nic_name);
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[subcribe_nic]del reg nic_name = %s, nic_type = %d", name.text,
                       static_cast<int>(e.nic_type));
    nrv_bool is_bond = e.nic_type == 1 ? 1 : 0;
    (void)nrv_set_net_dev_need_check_by_name(name.text, 0, is_bond);
    (void)SetNicWatcher(name.text, 1);
    if (is_bond != 0) {
      set_bond_check(name.text, 0);
      continue;
    }
    char pcie[DEVMON_PCIE_TEXT_LEN] = {};
    if (get_pcie_id_run_command(name.text, pcie, sizeof(pcie)) == 0) (void)SetNicPcieWatcher(pcie, name.text, 1);
  }
  return deleted == num ? 1 : 0;
}

void HandleSubcribeOneNicMsg(const void *entry) {
  devmon_reg_class_nic e;
  memcpy(&e, entry, sizeof(e));
  Name name(e.nic_name);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[subcribe_nic]reg nic_name = %s, nic_type = %d", name.text,
                     static_cast<int>(e.nic_type));
  if (nrv_add_net_dev_by_name(name.text) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[subcribe_nic]net dev add failed. nic_name = %s", name.text);
    return;
  }
  nrv_bool is_bond = e.nic_type == 1 ? 1 : 0;
  if (is_bond != 0) {
    set_bond_check(name.text, 1);
  } else {
    char pcie[DEVMON_PCIE_TEXT_LEN] = {};
    if (get_pcie_id_run_command(name.text, pcie, sizeof(pcie)) == 0) {
      (void)DevmonCheckAndAddPecieWatcher(pcie, e.event_mask, name.text, 1);
      // A NIC subscribed again is checked again: its PCIe watcher's deletion mark goes too.
      (void)SetNicPcieWatcher(pcie, name.text, 0);
    }
  }
  if (CheckNicExist(name.text) == 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[subcribe_nic]already in watcher set. nic_name = %s", name.text);
    // The watcher stays, but a NIC subscribed again after its deletion is speed-checked again.
    (void)SetNicWatcher(name.text, 0);
  } else if (DevmonAddNicEventWatcher(name.text, e.event_mask, is_bond) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[subcribe_nic]add watcher fail. nic_name = %s", name.text);
    return;
  }
  (void)nrv_set_net_dev_need_check_by_name(name.text, 1, is_bond);
  if (is_bond != 0) {
    if (devmon_check_bond_exist(name.text) == 1) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[subcribe_nic]already in bond lise. nic_name = %s", name.text);
      return;
    }
    if (devmon_add_bond_monitor(name.text) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[subcribe_nic]devmon_add_bond_monitor failed, nic_name = %s", name.text);
      return;
    }
  }
  if (dev_need_send_first_nic_event(name.text) == 1) {
    (void)devmon_nic_first_event_construct(name.text);
    dev_set_first_nic_event(name.text);
  }
}

int handle_subcribe_nic_msg(const void *entries, nrv_u32 num) {
  if (entries == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "NULL pointer.");
    return -1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "handle_subcribe_nic_msg enter.");
  if (HandleDelSubcribeNicMsg(entries, num) == 1) return 0;
  clear_all_bond_check();
  clear_all_net_dev_check();
  g_pfc_nic_list_reflash = 1;
  g_pause_nic_list_reflash = 1;
  for (nrv_u32 i = 0; i < num; ++i) HandleSubcribeOneNicMsg(EntryAt(entries, i));
  if (g_storage_network_separate == 3) (void)set_all_nic_storage_type(0);
  (void)set_all_nic_storage_type(1);
  GetMgntPortStackInfo();
  return 0;
}

// ---- Link batches ----

int handle_subcribe_link_msg(const void *entries, nrv_u32 num) {
  if (entries == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "NULL pointer.");
    return -1;
  }
  for (nrv_u32 i = 0; i < num; ++i) {
    devmon_reg_class_link e;
    memcpy(&e, EntryAt(entries, i), sizeof(e));
    char local[64] = {};
    char remote[64] = {};
    memcpy(local, e.ipv46, strnlen(e.ipv46, sizeof(local) - 1));
    memcpy(remote, e.ipv46_remote, strnlen(e.ipv46_remote, sizeof(remote) - 1));
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "local ip = %s, remote ip = %s", local, remote);
    int mode = nrv_get_bond_mode_by_storage_type(e.storage_net_type);
    if (mode == 7) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "init nrv_get_bond_by_ip failed");
      return -1;
    }
    if (is_loop_addr(local, remote) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "find loop addr reg.local ip = %s, remote ip = %s storage_net_type=%hhu.", local,
                         remote, e.storage_net_type);
      continue;
    }
    link_msg_flag_t role{};
    role.msg_from = 2;
    role.seq_num = 0;
    (void)add_one_ipv4_link(local, remote, e.storage_net_type, 0, role, mode);
  }
  return 0;
}

void devmon_nic_TEST_reset() {
  {
    std::lock_guard<std::mutex> lk(g_reg_nic_lock);
    while (list_is_empty(&g_reg_nic_set) == 0) {
      list_head_t *first = g_reg_nic_set.next;
      list_del_node(first);
      free(list_entry(first, nrv_watcher_nic, nic_set));
    }
  }
  std::lock_guard<std::mutex> lk(g_reg_pcie_lock);
  while (list_is_empty(&g_reg_pcie_set) == 0) {
    list_head_t *first = g_reg_pcie_set.next;
    list_del_node(first);
    free(list_entry(first, nrv_watcher_pcie, pcie_set));
  }
}
