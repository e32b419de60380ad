#include "report/stat_service.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <string>
#include <string_view>
#include <thread>

#include "config/agent_ip.h"
#include "config/oru_conf_file.h"
#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "monitor/agent_watchdog.h"
#include "nrv_root.h"
#include "report/disk_iostat.h"
#include "report/eth_port_stat.h"
#include "report/perf_register.h"
#include "report/pool_iostat.h"
#include "report/stat_script.h"
#include "report/stat_state.h"
#include "report/stat_watch.h"
#include "utility/agent_thread_slots.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kCollectorTimeoutS = 600;
constexpr int kIntervalLow = 60;
constexpr int kIntervalHigh = 1800;

std::atomic<nrv_u32> g_restart_cycles{STAT_RESTART_CYCLES};
// Lives for the process: the thread may still run when it ends (exit() destroying a joinable thread
// calls std::terminate).
std::thread &g_stat_thread = *new std::thread;

std::atomic_ref<int> SleepTime() { return std::atomic_ref<int>(g_agent_sys_val.stat_sleep_time); }

// "stat_operate start_stat <collector> <interval>" (no interval for the pool and volume collectors).
int StartCollector(const char *collector, bool with_interval) {
  std::string words = std::string("stat_operate start_stat ") + collector;
  if (with_interval) {
    words += ' ';
    words += std::to_string(stat_sleep_time());
  }
  shell_rsp rsp{};
  return stat_run_handle(words, kCollectorTimeoutS, &rsp);
}

bool Exists(const char *abs) {
  struct stat st {};
  return stat(nrv_rooted(abs).c_str(), &st) == 0;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

int stat_sleep_time() { return SleepTime().load(); }

int agent_stat_comm_init() {
  stat_comm_list_clear();
  init_ostrinosv2r9_version();
  init_iostat_version_flag();
  return 0;
}

void get_agent_time(nrv_u64 *now_ms, int update_flag) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  *now_ms = static_cast<nrv_u64>(tv.tv_sec) * 1000 + static_cast<nrv_u64>(tv.tv_usec) / 1000;
  if (update_flag == 1) stat_set_sztime(*now_ms);
}

void sleep_millseconds(nrv_u64 ms) { nrv_schedule_sleep_ms(static_cast<unsigned long>(ms)); }

void start_iostat_stat_comm() {
  if (StartCollector("io_stat", true) != 0) ORU_LOG(ORU_LOG_ERROR, "start iostat service failed");
  if (StartCollector("spdk_io_stat", true) != 0) ORU_LOG(ORU_LOG_ERROR, "start spdk iostat service failed");
  if (StartCollector("pool_stat", false) != 0) ORU_LOG(ORU_LOG_ERROR, "pool_stat iostat service failed");
  if (StartCollector("volume_stat", false) != 0) ORU_LOG(ORU_LOG_ERROR, "start volume iostat service failed");
}

