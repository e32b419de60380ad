#include "devmon/storms.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "config/oru_sys_val.h"
#include "devmon/devmon_bond.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_dev.h"
#include "devmon/devmon_records.h"
#include "net_module/net_script_cmd.h"
#include "net_module/net_type.h"
#include "qorlin/qorlin.h"
#include "utility/oru_sub_health_log.h"

dev_pfc_list_t g_dev_pfc_list, g_dev_pause_list;
std::atomic<nrv_u16> g_pfcStormPortUpCount{0}, g_recover_init_time{0};

namespace {

constexpr nrv_u32 kPassSec = 2;
constexpr nrv_u32 kIdleSec = 60;

void StormRealSleep(nrv_u32 s) { sleep(s); }
std::atomic<void (*)(nrv_u32)> g_storm_sleep{StormRealSleep};
std::atomic<void (*)(int)> g_roce_switch{nullptr};
std::atomic<void (*)(void *)> g_roce_check{nullptr};
pthread_t g_pfc_storm_timer_thread, g_pause_storm_timer_thread;

void set_roce_monitor_switch(int on) {
  void (*fn)(int) = g_roce_switch.load();
  if (fn == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "RoCE statistics monitor switch %d: no monitor registered", on);
    return;
  }
  fn(on);
}
void roce_stat_monitor(void *arg) {
  void (*fn)(void *) = g_roce_check.load();
  if (fn == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "RoCE configuration check: no monitor registered");
    return;
  }
  fn(arg);
}

dev_pfc_list_t &ListOf(int kind) { return kind == PFC_STORM_TYPE ? g_dev_pfc_list : g_dev_pause_list; }
std::atomic<int> &ReflashOf(int kind) { return kind == PFC_STORM_TYPE ? g_pfc_nic_list_reflash : g_pause_nic_list_reflash; }

struct ListInit {
  ListInit() {
    list_init_head(&g_dev_pfc_list.head);
    list_init_head(&g_dev_pause_list.head);
  }
} g_list_init;

std::string Trim(const char *s) {
  std::string t(s);
  size_t b = t.find_first_not_of(" \t\r\n"), e = t.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : t.substr(b, e - b + 1);
}

// Parses the port list into the list (caller holds its lock): false on a malformed item.
bool ParsePorts(dev_pfc_list_t *list, const char *text) {
  std::string all = Trim(text);
  if (all.empty() || all == "null") return true;
  size_t from = 0;
  for (;;) {
    size_t at = all.find('@', from);
    std::string item = all.substr(from, at == std::string::npos ? std::string::npos : at - from);
    char raw[32] = "";
    unsigned char type = 0;
    std::string name;
    if (sscanf(item.c_str(), "%31[^=]=%hhu", raw, &type) != 2 || (name = Trim(raw)).empty()) return false;
    auto *e = static_cast<dev_pfc_stat_t *>(calloc(1, sizeof(dev_pfc_stat_t)));
    if (e == nullptr) {
      // The build fails and is retried whole, never parsing the same item again in a loop.
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pfc_storm] malloc fail");
      return false;
    }
    memcpy(e->name, name.data(), name.size() < 15 ? name.size() : 15);
    e->dev_type = type;
    list_add_tail(&e->other_pfc_stat, &list->head);
    ++list->nic_num;
    if (at == std::string::npos) return true;
    from = at + 1;
  }
}

template <typename Fn>
void ForEachPort(dev_pfc_list_t *list, Fn fn) {
  list_head_t *pos;
  list_for_each(pos, &list->head) fn(list_entry(pos, dev_pfc_stat_t, other_pfc_stat));
}

int RunStatus(const NetScriptCmd &cmd, int timeout) {
  shell_rsp rsp{};
  return cmd.Run(&rsp, timeout);
}

int PortUp(const char *name) {
  NetScriptCmd cmd("net_sub_health/sub_health_handler.sh");
  cmd.Word("net_operation").Arg(name).Word("up").Word("null_bond");
  if (cmd.refused()) return -1;
  return RunStatus(cmd, 5);
}

