#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "devmon/devmon_conf.h"
#include "devmon/devmon_nic.h"
#include "devmon/devmon_roce_util.h"
#include "net_module/net_subhealth_devmon.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_shell.h"
#include "utility/oru_sub_health_log.h"

list_head_t g_reg_pcie_set = {&g_reg_pcie_set, &g_reg_pcie_set};
std::mutex g_reg_pcie_lock;

namespace {

struct devmon_pcie_already_mon_t {
  list_head_t node;
  char dev_name[DEVMON_NIC_NAME_LEN];
  nrv_u32 pcie_id;
};
// Used by the pass worker alone (one pass at a time).
list_head_t g_pcie_list_checked = {&g_pcie_list_checked, &g_pcie_list_checked};

// The sub-health manager's intake of a notification.
void handle_pcie_subhealth_event(void *body, size_t len) { net_subhealth_event_intake(body, len); }

bool SameName(const char *a, const char *b) { return strncmp(a, b != nullptr ? b : "", DEVMON_NIC_NAME_LEN) == 0; }

// A NIC's device matches by id and name; a directly subscribed one (no name) by id alone.
bool CheckPcieExistLocked(nrv_u32 id, const char *dev_name) {
  list_head_t *pos;
  list_for_each(pos, &g_reg_pcie_set) {
    auto *w = list_entry(pos, nrv_watcher_pcie, pcie_set);
    if (w->pcie_id != id) continue;
    if (dev_name == nullptr || dev_name[0] == '\0' || SameName(w->dev_name, dev_name)) return true;
  }
  return false;
}

// The script folder's path of a script under net_sub_health/.
bool SubHealthScript(const char *script, std::string *out) {
  char dir[ORU_DIR_LEN];
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return false;
  *out = std::string(dir) + "net_sub_health/" + script;
  return true;
}

}  // namespace

int check_pcie_id(nrv_u32 domain, nrv_u32 bus, nrv_u32 device, nrv_u32 function) {
  // Bits that would fall outside the 32-bit packed id are not looked at.
  if ((domain & 0xFF00u) != 0 || bus > 0xFFu || device > 0x1Fu || function > 7u) return -1;
  return 0;
}

int string_to_pcie_id(const char *text, nrv_u32 *id) {
  if (text == nullptr || id == nullptr) return -1;
  unsigned domain = 0, bus = 0, device = 0, function = 0;
  if (sscanf(text, "%x:%x:%x.%x", &domain, &bus, &device, &function) != 4) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "analyze pcie id failed. pcie_id=%s, src string: %s", "", text);
    return -1;
  }
  if (check_pcie_id(domain, bus, device, function) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "error pcie id.\n");
    return -1;
  }
  *id = (domain << 16) | (bus << 8) | (device << 3) | function;
  return 0;
}

int pcie_id_to_string(nrv_u32 id, char *text) {
  if (text == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s: NULL pointer.\n", __func__);
    return -1;
  }
  int n = snprintf(text, DEVMON_PCIE_TEXT_LEN, "%04x:%02x:%02x.%x", (id >> 16) & 0xFFu, (id >> 8) & 0xFFu,
                   (id >> 3) & 0x1Fu, id & 7u);
  if (n < 0 || n >= DEVMON_PCIE_TEXT_LEN) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "sprintf error");
    return -1;
  }
  return 0;
}

void show_pcie_id(nrv_u32 id) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "pcie id = [%04x:%02x:%02x.%x]", (id >> 16) & 0xFFu, (id >> 8) & 0xFFu,
                     (id >> 3) & 0x1Fu, id & 7u);
}

int get_pcie_id_run_command(const char *nic_name, char *text, size_t text_len) {
  if (nic_name == nullptr || text == nullptr || text_len < 2) return -1;
  memset(text, 0, text_len);
  std::string script;
  char qname[600];
  // The NIC name reaches the script as one argument whatever it holds.
  if (!SubHealthScript("pcie_op.sh", &script) || strnlen(nic_name, 256) > 255 ||
      OruShellQuoteArg(nic_name, qname, sizeof(qname)) != 0) {
    return -1;
  }
  std::string cmd = script + " get_port_pcie_id " + qname;
  std::unique_ptr<char, devmon_roce::Free> out(run_command(cmd.c_str(), 10, SHELL_OUTPUT_LEN));
  if (!out) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "failed,cmd: %s %s\n", script.c_str(), nic_name);
    return -1;
  }
  size_t n = strnlen(out.get(), SHELL_OUTPUT_LEN);
  while (n > 0 && (out.get()[n - 1] == '\n' || out.get()[n - 1] == '\r')) --n;
  if (n == 0) return -1;
  if (n <= text_len - 2) memcpy(text, out.get(), n);
  return 0;
}

// ---- Watchers ----

void devmon_pcie_fnz_from_client_node(nrv_watcher_t *watcher) {
  if (watcher == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "NULL pointer.\n");
    return;
  }
  auto *w = reinterpret_cast<nrv_watcher_pcie *>(watcher);
  std::lock_guard<std::mutex> lk(g_reg_pcie_lock);
  list_del_node(&w->pcie_set);
  list_init_head(&w->pcie_set);
}

