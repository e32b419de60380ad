// One 640-LS view event (8 deploy and 8 status KVs per LS) from the notification library's handler to a
// client's view callback, against protobuf-c's unpack and free of the same bytes, side by side in one
// run. The client is opened as a storage process opens it, without servers: the event is handed to the
// handler as the library hands it over. Every event is a newer view that differs from the last in
// more than its version, so each one reaches the callback (the program checks it did). The measuring
// thread is pinned to one core (the library's own threads are not); the load average is printed before
// and after, the machine being shared.
//   bench_cm_view [cpu] [rounds]     cpu: the core to pin to (default: the last); rounds (default 7)
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cm_client.h"
#include "cm_client_intf.pb-c.h"
#include "cm_client_manager.h"
#include "cm_client_open.h"
#include "cm_client_view_event.h"
#include "cm_ls_view_codec.h"
#include "common/cm_big_lock.h"
#include "common/cm_ls_view.h"
#include "common/cm_ls_view_640.h"

namespace {

using namespace torvo::cm::client;

using bench_cm::kKvs;
using bench_cm::kLs;
constexpr int kViewsPerRound = 20;
constexpr const char *kTopic = "ds_metadata_pool_1";  // the DS of bench_cm::BuildView

std::atomic<uint64_t> g_heard{0};
std::string g_root;  // the sandbox root, removed at the end

void on_view(void *, CM_LS_VIEW_S *view) {
  if (view->lsNum == kLs) g_heard.fetch_add(1, std::memory_order_relaxed);
}

struct View {
  CM_LS_VIEW_S v{};
  std::vector<CM_LS_S> ls;
};

// The serial-th view: a newer version, and one LS's run state flipped from the view before.
bool packed(View &w, uint64 serial, std::string *out) {
  w.v.version = cm_composeVersion(serial, 0);
  w.ls[0].dynamicInfo.runState = static_cast<int32>(serial % 2);
  void *msg = nullptr;
  u32 len = 0;
  if (encodeCmLsView(&w.v, &msg, &len) != 0) return false;
  out->assign(static_cast<char *>(msg), len);
  freePbMsg(&msg);
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A virtual LS's client opened as a storage process opens it (the library brought up in a sandbox
// root of its own, the servers of its host list absent), subscribed to kTopic with on_view.
std::shared_ptr<cm_client> open_client() {
  char root[] = "/tmp/bench_cm_view_XXXXXX";
  if (mkdtemp(root) == nullptr) return nullptr;
  const std::string proc = std::string(root) + "/proc";
  FILE *cpuinfo = mkdir(proc.c_str(), 0700) == 0 ? fopen((proc + "/cpuinfo").c_str(), "w") : nullptr;
  if (cpuinfo == nullptr) return nullptr;
  fputs("flags : fpu\n", cpuinfo);  // a physical machine
  fclose(cpuinfo);
  g_root = root;
  setenv("NORVANE_ROOT", root, 1);
  CM_REG_VIRTUAL_LS_S reg{};
  reg.lsId = 5;
  snprintf(reg.virtualDsName, sizeof(reg.virtualDsName), "ds");
  reg.handleEvent = [](CM_EVENT_S *) {};
  u32 id = 0;
  if (CM_openClientForVirtualLs("901:127.0.0.1:1,902:127.0.0.1:2,903:127.0.0.1:3", &reg, &id) != 0) return nullptr;
  CM_BIG_LOCK();
  std::shared_ptr<cm_client> client = cm_client_manager::get_instance()->get_client(id);
  if (client != nullptr) {
    cmc_subscribe_res_t res{};
    snprintf(res.view_name, sizeof(res.view_name), "%s", kTopic);
    res.cb_fun = on_view;
    client->cache_sublsview_res(&res);
  }
  CM_BIG_UNLOCK();
  return client;
}

// As a storage process, it never tears the library down: its threads run until the process ends.
[[noreturn]] void finish(int code) {
  fflush(stdout);
  std::error_code ec;
  if (!g_root.empty()) std::filesystem::remove_all(g_root, ec);
  _exit(code);
}

}  // namespace

int main(int argc, char **argv) {
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  const int cpu = argc > 1 ? atoi(argv[1]) : static_cast<int>(cpus - 1);  // the last core by default
  const int rounds = argc > 2 ? atoi(argv[2]) : 7;
  // The library's threads start unpinned; only the measuring thread keeps to its core.
  std::shared_ptr<cm_client> client = open_client();
  if (client == nullptr) {
    fprintf(stderr, "the client cannot be opened\n");
    finish(1);
  }
  if (!bench_cm::PinTo(cpu)) finish(1);
  View w;
  bench_cm::BuildView(&w.v, &w.ls);
  std::string one;
  if (!packed(w, 1, &one)) finish(1);
  printf("view: %u LS, %u deploy and %u status KVs each, %zu bytes packed; pinned to cpu %d of %ld\n", kLs, kKvs,
         kKvs, one.size(), cpu, cpus);
  bench_cm::PrintLoad("before");

  std::vector<double> ours, theirs;  // microseconds per view
  uint64 serial = 0;
  std::vector<std::string> events(kViewsPerRound);
  char topic[64];
  snprintf(topic, sizeof(topic), "%s", kTopic);
  for (int r = 0; r < rounds; ++r) {
    for (std::string &e : events) {
      if (!packed(w, ++serial, &e)) finish(1);
    }
    const uint64_t heard = g_heard.load();
    double t0 = bench_cm::NowS();
    for (std::string &e : events) {
      pruv_event_s ev{PRUV_EVENT_TYPE_DATA, 0, e.size(), e.data()};
      handle_subscribe_ls_view_event_withlock(&ev, topic);
    }
    ours.push_back((bench_cm::NowS() - t0) * 1e6 / kViewsPerRound);
    if (g_heard.load() != heard + kViewsPerRound) {
      fprintf(stderr, "round %d: %llu of %d views reached the callback\n", r,
              static_cast<unsigned long long>(g_heard.load() - heard), kViewsPerRound);
      finish(2);
    }
    t0 = bench_cm::NowS();
    for (const std::string &e : events) {
      CMLSVIEW *v = cmlsview__unpack(nullptr, e.size(), reinterpret_cast<const uint8_t *>(e.data()));
      if (v == nullptr || v->n_lsarray != kLs) finish(1);
      cmlsview__free_unpacked(v, nullptr);
    }
    theirs.push_back((bench_cm::NowS() - t0) * 1e6 / kViewsPerRound);
  }
  bench_cm::PrintLoad("after");
  const double a = median(ours), b = median(theirs);
  printf("medians of %d rounds of %d views: handler to callback %.1f us, protobuf-c unpack and free %.1f us, "
         "ratio %.2f (goal at most 3)\n",
         rounds, kViewsPerRound, a, b, a / b);
  finish(0);
}