int PauseOn(const char *name) {
  NetScriptCmd cmd("network_command.sh");
  cmd.Word("net_op").Word("enable_phy_port_pause").Arg(name);
  if (cmd.refused()) return -1;
  return RunStatus(cmd, 60);
}

int disable_phy_port_pfc(const dev_pfc_stat_t *port, int kind) {
  set_roce_monitor_switch(0);
  std::string arg = std::string(port->name) + "=" + std::to_string(port->dev_type);
  NetScriptCmd cmd("network_command.sh");
  cmd.Word("net_op").Word("disable_phy_port_pfc").Arg(arg.c_str()).Num(kind);
  if (cmd.refused()) return -1;
  int status = RunStatus(cmd, 60);
  if (status != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pfc_storm]execute shel fail, cmd=%s status=%d, type=%d", cmd.line().c_str(),
                       status, kind);
  }
  return status;
}

void RecoveryStep(dev_pfc_list_t *list, int kind) {
  std::atomic<nrv_u16> &count = kind == PFC_STORM_TYPE ? g_pfcStormPortUpCount : g_recover_init_time;
  nrv_u16 left = count.load();
  if (left == 0) return;
  ForEachPort(list, [&](dev_pfc_stat_t *p) {
    if (p->pfc_stat != 0) return;
    (void)(kind == PFC_STORM_TYPE ? PortUp(p->name) : PauseOn(p->name));
  });
  count.compare_exchange_strong(left, static_cast<nrv_u16>(left - 1));
}

void *StormThread(void *arg) {
  int kind = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  // A thread name holds at most 15 characters: a longer one is refused and would end the thread.
  if (pthread_setname_np(pthread_self(), kind == PFC_STORM_TYPE ? "storm_monitor" : "pause_storm_mon") != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pfc_storm] set thread name failed, type=%d", kind);
    return nullptr;
  }
  for (;;) g_storm_sleep.load()(storm_thread_pass(kind));
  return nullptr;
}

int StartThread(pthread_t *t, int kind) {
  int err = pthread_create(t, nullptr, StormThread, reinterpret_cast<void *>(static_cast<intptr_t>(kind)));
  if (err != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pfc_storm] failed to create a %s storm timer thread",
                       kind == PFC_STORM_TYPE ? "pfc" : "pause");
    return -1;
  }
  pthread_detach(*t);
  return 0;
}

bool Begins(const char *s, size_t len, const char *with) {
  size_t n = strlen(with);
  return strnlen(s, len) >= n && strncmp(s, with, n) == 0;
}

}  // namespace

void devmon_storm_set_roce_monitor(void (*set_switch)(int), void (*check)(void *)) {
  g_roce_switch = set_switch;
  g_roce_check = check;
}
void devmon_storm_set_sleep(void (*sleep_s)(nrv_u32)) { g_storm_sleep = sleep_s != nullptr ? sleep_s : StormRealSleep; }

int generate_pfc_prio(const char *network_type, nrv_u8 *mask) {
  if (mask == nullptr) return -1;
  *mask = network_type != nullptr && strncmp(network_type, "RoCE", 4) == 0
              ? static_cast<nrv_u8>((1u << (g_agent_sys_val.roce_rdma_priority & 31)) & 0xFFu)
              : 0;
  return 0;
}

void storm_list_clear(dev_pfc_list_t *list) {
  while (list_is_empty(&list->head) == 0) {
    list_head_t *n = list_del_first_node(&list->head);
    free(list_entry(n, dev_pfc_stat_t, other_pfc_stat));
  }
  list->nic_num = 0;
}

int get_network_type(char *out, size_t len, const char *net) {
  NetScriptCmd cmd("network_command.sh");
  cmd.Word("get_network_type").Word(net);
  shell_rsp rsp{};
  int status = cmd.Run(&rsp, 5);
  if (status != 0) return status;
  size_t n = strnlen(rsp.value, len - 1);
  memcpy(out, rsp.value, n);
  out[n] = '\0';
  return 0;
}

