// The NIC plugin's one-second error timer. Its passes run scripts of up to 10 + 600 s per NIC; on the
// timer thread they would stall the 100-ms probing and every other device-monitor timer, so the timer
// only decides which passes fall due and hands them to one pass worker. A pass falling due while the
// worker is busy is skipped (logged); the next one that falls due runs.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "devmon/devmon_conf.h"
#include "devmon/devmon_nic.h"
#include "utility/oru_sub_health_log.h"

namespace {

struct PassWorker {
  std::mutex lock;
  std::condition_variable cv;
  std::thread thread;
  bool stop = false;
  bool busy = false;  // a pass is handed over or running
  bool want_nic = false;
  bool want_pcie = false;
  int runs = 0;
  int skipped = 0;
  nrv_u64 nic_calls = 0;
  nrv_u64 pcie_calls = 0;
};
// Lives for the process: the worker may still run when the process ends.
PassWorker &g_worker = *new PassWorker;

void WorkerLoop() {
  std::unique_lock<std::mutex> lk(g_worker.lock);
  for (;;) {
    g_worker.cv.wait(lk, [] { return g_worker.stop || g_worker.busy; });
    if (g_worker.stop) return;
    bool nic = g_worker.want_nic;
    bool pcie = g_worker.want_pcie;
    lk.unlock();
    if (nic) NIC_error_timer_handler(nullptr);
    if (pcie) PCIe_error_timer_handler(nullptr);
    lk.lock();
    g_worker.busy = false;
    ++g_worker.runs;
    g_worker.cv.notify_all();
  }
}

}  // namespace

int error_timer_handler(nrv_u32) {
  std::lock_guard<std::mutex> lk(g_worker.lock);
  nrv_u64 nic_every = g_subhealth_speed_interval != 0 ? g_subhealth_speed_interval : 1;
  nrv_u64 pcie_every = g_subhealth_pcie_speed_interval != 0 ? g_subhealth_pcie_speed_interval : 1;
  bool nic = g_worker.nic_calls % nic_every == 0;
  bool pcie = g_worker.pcie_calls % pcie_every == 0;
  ++g_worker.nic_calls;
  ++g_worker.pcie_calls;
  if (!nic && !pcie) return 0;
  if (g_worker.busy) {
    ++g_worker.skipped;
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[nic_speed]the previous speed pass still runs, this pass is skipped");
    return 0;
  }
  g_worker.busy = true;
  g_worker.want_nic = nic;
  g_worker.want_pcie = pcie;
  if (!g_worker.thread.joinable()) {
    g_worker.stop = false;
    g_worker.thread = std::thread(WorkerLoop);
  }
  g_worker.cv.notify_all();
  return 0;
}

void devmon_error_pass_worker_stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(g_worker.lock);
    g_worker.stop = true;
    g_worker.cv.notify_all();
    t = std::move(g_worker.thread);
  }
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> lk(g_worker.lock);
  g_worker.stop = false;
  g_worker.busy = false;  // a pass handed over but not begun is dropped with the worker
}

bool devmon_error_pass_wait_idle(int timeout_ms) {
  std::unique_lock<std::mutex> lk(g_worker.lock);
  return g_worker.cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [] { return !g_worker.busy; });
}

int devmon_error_passes_run() {
  std::lock_guard<std::mutex> lk(g_worker.lock);
  return g_worker.runs;
}

int devmon_error_passes_skipped() {
  std::lock_guard<std::mutex> lk(g_worker.lock);
  return g_worker.skipped;
}

void devmon_error_timer_TEST_reset() {
  devmon_error_pass_worker_stop();
  std::lock_guard<std::mutex> lk(g_worker.lock);
  g_worker.runs = 0;
  g_worker.skipped = 0;
  g_worker.nic_calls = 0;
  g_worker.pcie_calls = 0;
}
