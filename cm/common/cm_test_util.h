// Test helpers of cm/common's tests: the CM log lines, registered memory tables, a sandbox root.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "cm_big_lock.h"
#include "cm_mem.h"
#include "cm_timer.h"
#include "tvax_fake_clock.h"
#include "tvlog.h"

namespace cm_test {

struct Line {
  int level;
  std::string func;
  std::string text;
};

// Collects the lines of module 392 written while alive (any thread).
class CmLog {
 public:
  CmLog() { tvlog_set_capture(&CmLog::add, this); }
  ~CmLog() { tvlog_set_capture(nullptr, nullptr); }
  CmLog(const CmLog &) = delete;
  CmLog &operator=(const CmLog &) = delete;

  std::vector<Line> lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  // Lines whose text contains part.
  size_t count(const std::string &part) {
    std::lock_guard<std::mutex> g(mu_);
    size_t n = 0;
    for (const Line &l : lines_) n += l.text.find(part) != std::string::npos;
    return n;
  }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::string> out;
    for (const Line &l : lines_) out.push_back(l.text);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    lines_.clear();
  }

 private:
  static void add(void *ctx, uint32_t module, int level, const char *, int, const char *func, const char *text) {
    if (module != 392) return;
    auto *self = static_cast<CmLog *>(ctx);
    std::lock_guard<std::mutex> g(self->mu_);
    self->lines_.push_back({level, func, text});
  }
  std::mutex mu_;
  std::vector<Line> lines_;
};

// A start for a fake clock later than any before it in this process (10,000 s apart): the log
// statements keep their limiter state for the life of the process, and a real clock never goes back.
inline uint64_t fresh_clock_start_ns() {
  static uint64_t next = 1000000ull * 1000000000ull;
  next += 10000ull * 1000000000ull;
  return next;
}

// A free-running fake clock from a fresh start, for a case that counts limited log lines: every gated
// limiter it meets refills at its first line, whatever earlier cases spent; sleeps return at once.
class FreshClock : public tvax_test::FakeClock {
 public:
  FreshClock() : tvax_test::FakeClock(fresh_clock_start_ns()) { run_free(); }
};

// Switches the debug level of module 392 on while alive.
class DebugLevel {
 public:
  DebugLevel() { tvlog_set_level(392, TVLOG_LEVEL_DEBUG); }
  ~DebugLevel() { tvlog_set_level(392, TVLOG_LEVEL_INFO); }
};

// A pool entry of a group table.
inline CM_UMM_MEM_INFO_S pool(u32 idx, const char *name, u32 fixsize, u32 minnum, u32 maxnum, u32 multiuse = 0,
                              s32 recoverType = CM_UMM_RECOVER_TYPE_EXHAUST, u32 type = cm_mem_type_public) {
  CM_UMM_MEM_INFO_S e{};
  e.idx = idx;
  e.name = name;
  e.type = type;
  e.fixsize = fixsize;
  e.minnum = minnum;
  e.maxnum = maxnum;
  e.multiuse = multiuse;
  e.recoverType = recoverType;
  return e;
}

// Registers a pool group with the timer pool (and the caller's pools) and an LV table of classes from
// 64 to 128 KiB usable bytes; tears all down when it goes. One at a time.
class CmMemory {
 public:
  explicit CmMemory(std::vector<CM_UMM_MEM_INFO_S> pools = {}, u32 lv_max = 4096) : pools_(std::move(pools)) {
    pools_.push_back(pool(CM_MPOOL_cm_timer_s, "cm_timer_s", sizeof(CM_TIMER_S), 16, 4096));
    group_ = {1, static_cast<u32>(pools_.size()), pools_.data()};
    static const char *names[] = {"lv_64", "lv_256", "lv_1k", "lv_4k", "lv_16k", "lv_128k"};
    const u32 sizes[] = {64, 256, 1024, 4096, 16384, 131072};
    for (u32 i = 0; i < 6; ++i) {
      const u32 max = i < 4 ? lv_max : 64;
      lv_.push_back(pool(i, names[i], sizes[i] + 8, max < 16 ? max : 16, max));
    }
    ok_ = cm_init_mem_info(&group_) == 0 && cm_init_lv_mem_info(lv_.data(), static_cast<u32>(lv_.size())) == 0;
  }
  ~CmMemory() { cm_fini_mem_info(); }
  CmMemory(const CmMemory &) = delete;
  CmMemory &operator=(const CmMemory &) = delete;
  bool ok() const { return ok_; }
  CM_UMM_MEM_INFO_S &lv(u32 i) { return lv_[i]; }
  std::vector<CM_UMM_MEM_INFO_S> &pools() { return pools_; }

 private:
  std::vector<CM_UMM_MEM_INFO_S> pools_;
  std::vector<CM_UMM_MEM_INFO_S> lv_;
  CM_UMM_MEM_GROUP_S group_{};
  bool ok_ = false;
};

// A temporary folder as NORVANE_ROOT while alive.
class SandboxRoot {
 public:
  SandboxRoot() {
    std::string tmpl = ::testing::TempDir() + "nrv_cm_XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    EXPECT_TRUE(NrvMarkRoot(path_));
    setenv("NORVANE_ROOT", path_.c_str(), 1);
  }
  ~SandboxRoot() {
    unsetenv("NORVANE_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Threads of this process whose name is `name` now (a thread names itself once it runs).
inline size_t threads_named(const std::string &name) {
  size_t n = 0;
  std::error_code ec;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string got;
    std::getline(comm, got);
    n += got == name;
  }
  return n;
}

// The big lock's holder (0 while free) as its owner check reads it: other threads take and leave the
// lock meanwhile.
inline tvax_pthread_t big_lock_holder() { return __atomic_load_n(&g_big_lock_dbg.cur_tid, __ATOMIC_RELAXED); }
inline bool holds_big_lock() { return big_lock_holder() == tvax_thrd_gettid(); }

}  // namespace cm_test