int storm_resource_init(dev_pfc_list_t *list, int kind) {
  {
    std::lock_guard<std::mutex> lk(list->p_lock);
    storm_list_clear(list);
    snprintf(list->network_type, sizeof(list->network_type), "%s", kind == PFC_STORM_TYPE ? "RoCE" : "Ethernet");
    char buf[1024] = "";
    int ret = get_phy_port_list_by_type(static_cast<nrv_u32>(kind), buf, sizeof(buf));
    if (ret != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pfc_storm] get_phy_port_list_by_type failed, ret=%d type=%d", ret, kind);
      return -1;
    }
    if (!ParsePorts(list, buf)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pfc_storm] parer port info fail, buff=%s", buf);
      storm_list_clear(list);
      return -1;
    }
  }
  // The list belongs to its thread: the set-up outside the lock sees the entries stay.
  nrv_u8 mask = 0;
  (void)generate_pfc_prio(list->network_type, &mask);
  int failed = 0;
  ForEachPort(list, [&](dev_pfc_stat_t *p) {
    if (failed != 0 || p->pfc_storm_dect != 0) return;
    int ret = kind == PAUSE_STORM_TYPE ? qorlin_pause_storm_monitor_init(p->name)
                                       : qorlin_pfc_storm_monitor_init(p->name, mask);
    if (ret != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pfc_storm] nic_name(%s) nic_type=%d type=%d storm monitor init failed", p->name,
                         p->dev_type, kind);
      failed = -1;
      return;
    }
    p->pfc_storm_dect = 1;
  });
  return failed;
}

void check_pfc_storm(dev_pfc_list_t *list, int kind) {
  ForEachPort(list, [&](dev_pfc_stat_t *p) {
    int state = 0;
    int ret = kind == PFC_STORM_TYPE ? qorlin_pfc_storm_monitor(p->name, &state)
                                     : qorlin_pause_storm_monitor(p->name, &state);
    if (ret < 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pfc_storm] nic=%s type=%d storm monitor failed, ret=%d", p->name, kind, ret);
      return;
    }
    if (state == 0 || state == p->pfc_stat) return;
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[pfc_storm] nic=%s, type=%d, old_stat=%d, new_stat=%d (0:unknown 1:normal 2:fault)",
                       p->name, kind, p->pfc_stat, state);
    if (state == 2) {
      (void)disable_phy_port_pfc(p, kind);
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[pfc_storm] nic_name=%s, pfc_stat=%d, storm type=%d, disable_phy_port_pfc!",
                         p->name, state, kind);
    }
    p->pfc_stat = state;
    (void)devmon_nic_pfc_storm_event_construct(p->name, state == 2 ? 1 : 0, kind);
  });
}

nrv_u32 storm_thread_pass(int kind) {
  bool on = devmon_get_sub_health_switch() == 1 &&
            (kind == PFC_STORM_TYPE ? devmon_get_pfc_storm_switch() : devmon_get_pause_storm_switch()) == 1;
  if (!on) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[pfc_storm] storm check of type %d is off", kind);
    return kIdleSec;
  }
  dev_pfc_list_t &list = ListOf(kind);
  if (ReflashOf(kind).load() != 0) {
    if (storm_resource_init(&list, kind) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pfc_storm] %sstorm_resource_init fail", kind == PFC_STORM_TYPE ? "" : "pause_");
      return kIdleSec;
    }
    if (list.nic_num == 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[pfc_storm] %s nic_num is 0, no need to check!",
                         kind == PFC_STORM_TYPE ? "pfc" : "pause");
      return kIdleSec;
    }
    ReflashOf(kind) = 0;
  }
  std::lock_guard<std::mutex> lk(list.p_lock);
  RecoveryStep(&list, kind);
  check_pfc_storm(&list, kind);
  return kPassSec;
}

