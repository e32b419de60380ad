// What the CM view benchmarks share: the 640-LS view they measure (8 deploy and 8 status KVs per LS, as
// a large metadata pool's view carries them), their clock, the load-average line and the pinning of
// the measuring thread to one core.
#ifndef BENCH_COMMON_CM_LS_VIEW_640_H
#define BENCH_COMMON_CM_LS_VIEW_640_H

#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/cm_ls_view.h"

namespace bench_cm {

constexpr u32 kLs = 640;
constexpr u32 kKvs = 8;

inline void SetKv(CM_KV_S &kv, const std::string &key, const std::string &value) {
  memset(&kv, 0, sizeof(kv));
  memcpy(kv.key, key.data(), key.size());
  kv.valueLen = static_cast<u32>(value.size());
  memcpy(kv.value, value.data(), value.size());
}

// Fills view with kLs LSs held in ls (resized to them).
inline void BuildView(CM_LS_VIEW_S *view, std::vector<CM_LS_S> *ls) {
  ls->assign(kLs, CM_LS_S{});
  view->version = 4242ull << 8;
  snprintf(view->dsName, sizeof(view->dsName), "ds_metadata_pool_1");
  snprintf(view->dsAlias, sizeof(view->dsAlias), "metadata pool 1");
  view->lsNum = kLs;
  view->lsArray = ls->data();
  for (u32 i = 0; i < kLs; ++i) {
    CM_LS_S &e = (*ls)[i];
    e.staticInfo.lsId = 0x90000 + i;
    e.staticInfo.deployInfo.kvNum = kKvs;
    e.dynamicInfo.sessionId = 0x5000000000ull + i;
    e.dynamicInfo.role = 1;
    e.dynamicInfo.privateStatus.kvNum = kKvs;
    for (u32 k = 0; k < kKvs; ++k) {
      SetKv(e.staticInfo.deployInfo.kvArray[k], "lsk_deploy_" + std::to_string(k),
            "10.20." + std::to_string(i % 250) + "." + std::to_string(k));
      SetKv(e.dynamicInfo.privateStatus.kvArray[k], "lsk_status_" + std::to_string(k),
            k % 2 ? "lsv_abnormal" : "lsv_normal");
    }
  }
}

inline double NowS() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline void PrintLoad(const char *when) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// Runs the calling thread (and the threads it starts later) on cpu alone; false (and why, on stderr)
// when it cannot.
inline bool PinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof(set), &set) == 0) return true;
  perror("sched_setaffinity");
  return false;
}

}  // namespace bench_cm

#endif  // BENCH_COMMON_CM_LS_VIEW_640_H
