// The light-weight thread runtime: a fixed set of threads running posted tasks in order.
#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tressel.h"

namespace {

struct Runtime {
  std::mutex mu;
  std::condition_variable cv;
  WENDO_INIT_PARAM_S param{};
  bool configured = false;
  bool running = false;
  std::deque<std::pair<void (*)(void *), void *>> tasks;
  uint32_t busy = 0;  // tasks queued or running
};

Runtime &rt() {
  // Never destroyed: its threads may still wait on it while the process exits.
  static Runtime *r = new Runtime;
  return *r;
}

void defaults(WENDO_INIT_PARAM_S *p) {
  *p = WENDO_INIT_PARAM_S{};
  p->stackCount = 1000;
  p->stackSize = 0x8000;
  p->threadNum = 2;
}

void worker(unsigned index) {
  std::string name = "wendo_" + std::to_string(index);
  pthread_setname_np(pthread_self(), name.c_str());
  Runtime &r = rt();
  for (;;) {
    std::pair<void (*)(void *), void *> task;
    {
      std::unique_lock<std::mutex> g(r.mu);
      r.cv.wait(g, [&] { return !r.tasks.empty(); });
      task = r.tasks.front();
      r.tasks.pop_front();
    }
    task.first(task.second);
    std::lock_guard<std::mutex> g(r.mu);
    --r.busy;
  }
}

}  // namespace

int WENDO_ParamInit(WENDO_INIT_PARAM_S *param) {
  if (param == nullptr) return TRESSEL_ERR_PARA;
  defaults(param);
  return TRESSEL_OK;
}

int WENDO_ConfigLwtParam(const WENDO_INIT_PARAM_S *param) {
  if (param == nullptr || param->threadNum == 0 || param->threadNum > 64 || param->stackCount == 0 ||
      param->stackSize < 4096) {
    return TRESSEL_ERR_PARA;
  }
  Runtime &r = rt();
  std::lock_guard<std::mutex> g(r.mu);
  if (r.running) return TRESSEL_ERR_PARA;
  r.param = *param;
  r.configured = true;
  return TRESSEL_OK;
}

int WENDO_Init(void) {
  Runtime &r = rt();
  std::lock_guard<std::mutex> g(r.mu);
  if (r.running) return TRESSEL_OK;
  if (!r.configured) defaults(&r.param);
  for (unsigned i = 0; i < r.param.threadNum; ++i) {
    try {
      std::thread t(worker, i);
      if (r.param.cpuAffinity != 0 && r.param.cpuMask != 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (unsigned c = 0; c < 64; ++c) {
          if ((r.param.cpuMask >> c) & 1u) CPU_SET(c, &set);
        }
        (void)pthread_setaffinity_np(t.native_handle(), sizeof(set), &set);
      }
      t.detach();
    } catch (...) {
      // Threads already started serve alone; none means no runtime.
      if (i == 0) return TRESSEL_ERR_RESOURCE;
      break;
    }
  }
  r.running = true;
  return TRESSEL_OK;
}

int WENDO_Post(void (*fn)(void *), void *arg) {
  if (fn == nullptr) return TRESSEL_ERR_PARA;
  Runtime &r = rt();
  {
    std::lock_guard<std::mutex> g(r.mu);
    if (!r.running) return TRESSEL_ERR_NOT_INIT;
    if (r.busy >= r.param.stackCount) return TRESSEL_ERR_BUSY;
    ++r.busy;
    r.tasks.emplace_back(fn, arg);
  }
  r.cv.notify_one();
  return TRESSEL_OK;
}