int recover_pfc_storm_detect(int type) {
  {
    dev_pfc_list_t &list = ListOf(type == PFC_STORM_TYPE ? PFC_STORM_TYPE : PAUSE_STORM_TYPE);
    std::lock_guard<std::mutex> lk(list.p_lock);
    if (strncmp(list.network_type, "RoCE", 4) != 0 && strncmp(list.network_type, "Ethernet", 8) != 0) return 0;
    ForEachPort(&list, [](dev_pfc_stat_t *p) {
      if (p->pfc_stat != 2) return;
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[pfc_storm] up physical port, nic_name=%s", p->name);
      (void)PortUp(p->name);
      p->pfc_stat = 0;
    });
    g_recover_init_time = 5;
    g_pfcStormPortUpCount = 5;
  }
  set_roce_monitor_switch(1);
  if (type == PFC_STORM_TYPE) roce_stat_monitor(nullptr);
  return 0;
}

int start_pfc_storm_thread_service(const char *fe, size_t fe_len, const char *be, size_t be_len) {
  if (!Begins(fe, fe_len, "RoCE") && !Begins(be, be_len, "RoCE")) return 0;
  return StartThread(&g_pfc_storm_timer_thread, PFC_STORM_TYPE);
}

int start_pause_storm_thread_service(const char *fe, size_t fe_len, const char *be, size_t be_len) {
  if (!Begins(fe, fe_len, "Ethernet") && !Begins(be, be_len, "Ethernet")) return 0;
  return StartThread(&g_pause_storm_timer_thread, PAUSE_STORM_TYPE);
}

void start_storm_timer_thread_service() {
  char fe[64] = "", be[64] = "";
  if (get_network_type(fe, sizeof(fe), "FE_NET") != 0 || get_network_type(be, sizeof(be), "BE_NET") != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pfc_storm] get_network_type failed, no need to check pause!");
    return;
  }
  (void)start_pfc_storm_thread_service(fe, sizeof(fe), be, sizeof(be));
  (void)start_pause_storm_thread_service(fe, sizeof(fe), be, sizeof(be));
}

// ---- InfiniBand link errors ----

void ib_check_link_condition(nrv_net_device_t *dev, nrv_u32 n) {
  nrv_eth_net_device_t &e = dev->eth_net_device;
  if (n > g_ib_subhealth_link_threshold) {
    ++e.link_trans_error_counter;
    e.link_trans_no_error_counter = 0;
  } else if (n > 0) {
    e.link_trans_error_counter = 0;
    e.link_trans_no_error_counter = 0;
  } else {
    ++e.link_trans_no_error_counter;
    e.link_trans_error_counter = 0;
  }
  if (e.link_trans_error_counter >= g_ib_subhealth_link_window && !e.b_link_trans) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[IB_LINK]%s link", e.name);
    e.b_link_trans = 1;
    (void)devmon_nic_link_event_construct(e.name, 1, n);
  }
  if (e.link_trans_no_error_counter >= g_ib_subhealth_link_recover_window && e.b_link_trans) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[IB_LINK]%s link recover", e.name);
    e.b_link_trans = 0;
    (void)devmon_nic_link_event_construct(e.name, 0, n);
  }
}

int ib_link_timer_handler(nrv_u32) {
  if (devmon_get_sub_health_switch() != 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_LINK]g_sub_health_switch is close");
    return 0;
  }
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = list_entry(pos, nrv_net_device_t, chain);
    if (d->retired || d->need_check == 0 || d->type != IB) continue;
    if (is_bond_dev(d->eth_net_device.name) == 1) continue;
    NetScriptCmd cmd("net_sub_health/sub_health_handler.sh");
    cmd.Word("ib_get_sym").Arg(d->eth_net_device.name);
    shell_rsp rsp{};
    unsigned int n = 0;
    if (cmd.refused() || cmd.Run(&rsp, 5) != 0 || sscanf(rsp.value, "SymbolErrorCounter=%u", &n) != 1) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_LINK]nd %s get symbol error", d->eth_net_device.name);
      continue;
    }
    ib_check_link_condition(d, n);
  }
  return 0;
}
