// The device monitor's ICMP probing against fping: 1,000 peer addresses in a second network namespace
// behind a veth pair, each probed 10 times through the ICMP control and the ping poller (answers
// recorded in the links' trip-time slots), then 10 times each by fping in the same run. Prints CPU
// time per answered probe and the median and 99th-percentile round trip of both, and the ratios.
//   bench_devmon_ping [fping path]     (default /usr/bin/fping; root: namespaces, raw ICMP, fping's pacing)
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/fping_figures.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_ctrl.h"
#include "devmon/devmon_link.h"
#include "devmon/devmon_ping.h"
#include "devmon/devmon_poller.h"
#include "devmon/devmon_timer.h"
#include "net_module/net_type.h"
#include "utility/oru_dir.h"

namespace {

using bench_probe::CpuSeconds;
using bench_probe::Figures;
using bench_probe::Percentile;

constexpr int kPeers = 1000;
constexpr int kRounds = 10;
constexpr int kBatch = 1;  // probes in flight at once: one, as fping's spacing keeps it
constexpr const char *kLocal = "10.203.0.1";

std::string Peer(int i) { return "10.203." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250); }

int Run(const std::vector<std::string> &args) {
  std::vector<char *> argv;  // built before the fork: the child of a threaded process allocates nothing
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool LoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  strcpy(ifr.ifr_name, "lo");
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

// This process in a namespace of its own; the peers in a child's, joined by a veth pair. The child's
// kernel answers every probe. Returns the child, or -1.
pid_t MakePeers(const std::string &batch_file) {
  if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp()) return -1;
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    char c = 0;
    if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp()) _exit(1);
    if (write(ready[1], &c, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c;
  if (child < 0 || read(ready[0], &c, 1) != 1) return -1;
  close(ready[0]);
  std::string ns = std::to_string(child);
  FILE *f = fopen(batch_file.c_str(), "w");
  if (f == nullptr) return -1;
  for (int i = 0; i < kPeers; ++i) fprintf(f, "addr add %s/16 dev bdp1\n", Peer(i).c_str());
  fprintf(f, "link set bdp1 up\n");
  fclose(f);
  bool ok = Run({"ip", "link", "add", "bdp0", "type", "veth", "peer", "name", "bdp1", "netns", ns}) == 0 &&
            Run({"ip", "addr", "add", std::string(kLocal) + "/16", "dev", "bdp0"}) == 0 &&
            Run({"ip", "link", "set", "bdp0", "up"}) == 0 &&
            Run({"nsenter", "-t", ns, "-n", "ip", "-batch", batch_file}) == 0;
  if (!ok) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
  }
  return child;
}

nrv_link_t *Link(int i) {
  nrv_link_id_t k{};
  if (create_link_key(kLocal, Peer(i).c_str(), 0, 0, &k) != 0) return nullptr;
  return nrv_map_ipv4_link_get(g_sub_health_ctrl.map_iv4l, &k);
}

bool Answered(int first, int last, int slot) {
  std::lock_guard<std::mutex> lk(g_link_mgr_lock);
  for (int i = first; i < last; ++i)
    if (Link(i)->trip_time[0][slot] == 0) return false;
  return true;
}