void devmon_pcie_watcher_self_destory(nrv_watcher_t *watcher) {
  if (watcher == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "NULL pointer.\n");
    return;
  }
  free(watcher);
}

nrv_watcher_pcie *devmon_create_pcie_watcher(const char *dev_name, nrv_u32 is_nic_dev, nrv_u32 id, nrv_u64 event_mask) {
  auto *w = static_cast<nrv_watcher_pcie *>(calloc(1, sizeof(nrv_watcher_pcie)));
  if (w == nullptr) return nullptr;
  (void)nrv_init_watcher(&w->watcher);
  w->watcher.type = static_cast<int>(DEVMON_CLASS_PCIE);
  w->watcher.watcher_self_destory = devmon_pcie_watcher_self_destory;
  w->watcher.watcher_fnz = devmon_pcie_fnz_from_client_node;
  if (dev_name != nullptr) memcpy(w->dev_name, dev_name, strnlen(dev_name, DEVMON_NIC_NAME_LEN - 1));
  w->is_nic_dev = is_nic_dev;
  w->pcie_id = id;
  w->mask = event_mask;
  list_init_head(&w->pcie_set);
  std::lock_guard<std::mutex> lk(g_reg_pcie_lock);
  list_add_tail(&w->pcie_set, &g_reg_pcie_set);
  return w;
}

int devmon_add_pcie_event_watcher(const char *dev_name, nrv_u32 is_nic_dev, nrv_u32 id, nrv_u64 event_mask) {
  if (devmon_create_pcie_watcher(dev_name, is_nic_dev, id, event_mask) == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s:add watcher fail.\n", __func__);
    return -1;
  }
  return 0;
}

int DevmonCheckAndAddPecieWatcher(const char *text, nrv_u64 event_mask, const char *dev_name, nrv_u32 is_nic_dev) {
  nrv_u32 id = 0;
  if (string_to_pcie_id(text, &id) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "error pci id = %s", text != nullptr ? text : "");
    return -1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "register watcher pcie id=[%04x:%02x:%02x.%x]=[%x] dev_name:%s\n", (id >> 16) & 0xFFu,
                     (id >> 8) & 0xFFu, (id >> 3) & 0x1Fu, id & 7u, id, dev_name != nullptr ? dev_name : "");
  {
    std::lock_guard<std::mutex> lk(g_reg_pcie_lock);
    if (CheckPcieExistLocked(id, dev_name)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "already in watcher set.\n");
      return -1;
    }
  }
  return devmon_add_pcie_event_watcher(dev_name, is_nic_dev, id, event_mask);
}

int SetNicPcieWatcher(const char *pcie_id_text, const char *dev_name, nrv_u32 value) {
  nrv_u32 id = 0;
  if (string_to_pcie_id(pcie_id_text, &id) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "error pci id = %s", pcie_id_text != nullptr ? pcie_id_text : "");
    return -1;
  }
  std::lock_guard<std::mutex> lk(g_reg_pcie_lock);
  list_head_t *pos;
  list_for_each(pos, &g_reg_pcie_set) {
    auto *w = list_entry(pos, nrv_watcher_pcie, pcie_set);
    if (w->pcie_id == id && SameName(w->dev_name, dev_name)) {
      w->is_not_check = value;
      return 1;
    }
  }
  return 0;
}

int handle_subcribe_pcie_msg(const void *entries, nrv_u32 num) {
  if (entries == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s: NULL pointer.\n", __func__);
    return -1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "%s: %u entries", __func__, num);
  for (nrv_u32 i = 0; i < num; ++i) {
    devmon_reg_class_PCIe e;
    memcpy(&e, static_cast<const char *>(entries) + static_cast<size_t>(i) * sizeof(devmon_event_reg), sizeof(e));
    char text[DEVMON_PCIE_TEXT_LEN + 1] = {};
    memcpy(text, e.pcie_id, strnlen(e.pcie_id, DEVMON_PCIE_TEXT_LEN));
    (void)DevmonCheckAndAddPecieWatcher(text, e.event_mask, nullptr, 0);
  }
  return 0;
}

// ---- The pass ----

int check_pcie_already_checked(nrv_u32 id, const char *dev_name) {
  list_head_t *pos;
  list_for_each(pos, &g_pcie_list_checked) {
    auto *e = list_entry(pos, devmon_pcie_already_mon_t, node);
    if (e->pcie_id != id) continue;
    if (dev_name == nullptr || dev_name[0] == '\0' || SameName(e->dev_name, dev_name)) return 1;
  }
  return 0;
}

int add_one_pcie_to_checked_list(nrv_u32 id, const char *dev_name) {
  auto *e = static_cast<devmon_pcie_already_mon_t *>(calloc(1, sizeof(devmon_pcie_already_mon_t)));
  if (e == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s:cannot alloc devmon_pcie_already_mon_t.\n", __func__);
    return -1;
  }
  if (dev_name != nullptr) memcpy(e->dev_name, dev_name, strnlen(dev_name, DEVMON_NIC_NAME_LEN - 1));
  e->pcie_id = id;
  list_add_tail(&e->node, &g_pcie_list_checked);
  return 0;
}

