#include "report/eth_port_stat.h"

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <iterator>
#include <memory>
#include <string>

#include "nrv_root.h"
#include "report/perf_register.h"
#include "report/stat_state.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

eth_port_statistics g_eth_port_result_info;
std::mutex g_eth_port_result_mutex;

namespace {

std::mutex g_eth_thread_lock;  // the monitor thread's life
pthread_t g_eth_thread;
bool g_eth_thread_set = false;

// The counters in sample order, each with its file under the interface's statistics folder.
struct EthCounter {
  nrv_u64 ETH_PORT_INFO::*field;
  const char *file;
};
constexpr EthCounter kEthCounters[] = {
    {&ETH_PORT_INFO::tx_bytes, "tx_bytes"},           {&ETH_PORT_INFO::rx_bytes, "rx_bytes"},
    {&ETH_PORT_INFO::tx_packets, "tx_packets"},       {&ETH_PORT_INFO::rx_packets, "rx_packets"},
    {&ETH_PORT_INFO::tx_error_packets, "tx_errors"},  {&ETH_PORT_INFO::rx_error_packets, "rx_errors"},
    {&ETH_PORT_INFO::tx_drop_packets, "tx_dropped"},  {&ETH_PORT_INFO::rx_drop_packets, "rx_dropped"},
};
constexpr size_t kEthByteCounters = 2;  // tx_bytes and rx_bytes: kilobytes per second

// Real /sys/class/net entries are links; a file system that does not fill d_type is asked by lstat.
bool EthEntryIsLink(const std::string &dir, const dirent *e) {
  if (e->d_type != DT_UNKNOWN) return e->d_type == DT_LNK;
  struct stat st {};
  return lstat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// One counter file's number; 0 (logged) when it cannot be opened or holds none.
nrv_u64 EthReadCounter(const std::string &path) {
  FILE *f = fopen(path.c_str(), "re");
  if (f == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "open %s file fail!(errno code: %d)", path.c_str(), errno);
    return 0;
  }
  // The number as "%llu" would read it, through strtoull: a value beyond 64 bits is the maximum rather
  // than undefined.
  char text[64];
  unsigned long long v = 0;
  char *end = text;
  if (fgets(text, sizeof text, f) != nullptr) v = strtoull(text, &end, 10);
  if (end == text) {
    ORU_LOG(ORU_LOG_ERROR, "get %s error", path.c_str());
    v = 0;
  }
  fclose(f);
  return v;
}

// The port's index among the table's ports, or -1.
int EthFindPort(const char *objchar) {
  std::lock_guard<std::mutex> g(g_eth_port_result_mutex);
  size_t len = strnlen(objchar, ETH_PORT_OBJ_LEN);
  for (int i = 0; i < g_eth_port_result_info.port_num; ++i) {
    const char *have = g_eth_port_result_info.last_iostat_info[i].objchar;
    if (strnlen(have, ETH_PORT_OBJ_LEN) == len && memcmp(have, objchar, len) == 0) return i;
  }
  return -1;
}

}  // namespace

void InsertEthPortInfo(const ETH_PORT_INFO &counters) {
  std::lock_guard<std::mutex> g(g_eth_port_result_mutex);
  eth_port_statistics &t = g_eth_port_result_info;
  if (t.port_num >= ETH_PORT_MAX) {
    ORU_LOG(ORU_LOG_DEBUG, "[perf_stat] eth port table is full, obj[%s] dropped", counters.objchar);
    return;
  }
  int at = t.port_num;
  t.last_iostat_info[at] = counters;
  t.iostat_info[at] = ETH_PORT_INFO{};
  memcpy(t.iostat_info[at].objchar, counters.objchar, ETH_PORT_OBJ_LEN);
  int rc = PERF_AddObject(STAT_TYPE_ETH_PORT, counters.objchar);
  if (rc == PERF_ERR_EXIST) {
    ORU_LOG(ORU_LOG_WARN, "[perf_stat] add eth object is exist, obj[%s]", counters.objchar);
  } else if (rc != 0) {
    ORU_LOG(ORU_LOG_INFO, "[perf_stat] addeth object railed, obj[%s]", counters.objchar);
  } else {
    ORU_LOG(ORU_LOG_DEBUG, "[perf_stat] add eth object success, obj[%s]", counters.objchar);
  }
  ++t.port_num;
}

void CalcEthPortInfo(int index, const ETH_PORT_INFO &counters) {
  std::lock_guard<std::mutex> g(g_eth_port_result_mutex);
  eth_port_statistics &t = g_eth_port_result_info;
  if (index < 0 || index >= t.port_num) return;
  ETH_PORT_INFO &last = t.last_iostat_info[index];
  ETH_PORT_INFO &rate = t.iostat_info[index];
  for (size_t k = 0; k < std::size(kEthCounters); ++k) {
    auto field = kEthCounters[k].field;
    nrv_u64 d = counters.*field - last.*field;  // a counter that went down wraps
    double per_second = static_cast<double>(d) / (k < kEthByteCounters ? 5120.0 : 5.0);
    rate.*field = static_cast<nrv_u64>(per_second);
  }
  last = counters;
}