int start_agent_stat_comm() {
  ORU_LOG(ORU_LOG_DEBUG, "start_agent_stat_comm start.");
  int result = 0;
  if (StartCollector("vm_stat", true) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start vmstat service failed");
    result = 1;
  }
  if (StartCollector("mem_stat", true) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start memstat service failed");
    result = 1;
  }
  shell_rsp rsp{};
  if (stat_run_handle("stat_operate check_stat_cmd_exist io_stat", kCollectorTimeoutS, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check iostat cmd failed, result=%d", rsp.status);
    result = 1;
  }
  if (rsp.status == 0 && strcmp(rsp.value, "1") == 0) {
    start_iostat_stat_comm();
    g_iostat_exist = 1;
  } else {
    ORU_LOG(ORU_LOG_INFO, "current os no iostat cmd, cmd_rsp.value=%s", rsp.value);
    g_iostat_exist = 0;
  }
  new_sys_agent_interval_flag = 0;
  ORU_LOG(ORU_LOG_INFO, "start agent stat service success");
  return result;
}

int stop_agent_stat_comm() {
  shell_rsp rsp{};
  if (stat_run_handle("stat_operate stop_stat", kCollectorTimeoutS, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "stop agent stat service failed");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "stop agent stat service success");
  return 0;
}

int agent_check_stat_out_file_exist() {
  std::string dir = nrv_rooted(STAT_TMP_DIR);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    ORU_LOG(ORU_LOG_INFO, "dir(%s) not exist, need to create.", dir.c_str());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      ORU_LOG(ORU_LOG_ERROR, "%s", strerror(errno));
      ORU_LOG(ORU_LOG_ERROR, "Failed to create directory [%s].", dir.c_str());
    }
    return 3;
  }
  for (const char *file : {STAT_IOSTAT_FILE, STAT_MEMSTAT_FILE, STAT_VMSTAT_FILE}) {
    if (!Exists(file)) {
      ORU_LOG(ORU_LOG_INFO, "File(%s) not exist.", nrv_rooted(file).c_str());
      return 3;
    }
  }
  return 0;
}

int write_stat_info_tomemory() {
  agent_stat_info &s = g_agent_stat_info;
  const agent_stat_comm_list &l = g_stat_comm_list;
  s.iostat_num = l.io_num;
  s.topstat_num = l.top_num;
  s.pool_stat_num = l.pool_stat_num;
  s.pool_usage_num = l.pool_usage_num;
  s.stat_memflag = 1;
  return 0;
}

int get_agent_statinfo(nrv_u32 *stat_num) {
  agent_stat_info &s = g_agent_stat_info;
  memset(s.node_manager_ip, 0, sizeof s.node_manager_ip);
  if (g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6) {
    uint32_t addr[4] = {0};
    if (nrv_addr_pton_ipv6(g_agent_sys_val.node_manager_ip, addr) == 0) memcpy(s.node_manager_ip, addr, sizeof addr);
  } else {
    const char *ip = g_agent_sys_val.node_manager_ip;
    memcpy(s.node_manager_ip, ip, strnlen(ip, sizeof s.node_manager_ip));
  }
  int result = 0;
  if (g_iostat_exist == 1) {
    if (get_agent_disk_iostat() != 0) result = 1;
    if (get_pool_volume_iostat() != 0) result = 1;
  }
  (void)write_stat_info_tomemory();
  ++*stat_num;
  if (update_agent_stat() != 0) result = 1;
  return result;
}

nrv_u64 stat_next_sleep_ms(nrv_u64 start_ms, nrv_u64 end_ms) {
  if (end_ms < start_ms) return 0;
  // The cycle took real milliseconds; the rhythm is kept in the schedule's.
  nrv_u64 took = (end_ms - start_ms) * 1000 / nrv_schedule_second_ms();
  return took > STAT_CYCLE_MS ? 0 : STAT_CYCLE_MS - took;
}

bool stat_need_restart(nrv_u32 cycles, int changed, int interval_flag, int file_check) {
  return cycles >= g_restart_cycles.load() || changed == 1 || interval_flag == 1 || file_check == 3;
}

nrv_u64 stat_service_cycle(nrv_u32 *cycles, int *result) {
  nrv_u64 start = 0, end = 0;
  get_agent_time(&start, 1);
  *result = get_agent_statinfo(cycles);
  perfAddObject();
  int files = agent_check_stat_out_file_exist();
  if (stat_need_restart(*cycles, g_bchanged, new_sys_agent_interval_flag.load(), files)) {
    (void)stop_agent_stat_comm();
    (void)start_agent_stat_comm();
    *cycles = 0;
    g_bchanged = 0;
    sleep_millseconds(STAT_CYCLE_MS);
  }
  get_agent_time(&end, 0);
  return stat_next_sleep_ms(start, end);
}

