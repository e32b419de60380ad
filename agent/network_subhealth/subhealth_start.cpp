// The start-up step and the manager's long-running threads.
#include <errno.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "config/agent_ip.h"
#include "config/net_services.h"
#include "config/net_subhealth_switch.h"
#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon.h"
#include "devmon/devmon_dev.h"
#include "devmon/devmon_hooks.h"
#include "devmon/storms.h"
#include "dfx_stat/roce_monitor.h"
#include "network_subhealth/subhealth_subscribe.h"
#include "disk/node_ip.h"
#include "net_module/devmon_link.h"
#include "net_module/net_subhealth_devmon.h"
#include "net_module/net_type.h"
#include "network_subhealth/dev_stat_map.h"
#include "network_subhealth/network_subhealth.h"
#include "network_subhealth/uvi_ping_event.h"
#include "network_subhealth/free_arp_sender.h"
#include "network_subhealth/one_click.h"
#include "network_subhealth/bond_list.h"
#include "network_subhealth/client_worker.h"
#include "network_subhealth/pcie_event_list.h"
#include "network_subhealth/mgmt_cycle.h"
#include "network_subhealth/sys_fs_monitor.h"
#include "utility/oru_sub_health_log.h"
#include "utility/nrv_schedule_clock.h"

namespace {

std::atomic<int (*)()> g_devmon_start{nrv_subhealth_init_devmon};
std::atomic<bool> g_start_stop{false};
std::atomic<unsigned> g_mgmt_passes{0};
std::atomic<unsigned> g_flag_looks{0};
std::mutex g_threads_lock;
// Lives for the process: the threads may still run when it ends (exit() destroying a joinable thread
// calls std::terminate).
std::vector<std::thread> &g_threads = *new std::vector<std::thread>;

bool Stopping() { return g_start_stop.load(); }

// Sleeps on the schedule clock; a stop ends the sleep.
void Sleep(unsigned long ms) { nrv_schedule_sleep_unless_ms(ms, Stopping); }

const char *ClusterLoopback() {
  return g_inet_family[g_agent_sys_val.cluster_ip_family == IP_FAMILY_IPV6 ? 1 : 0].loop_ip;
}

bool Connected() { return g_subscribe_info.socket.load() >= 0; }

void StartDevSubhealthMngt() {
  while (!Stopping()) {
    if (!Connected() && reconnect_devmon(&g_subscribe_info) != 0) {
      Sleep(5000);
      continue;
    }
    (void)check_is_three_net_env();
    net_sub_health_notify_switches();
    if (g_subscribe_info.enable_sub_health.load() != 0 || g_subscribe_info.enable_nic_down.load() != 0) {
      (void)net_sub_health_dev_mgnt(&g_subscribe_info);
      (void)sys_fs_handler_check();
    }
    ++g_mgmt_passes;
    Sleep(2000);
  }
}

// What ends the wait for the flag while its repeats would be dropped.
bool FlagSetOrRepeatsWritten() {
  return Stopping() || g_uvi_notify_storage_flag.load() != 0 || oru_sub_health_log_level() <= ORU_LOG_DEBUG;
}

void net_sub_health_thread_handler() {
  bool devmon_started = false;
  // Until the management service sends the notification (never, on a node not yet in a cluster) the
  // wait is said once; its repeats each second go to the debug level, so that an idle node does not
  // write and sync the sub-health log every second for them. While that level is off, a look each
  // second would find nothing to do or say: the thread sleeps until the flag is set (the setter wakes
  // it), the sub-health log is set to debug level, or the stop.
  int wait_level = ORU_LOG_INFO;
  while (!Stopping()) {
    if (g_uvi_notify_storage_flag.load() == 0) {
      if (wait_level == ORU_LOG_DEBUG && !FlagSetOrRepeatsWritten()) {
        nrv_schedule_wait_until(FlagSetOrRepeatsWritten);
        continue;
      }
      Sleep(1000);
      ++g_flag_looks;
      ORU_SUB_HEALTH_LOG(wait_level, "[subhealth_thread]wait to set uvi_notify_storage_flag...");
      wait_level = ORU_LOG_DEBUG;
      continue;
    }
    if (!devmon_started) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[subhealth_thread]nrv_subhealth_init_devmon start...");
      devmon_bond_set_pool_ready_probe(GetStoragePoolReadyFlag);
      devmon_down_set_bond_down_up_intake(bond_down_up_handle);
      devmon_bond_set_slave_intake(handle_devmon_bond_slave_event);
      devmon_down_set_free_arp([](nrv_u8 plane) { return SendFreeArpOnce(static_cast<int>(plane)); });
      (void)g_devmon_start.load()();
      devmon_started = true;
      g_subscribe_info.ip.store(ClusterLoopback());
    }
    if (!Connected() && reconnect_devmon(&g_subscribe_info) != 0) {
      Sleep(5000);
      continue;
    }
    char ips[256] = {0};
    if (get_multi_cluster_ip_string(ips, sizeof(ips), 0) == 0) {
      if (g_subscribe_info.enable_sub_health.load() == 1) (void)check_and_del_ha_bond_primary_net();
      if (!is_ib_net()) break;
      int changed = 0;
      if (load_ib_dev_info(&changed) == 0) break;
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[subhealth_thread][IB_HEALTH_INIT] ib load dev info failed!");
    } else if (g_subscribe_info.enable_sub_health.load() == 1) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[subhealth_thread]wait to set sys paramters...");
    }
    Sleep(60000);
  }
  Sleep(30000);
  StartDevSubhealthMngt();
}