int GetCurrentEthStat() {
  const char *host = stat_host_id();
  if (host[0] == '\0') return 1;
  const std::string dir = nrv_rooted(ETH_SYS_CLASS_NET);
  std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
  if (!d) {
    ORU_LOG(ORU_LOG_ERROR, "open %s dir fail!\n", dir.c_str());
    return 1;
  }
  while (const dirent *e = readdir(d.get())) {
    if (!EthEntryIsLink(dir, e) || strcmp(e->d_name, "lo") == 0) continue;
    std::string stats = dir + "/" + e->d_name + "/statistics/";
    if (stats.size() > ETH_PORT_PATH_MAX) {
      ORU_LOG(ORU_LOG_ERROR, "snprintf_s excute pathName(%s) error!(%d)", e->d_name, -1);
      continue;
    }
    ETH_PORT_INFO now{};
    int n = snprintf(now.objchar, sizeof now.objchar, "%s:%s", host, e->d_name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof now.objchar) {
      ORU_LOG(ORU_LOG_ERROR, "snprintf_s excute g_host_id: %s, entry->d_name: %s error!(%d)", host, e->d_name, -1);
      continue;
    }
    unsigned long long v[std::size(kEthCounters)];
    for (size_t k = 0; k < std::size(kEthCounters); ++k) {
      now.*kEthCounters[k].field = EthReadCounter(stats + kEthCounters[k].file);
      v[k] = now.*kEthCounters[k].field;
    }
    ORU_LOG(ORU_LOG_DEBUG, "get port info=%s %llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu", now.objchar, v[0], v[1], v[2],
            v[3], v[4], v[5], v[6], v[7]);
    int at = EthFindPort(now.objchar);
    if (at >= 0) {
      CalcEthPortInfo(at, now);
    } else {
      InsertEthPortInfo(now);
    }
  }
  return 0;
}

void *EthPortPerfMonitorCfgService(void *) {
  ORU_LOG(ORU_LOG_INFO, "Starting service eth perf monitor cfg server thread....");
  while (g_stat_terminated.load() == 0) {
    (void)GetCurrentEthStat();
    nrv_schedule_sleep_ms(ETH_PORT_PASS_MS);
  }
  return nullptr;
}

int StartEthPortPerfMonitor() {
  std::lock_guard<std::mutex> g(g_eth_thread_lock);
  if (g_eth_thread_set) return 0;  // one monitor per process
  int err = pthread_create(&g_eth_thread, nullptr, EthPortPerfMonitorCfgService, nullptr);
  if (err != 0) {
    ORU_LOG_ERRNO(err);
    ORU_LOG(ORU_LOG_ERROR, "failed to create service eth perf monitor thread");
    return 1;
  }
  pthread_setname_np(g_eth_thread, "eth_perf_mon");
  g_eth_thread_set = true;
  return 0;
}

int perfSampleEthData(uint64_t type_id, const char *object_id, PERF_SAMPLE_TYPE_E sample_type,
                      PERF_SAMPLING_DATA_U *data) {
  if (check_perf_input_param(type_id, STAT_TYPE_ETH_PORT, object_id, sample_type, data) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[perf_stat] callback perf input param is wrong.");
    return -1;
  }
  std::lock_guard<std::mutex> g(g_eth_port_result_mutex);
  const eth_port_statistics &t = g_eth_port_result_info;
  if (t.port_num == 0) {
    ORU_LOG(ORU_LOG_ERROR, "[perf_stat] port num is 0.");
    return -1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "[perf_stat] start sample port ObjectID: %s", object_id);
  for (int i = 0; i < t.port_num; ++i) {
    const ETH_PORT_INFO &p = t.iostat_info[i];
    if (strncmp(p.objchar, object_id, ETH_PORT_OBJ_LEN) != 0) continue;
    for (size_t k = 0; k < std::size(kEthCounters); ++k) data[k].uiData = static_cast<nrv_u32>(p.*kEthCounters[k].field);
    ORU_LOG(ORU_LOG_DEBUG, "[perf_stat]ObjectID: %s, objchar:%s, all pool sample data: %u,%u,%u,%u,%u,%u,%u,%u.",
            object_id, p.objchar, data[0].uiData, data[1].uiData, data[2].uiData, data[3].uiData, data[4].uiData,
            data[5].uiData, data[6].uiData, data[7].uiData);
    return 0;
  }
  ORU_LOG(ORU_LOG_DEBUG, "[perf_stat] can not find pool ObjectID: %s", object_id);
  return -1;
}

void eth_port_stat_TEST_stop() {
  std::lock_guard<std::mutex> g(g_eth_thread_lock);
  if (!g_eth_thread_set) return;
  int was = g_stat_terminated.exchange(1);
  pthread_join(g_eth_thread, nullptr);
  g_stat_terminated = was;
  g_eth_thread_set = false;
}

void eth_port_stat_TEST_clear() {
  std::lock_guard<std::mutex> g(g_eth_port_result_mutex);
  g_eth_port_result_info = eth_port_statistics{};
}
