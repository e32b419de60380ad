// One-click probing against fping: 100 loop-back peers probed 30 times each by the one-click ICMP
// path, then by fping in the same run. Prints CPU time per answered probe and the median and
// 99th-percentile round trip of both, and the ratios. The one-click ticks run twice: paced one per
// millisecond (fping sends one probe per millisecond), the figures the ratios use, and back to back,
// where a tick's answers queue behind the sends of the next ticks.
//   bench_one_click [fping path]     (default /usr/bin/fping; root for raw ICMP and fping's pacing)
#include <arpa/inet.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/fping_figures.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon_dev.h"
#include "devmon/devmon_later.h"
#include "devmon/devmon_ping.h"
#include "devmon/devmon_poller.h"
#include "devmon/devmon_timer.h"
#include "net_module/net_type.h"
#include "network_subhealth/one_click.h"
#include "utility/oru_dir.h"

namespace {

using bench_probe::CpuSeconds;
using bench_probe::Figures;
using bench_probe::Percentile;

constexpr int kPeersPerLocal = 50;
constexpr const char *kLocals[] = {"127.0.0.1", "127.0.0.2"};
int g_mode = 1;
int ModeOf(uint8_t) { return g_mode; }

std::string Peer(int i) { return "127.0.1." + std::to_string(i + 1); }

std::vector<char> Entry(const char *local, int first) {
  std::vector<char> e(sizeof(check_entry_v51_t) + CHECK_ENTRY_PEER_LEN * kPeersPerLocal, 0);
  check_entry_v51_t head{};
  snprintf(head.ip, sizeof head.ip, "%s", local);
  head.ip_num = kPeersPerLocal;
  head.storage_net_type = 0;
  memcpy(e.data(), &head, sizeof head);
  for (int i = 0; i < kPeersPerLocal; ++i) {
    std::string p = Peer(first + i);
    memcpy(e.data() + sizeof head + i * CHECK_ENTRY_PEER_LEN, p.data(), p.size());
  }
  return e;
}

bool AllAnswered() {
  for (const auto &e : OneClickData::Map())
    for (const auto &p : e.second)
      for (const auto &port : p.second.tripTime)
        for (const auto &s : port)
          if (s.load() == 0) return false;
  return true;
}

// The one-click probes: every tick of a run, paced tick_us apart (0: back to back), waiting for the
// answers of every ten ticks (at most 1 s) so that no socket buffer overflows.
bool RunOneClick(Figures *f, bool *icmp, int tick_us) {
  OneClick &one = OneClick::GetInstance();
  g_mode = 1;
  OneClickSetBondModeSource(ModeOf);
  int first = 0;
  for (const char *local : kLocals) {
    std::vector<char> e = Entry(local, first);
    first += kPeersPerLocal;
    if (one.NetSubHealthCtrl(ADD_ONE_LOCAL_PING, e.data(), static_cast<unsigned>(e.size()), nullptr, 0, nullptr) !=
        0) {
      fprintf(stderr, "one-click: the list was refused (no ICMP socket?)\n");
      return false;
    }
  }
  *icmp = true;
  OneClickTcpPing &probe = OneClickTcpPing::GetInstance();
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  auto next = std::chrono::steady_clock::now();
  for (int tick = 0; tick < ONE_CLICK_TICKS; ++tick) {
    if (tick_us > 0) {
      std::this_thread::sleep_until(next);
      next += std::chrono::microseconds(tick_us);
    }
    probe.SendPingForPingList(tick);
    if (tick % 10 == 9) {
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (!AllAnswered() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  getrusage(RUSAGE_SELF, &after);
  f->cpu_s = CpuSeconds(after) - CpuSeconds(before);
  for (const auto &e : OneClickData::Map())
    for (const auto &p : e.second)
      for (const auto &port : p.second.tripTime)
        for (const auto &s : port) {
          uint32_t v = s.load();
          if (v != 0 && v != ONE_CLICK_NO_PROBE) {
            ++f->answered;
            f->trips_us.push_back(v);
          }
        }
  probe.ClearData();
  one.ClearData();
  return true;
}

// fping, 30 probes to each of the same peers, 10 ms apart per peer and 1 ms between peers: its CPU
// time from wait4, its round trips from the -C report (milliseconds with two decimals).
bool RunFping(const char *path, Figures *f) {
  std::vector<std::string> args = {path, "-q", "-C", "30", "-p", "10", "-i", "1", "-t", "500"};
  for (int i = 0; i < 2 * kPeersPerLocal; ++i) args.push_back(Peer(i));
  return bench_probe::RunFping(args, f);
}

}  // namespace

int main(int argc, char **argv) {
  const char *fping = argc > 1 ? argv[1] : "/usr/bin/fping";
  // A bare root: the probe set-up's script calls and logs stay inside it.
  char root[] = "/tmp/bench_one_click_XXXXXX";
  if (mkdtemp(root) == nullptr) return 1;
  std::string conf = std::string(root) + "/opt/kelvane/agent/conf";
  if (system(("mkdir -p '" + conf + "'").c_str()) != 0) return 1;
  setenv("NORVANE_ROOT", root, 1);
  oru_dir_init();
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  g_node_network_info = {};
  g_node_network_info.is_tcp_net = 1;
  g_node_network_info.is_tcp_net_fe = 1;
  g_agent_sys_val.cluster_ip_family = 0;
  g_agent_sys_val.storage_ip_family = 0;
  if (devmon_timer_initialize() != 0) return 1;
  nrv_poller_t poller{};
  if (nrv_init_poller_uvo(1024, &poller) != 0) return 1;
  devmon_set_ping_poller(&poller);
  std::atomic<bool> stop{false};
  std::thread pump([&] {
    while (!stop.load()) nrv_poller_wait_uvo(&poller, 10);
  });

  Figures one, burst, fp;
  bool icmp = false;
  bool ok = RunOneClick(&one, &icmp, 1000) && RunOneClick(&burst, &icmp, 0) && RunFping(fping, &fp);
  stop = true;
  pump.join();
  devmon_set_ping_poller(nullptr);
  nrv_fnlz_poller_uvo(&poller);
  (void)system(("rm -rf '" + std::string(root) + "'").c_str());
  if (!ok || one.answered == 0 || burst.answered == 0 || fp.answered == 0) return 2;

  auto show = [](const char *name, const Figures &f) {
    printf("%-10s answered %5zu  cpu/probe %7.2f us  median %7.1f us  p99 %7.1f us\n", name, f.answered,
           f.cpu_s * 1e6 / static_cast<double>(f.answered), Percentile(f.trips_us, 0.5),
           Percentile(f.trips_us, 0.99));
  };
  show("one-click", one);
  show("burst", burst);
  show("fping", fp);
  double cpu_ratio = (one.cpu_s / static_cast<double>(one.answered)) / (fp.cpu_s / static_cast<double>(fp.answered));
  double median_ratio = Percentile(one.trips_us, 0.5) / Percentile(fp.trips_us, 0.5);
  printf("cpu per probe: %.2f x fping (goal <= 2)   median round trip: %.2f x fping (goal <= 1.5)\n", cpu_ratio,
         median_ratio);
  return 0;
}