void LogStartThreadError(int err) {
  char buf[128] = {0};
  const char *text = strerror_r(err, buf, sizeof(buf));
  if (text != nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", err, text);
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "error number = %d, no errno despcrition(call strerror_r failed)", err);
  }
}

bool Spawn(void (*body)()) {
  try {
    std::lock_guard<std::mutex> lk(g_threads_lock);
    g_threads.emplace_back(body);
    return true;
  } catch (const std::system_error &e) {
    LogStartThreadError(e.code().value());
    return false;
  }
}

void device_pcie_event_thread_handler() { device_pcie_event_thread_body(Stopping); }

}  // namespace

int InitNetSubHealth() {
  if (g_node_role_is_dpc_compute_only) return 0;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "enter");
  (void)init_subhealth_global_config();
  init_send_queue();
  // The device monitor serves the port its own settings name ("DevMonPre" read them).
  g_subscribe_info.port.store(static_cast<int>(devmon_get_loop_port()));
  net_sub_health_read_switches();
  notify_storage_ip_family_flag_init();
  (void)dev_stat_map_init();
  net_subhealth_set_event_intake(handle_devmon_subhealth_event);
  net_subhealth_set_ping_forward(uvi_send_devmon_ping_event);
  free_arp_register();
  one_click_register();
  devmon_storm_set_roce_monitor([](int on) { (void)set_roce_monitor_switch(on); }, roce_stat_monitor);
  (void)net_sub_health_init_sys_network();
  net_module_sys_network_init();
  (void)sys_fs_exceed_alarm_init();
  (void)stop_start_proc_init(&g_fe_stop_vbs, net_be_stop_vbs_thread_handler, "vbs");
  if (!Spawn(net_sub_health_thread_handler)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Create net_sub_health thread failed.");
    return 1;
  }
  if (NetDevmonEventThreadCreate() != 0) return 1;
  if (!Spawn(device_pcie_event_thread_handler)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Create pcie env thread failed.");
    return 1;
  }
  return 0;
}

void net_sub_health_set_devmon_start(int (*start)()) { g_devmon_start.store(start); }

void net_sub_health_stop_threads() {
  stop_start_proc_stop_all();
  g_start_stop.store(true);
  nrv_schedule_wake_sleepers();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lk(g_threads_lock);
    threads.swap(g_threads);
  }
  for (std::thread &t : threads) t.join();
  g_start_stop.store(false);
}

unsigned net_sub_health_mgmt_passes() { return g_mgmt_passes.load(); }

unsigned net_sub_health_TEST_flag_looks() { return g_flag_looks.load(); }