void drain_already_checked_pcie_list() {
  while (list_is_empty(&g_pcie_list_checked) == 0) {
    list_head_t *first = g_pcie_list_checked.next;
    list_del_node(first);
    free(list_entry(first, devmon_pcie_already_mon_t, node));
  }
}

int pcie_parse_speed(const char *text, nrv_u32 *status) {
  int max_w = 0, cur_w = 0;
  double max_s = 0, cur_s = 0;
  if (text == nullptr ||
      sscanf(text, "max_width=x%d@curr_width=x%d@max_speed=%lfGT/s@curr_speed=%lfGT/s", &max_w, &cur_w, &max_s,
             &cur_s) != 4) {
    return -1;
  }
  nrv_u32 slow = (cur_w < max_w || cur_s < max_s) ? 1u : 0u;
  if (slow != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[pcie_speed]speed slow: width_curr=%d,width_max=%d;speed_curr=%.1f speed_max=%.1f",
                       cur_w, max_w, cur_s, max_s);
  }
  *status = slow | ((static_cast<nrv_u32>(max_w) & 0xFFu) << 8) | ((static_cast<nrv_u32>(cur_w) & 0xFFu) << 16);
  return 0;
}

namespace {

int pcie_run_command(nrv_watcher_pcie *w) {
  char id_text[DEVMON_PCIE_TEXT_LEN];
  std::string script;
  if (pcie_id_to_string(w->pcie_id, id_text) != 0 || !SubHealthScript("sub_health_handler.sh", &script)) return -1;
  std::string cmd = script + " query_pcie_speed " + id_text;
  std::unique_ptr<char, devmon_roce::Free> out(run_command(cmd.c_str(), 10, SHELL_OUTPUT_LEN));
  if (!out) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pcie_speed]failed,cmd: %s \n", cmd.c_str());
    return -1;
  }
  nrv_u32 status = 0;
  if (pcie_parse_speed(out.get(), &status) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pcie_speed]get dev=%s pcie_id=%s result error, src string: %s", w->dev_name,
                       id_text, out.get());
    return -1;
  }
  w->speed_down_status = status;
  return 0;
}

}  // namespace

devmon_subscribe_reg_rsp *mk_pcie_event_ack(nrv_u32 id, nrv_u32 status) {
  auto *rsp = static_cast<devmon_subscribe_reg_rsp *>(calloc(1, DEVMON_NOTIFY_LEN));
  if (rsp == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "mk_pcie_event_ack. No Mem.\n");
    return nullptr;
  }
  rsp->type = DEVMON_CLASS_PCIE;
  rsp->num = 1;
  char text[DEVMON_PCIE_TEXT_LEN];
  if (pcie_id_to_string(id, text) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "sprintf error");
    free(rsp);
    return nullptr;
  }
  memcpy(rsp->entry[0].pcie.pcie_id, text, sizeof(text));
  rsp->entry[0].pcie.speed_down = status;
  return rsp;
}

int devmon_pcie_event_construct(const nrv_watcher_pcie *w) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[pcie_speed]notify event pcie_id=%x dev_name=%s speed_down=%x is_nic_dev=%d",
                     w->pcie_id, w->dev_name, w->speed_down_status, static_cast<int>(w->is_nic_dev));
  if (w->is_nic_dev != 0) return devmon_nic_pcie_speed_event_construct(w->dev_name, w->speed_down_status | DEVMON_NEWS);
  devmon_subscribe_reg_rsp *rsp = mk_pcie_event_ack(w->pcie_id, w->speed_down_status);
  if (rsp == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Allocate nrv_eth_monitor_subcribe_ack_t failed.\n");
    return -1;
  }
  (void)handle_save_msg(DEVMON_NIC_EVENT_TAG, rsp, DEVMON_NOTIFY_LEN, handle_pcie_subhealth_event);
  free(rsp);
  return 0;
}

void PCIe_error_timer_handler(void *) {
  if (devmon_get_sub_health_switch() != 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[pcie_speed]warning g_sub_health_switch is close");
    return;
  }
  {
    std::lock_guard<std::mutex> lk(g_reg_pcie_lock);
    list_head_t *pos;
    list_for_each(pos, &g_reg_pcie_set) {
      auto *w = list_entry(pos, nrv_watcher_pcie, pcie_set);
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[pcie_speed]pcie_id %u: is_not_check is %u", w->pcie_id, w->is_not_check);
      if (w->is_not_check != 0) continue;
      show_pcie_id(w->pcie_id);
      if (check_pcie_already_checked(w->pcie_id, w->dev_name) == 1) continue;
      if (add_one_pcie_to_checked_list(w->pcie_id, w->dev_name) != 0) continue;
      if (pcie_run_command(w) == 0) (void)devmon_pcie_event_construct(w);
    }
  }
  drain_already_checked_pcie_list();
}