// Round r of the probes goes to slot r of window 0 of every link, kBatch links at a time; each batch
// waits for its answers (at most 1 s) before the next.
bool RunDevmon(Figures *f) {
  for (int i = 0; i < kPeers; ++i) {
    if (add_one_ipv4_link(kLocal, Peer(i).c_str(), 0, 0, {LINK_FROM_CHECK_LIST, 1}, 1) != 0) return false;
  }
  ping_event_ctrl_s *ctrl = nullptr;
  {
    std::lock_guard<std::mutex> lk(devmon_ping_ctrl_lock());
    ctrl = devmon_get_ping_ctrl(devmon_ping_ctrl_list(), kLocal, 0);
  }
  if (ctrl == nullptr) {
    fprintf(stderr, "devmon: no ICMP control for %s\n", kLocal);
    return false;
  }
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  for (int r = 0; r < kRounds; ++r) {
    for (int first = 0; first < kPeers; first += kBatch) {
      for (int i = first; i < first + kBatch; ++i) {
        {
          std::lock_guard<std::mutex> lk(g_link_mgr_lock);
          nrv_set_link_trip_time(Link(i), 0, r, 0);
        }
        ping_send_q_entry_s *e = devmon_create_send_q_entry();
        e->ctrl = ctrl;
        e->pkt_len = 64;
        std::string p = Peer(i);
        memcpy(e->ip, p.c_str(), p.size());
        mk_ping_pkt(e->pkt, 64, r, 0, r, 0);
        (void)send_ping_pkt(e);
        devmon_destory_send_q_entry(e);
      }
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (!Answered(first, first + kBatch, r) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  getrusage(RUSAGE_SELF, &after);
  f->cpu_s = CpuSeconds(after) - CpuSeconds(before);
  std::lock_guard<std::mutex> lk(g_link_mgr_lock);
  for (int i = 0; i < kPeers; ++i) {
    for (int r = 0; r < kRounds; ++r) {
      nrv_u32 t = Link(i)->trip_time[0][r];
      if (t != 0 && t != DEVMON_TRIP_IDLE) {
        ++f->answered;
        f->trips_us.push_back(t);
      }
    }
  }
  return true;
}

// fping, 10 probes to each of the same peers: 1 ms between any two, so a round of all peers lasts
// 1 s; its CPU time from wait4, its round trips from the -C report (milliseconds).
bool RunFping(const char *path, Figures *f) {
  std::vector<std::string> args = {path, "-q", "-C", std::to_string(kRounds), "-p", "1000", "-i", "1", "-t", "500"};
  for (int i = 0; i < kPeers; ++i) args.push_back(Peer(i));
  return bench_probe::RunFping(args, f);
}

}  // namespace

int main(int argc, char **argv) {
  const char *fping = argc > 1 ? argv[1] : "/usr/bin/fping";
  // A bare root: the probe set-up's logs stay inside it.
  char root[] = "/tmp/bench_devmon_ping_XXXXXX";
  if (mkdtemp(root) == nullptr) return 1;
  std::string conf = std::string(root) + "/opt/kelvane/agent/conf";
  if (Run({"mkdir", "-p", conf}) != 0) return 1;
  setenv("NORVANE_ROOT", root, 1);
  oru_dir_init();
  pid_t peers = MakePeers(std::string(root) + "/peers.batch");
  if (peers < 0) {
    fprintf(stderr, "cannot make the peer namespace (root needed)\n");
    return 1;
  }
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  g_node_network_info = {};
  g_node_network_info.is_tcp_net = 1;
  g_agent_sys_val.cluster_ip_family = 0;
  g_agent_sys_val.storage_ip_family = 0;
  g_conn_detect_switch = 0;
  if (devmon_timer_initialize() != 0) return 1;
  g_sub_health_ctrl.map_iv4l = nrv_create_ipv4_link_map(DEVMON_LINK_MAP_CAPACITY);
  g_sub_health_ctrl.map_conn_detect = nrv_create_conn_detect_link_map(DEVMON_LINK_MAP_CAPACITY);
  nrv_poller_t poller{};
  if (nrv_init_poller_uvo(1024, &poller) != 0) return 1;
  devmon_set_ping_poller(&poller);
  std::atomic<bool> stop{false};
  std::thread pump([&] {
    while (!stop.load()) {
      nrv_poller_wait_uvo(&poller, 10);
      devmon_ping_reap_retired();
    }
  });

  Figures dm, fp;
  bool ok = RunDevmon(&dm) && RunFping(fping, &fp);
  stop = true;
  pump.join();
  devmon_set_ping_poller(nullptr);
  nrv_fnlz_poller_uvo(&poller);
  kill(peers, SIGKILL);
  waitpid(peers, nullptr, 0);
  (void)Run({"rm", "-rf", root});
  if (!ok || dm.answered == 0 || fp.answered == 0) return 2;

  auto show = [](const char *name, const Figures &f) {
    printf("%-8s answered %6zu  cpu/probe %7.2f us  median %7.1f us  p99 %7.1f us\n", name, f.answered,
           f.cpu_s * 1e6 / static_cast<double>(f.answered), Percentile(f.trips_us, 0.5),
           Percentile(f.trips_us, 0.99));
  };
  show("devmon", dm);
  show("fping", fp);
  double cpu_ratio = (dm.cpu_s / static_cast<double>(dm.answered)) / (fp.cpu_s / static_cast<double>(fp.answered));
  double median_ratio = Percentile(dm.trips_us, 0.5) / Percentile(fp.trips_us, 0.5);
  printf("cpu per probe: %.2f x fping (goal <= 1.5)   median round trip: %.2f x fping (goal <= 1.5)\n", cpu_ratio,
         median_ratio);
  return 0;
}