void *agent_stat_service(void *) {
  ORU_LOG(ORU_LOG_INFO, "Starting stat server thread....");
  sleep_millseconds(STAT_FIRST_WAIT_MS);
  (void)update_agent_stat();
  (void)stop_agent_stat_comm();
  (void)start_agent_stat_comm();
  agent_regsiter_inner_thread(AGENT_STAT_T, static_cast<nrv_u32>(stat_sleep_time()), nullptr);
  (void)StartEthPortPerfMonitor();
  nrv_u64 next = STAT_CYCLE_MS;
  nrv_u32 cycles = 0;
  int result = 0;
  while (g_stat_terminated.load() == 0) {
    agent_thread_set_hb(AGENT_STAT_T);
    sleep_millseconds(next);
    if (g_stat_terminated.load() != 0) break;
    next = stat_service_cycle(&cycles, &result);
  }
  agent_unregsiter_inner_thread(AGENT_STAT_T);
  ORU_LOG(ORU_LOG_ERROR, "stat service thread ends, last cycle result %d", result);
  return nullptr;
}

int StartStatThreadService() {
  if (g_node_role_is_dpc_compute_only) return 0;
  if (g_stat_thread.joinable()) return 0;  // one statistics thread per process
  if (perf_statistics_init() != 0) ORU_LOG(ORU_LOG_ERROR, "perf_statistics_init failed");
  try {
    g_stat_thread = std::thread([] { agent_stat_service(nullptr); });
  } catch (...) {
    ORU_LOG(ORU_LOG_ERROR, "create stat service thread failed");
    return 1;
  }
  pthread_setname_np(g_stat_thread.native_handle(), "agent_stat");
  return 0;
}

void stat_service_TEST_set_restart_cycles(nrv_u32 cycles) {
  g_restart_cycles = cycles == 0 ? STAT_RESTART_CYCLES : cycles;
}

void stat_service_TEST_stop() {
  g_stat_terminated = 1;
  if (g_stat_thread.joinable()) g_stat_thread.join();
  eth_port_stat_TEST_stop();
  g_stat_terminated = 0;
}

int start_to_set_sys_pms_interval(const char *sys_key, const char *sys_value) {
  if (sys_key == nullptr || sys_value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para is null");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "start_to_set_sys_pms_interval, pms_interval:%s", sys_value);
  // Only a plain decimal number reaches the script: the text goes there as it came.
  std::string_view text(sys_value);
  int value = 0;
  if (!AllDigits(text) || text.size() > 9 ||
      std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) {
    ORU_LOG(ORU_LOG_ERROR, "sys_pms_interval=%s, is not a decimal number", sys_value);
    return DA_ERR_SET_SYS_PARA;
  }
  if (value < kIntervalLow || value > kIntervalHigh) {
    ORU_LOG(ORU_LOG_ERROR, "sys_pms_interval=%d, is not in [60, 1800]", value);
    return DA_ERR_SET_SYS_PARA;
  }
  if (value == stat_sleep_time()) {
    ORU_LOG(ORU_LOG_INFO, "current agent_stat_sleep_time is:%d, no need to set again", value);
  } else {
    SleepTime().store(value);
    new_sys_agent_interval_flag = 1;
  }
  std::string key = OruShellQuote(sys_key);
  std::string val = OruShellQuote(sys_value);
  shell_rsp rsp{};
  if (key.empty() || val.empty() || stat_run_handle("set_sys_para " + key + " " + val, kCollectorTimeoutS, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_sys_pms_interval error, pms_interval:%s", sys_value);
    return DA_ERR_SET_SYS_PARA;
  }
  char conf[ORU_DIR_LEN] = {0};
  if (DumpNorvaneAgentConfFilePath(conf, sizeof conf) != 0 || refresh_file_to_usb(conf) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh file %s to usb fail~~", conf);
    return DA_ERR_SET_SYS_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "set_sys_pms_interval ok, pms_interval:%s", sys_value);
  return 0;
}
