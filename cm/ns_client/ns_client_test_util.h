// Test helpers of the name-service client: the runtime started once per test process by a first open
// without watches, awaiting what other threads do, and records of the callbacks a case heard.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/cm_big_lock.h"
#include "ns_client.h"
#include "common/cm_test_util.h"
#include "ns_client_distribute.h"
#include "tvax_fake_clock.h"
#include "tvax_await.h"

namespace ns_test {

using namespace std::chrono_literals;
constexpr auto kLimit = 20s;  // guard against a hang, never a timing
constexpr u32 kClientLs = 77;

// Holds the big lock while alive.
class BigLock {
 public:
  BigLock() { CM_BIG_LOCK(); }
  ~BigLock() { CM_BIG_UNLOCK(); }
  BigLock(const BigLock &) = delete;
  BigLock &operator=(const BigLock &) = delete;
};

// Waits until cond holds (what another thread does); false when it still does not after kLimit.
inline bool AwaitTrue(const std::function<bool()> &cond) { return tvax_test::await(cond, kLimit); }

// For a call that may spin for good on a lock its own thread holds (a close within a callback run under
// the client's lock), awaited on another thread: when it has not returned, the failure is reported and
// the program ends, since every later case would wait on that lock too.
inline void EndUnless(bool returned, const char *what, const char *file = __builtin_FILE(),
                      int line = __builtin_LINE()) {
  if (returned) return;
  ADD_FAILURE_AT(file, line) << what << " did not return within " << kLimit.count()
                << " s: it waits for a lock that its own thread holds; the program ends here";
  fflush(stdout);
  fflush(stderr);
  std::quick_exit(1);
}

// The process's clock: installed before the runtime starts and kept for the life of the process,
// since the runtime's threads (the CM timer among them) sleep on it until the process ends.
inline tvax_test::FakeClock &ProcessClock() {
  static auto *clock = new tvax_test::FakeClock(cm_test::fresh_clock_start_ns());
  return *clock;
}

// Opens a handle on hosts; the first open of the process starts the runtime (watches, so the message
// layer runs all its threads; loop-back source). 0 when no handle could be opened.
inline ns_hdl_t OpenHandle(const std::string &hosts) {
  (void)ProcessClock();
  ns_hdl_t h = 0;
  if (ns_openByTVUCForNorvane(&h, kClientLs, hosts.c_str(), "127.0.0.1") != 0) return 0;
  return h;
}

// The request adapter's outstanding requests to an LS, counted under the big lock (under which the
// adapter delivers and removes them).
inline size_t AdapterOutstanding(u32 ls) {
  struct Arg {
    u32 ls;
    size_t n;
  } arg{ls, 0};
  BigLock lock;
  (void)cm_hash_for_each_ex(
      &g_msg_adapter_global_mgr.req_hash,
      [](void *record, void *p) -> int32_t {
        auto *a = static_cast<Arg *>(p);
        if (static_cast<adapter_hash_data_s *>(record)->hash.uiKey1 == a->ls) a->n += 1;
        return 0;
      },
      &arg, false);
  return arg.n;
}

// What callbacks were given, in order.
struct Heard {
  std::mutex mu;
  std::vector<s32> results;
  std::vector<std::string> texts;  // what came with a result, as the case renders it
  void add(s32 r, const std::string &text = "") {
    std::lock_guard<std::mutex> g(mu);
    results.push_back(r);
    texts.push_back(text);
  }
  std::vector<s32> got() {
    std::lock_guard<std::mutex> g(mu);
    return results;
  }
  std::vector<std::string> said() {
    std::lock_guard<std::mutex> g(mu);
    return texts;
  }
  size_t count() { return got().size(); }
  bool await(size_t n) {
    return AwaitTrue([&] { return count() >= n; });
  }
};

inline void HearResult(s32 result, void *ctx) { static_cast<Heard *>(ctx)->add(result); }
inline void HearGet(s32 result, ns_name_info_t *info, void *ctx) {
  std::string text;
  if (info != nullptr) text = std::string(info->path) + "=" + std::string(info->value, info->value_len);
  static_cast<Heard *>(ctx)->add(result, text);
}
inline void HearStat(s32 result, const ns_stat_t *stat, void *ctx) {
  std::string text;
  if (stat != nullptr) {
    text = std::to_string(stat->create_idx) + "/" + std::to_string(stat->modify_idx) + "/" + std::to_string(stat->version);
  }
  static_cast<Heard *>(ctx)->add(result, text);
}
inline void HearChildren(s32 result, ns_string_vector_s *v, void *ctx) {
  std::string text;
  if (v != nullptr) {
    text = std::to_string(v->count) + "/" + std::to_string(v->string_len);
    for (u32 i = 0; i < v->count; ++i) text += ":" + std::string(v->strings + i * NS_PATH_LEN);
  }
  static_cast<Heard *>(ctx)->add(result, text);
}
inline void HearCheck(s32 result, ns_multi_info_s *answer, void *ctx) {
  std::string text;
  if (answer != nullptr) {
    for (u32 i = 0; i < answer->ns_info_count; ++i) {
      text += std::string(i > 0 ? "," : "") + answer->ns_info_arr[i].path + "=" +
              std::to_string(answer->ns_info_arr[i].exist);
    }
  }
  static_cast<Heard *>(ctx)->add(result, text);
}

}  // namespace ns_test
