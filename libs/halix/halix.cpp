// The trace-point registry, arming, pauses and the kill action.
#include "halix.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Point {
  HALIX_TRACEP_NEW_S rec;
  bool registered = false;
  bool spent = false;  // its last hit was handed out; the place disarms it next
  uint32_t paused = 0;
  uint64_t release_gen = 0;  // bumped by every release; a paused thread waits for a new value
};

struct Registry {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::unique_ptr<Point>> points;  // never erased: places may hold a record
};

Registry &registry() {
  static Registry *r = new Registry;  // never destroyed: used until the process ends
  return *r;
}

std::atomic<HALIX_KILL_HOOK> g_kill_hook{nullptr};

Point *find(Registry &r, const char *name) {
  auto it = r.points.find(name);
  return it == r.points.end() ? nullptr : it->second.get();
}

void copy_cut(char *dst, size_t cap, const char *src) {
  size_t n = src == nullptr ? 0 : strnlen(src, cap - 1);
  if (n > 0) memcpy(dst, src, n);
  dst[n] = '\0';
}

void disarm(Registry &r, Point *p) {
  if (p->rec.iActive != 0) {
    p->rec.iActive = 0;
    halix_armed_points.fetch_sub(1);
  }
  ++p->release_gen;
  r.cv.notify_all();
}

Point *point_of(Registry &r, const HALIX_TRACEP_NEW_S *record) {
  for (auto &[name, p] : r.points) {
    if (&p->rec == record) return p.get();
  }
  return nullptr;
}

}  // namespace

std::atomic<int32_t> halix_armed_points{0};

void HALIX_TracePointInit(void) {}

int32_t HALIX_ZOV_regTracePoint(uint32_t mid, const char *name, const char *desc, FN_TRACEP_COMMON_T hook) {
  if (name == nullptr || name[0] == '\0' || strlen(name) >= sizeof(HALIX_TRACEP_NEW_S::szName)) return -1;
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  auto &slot = r.points[name];
  if (!slot) {
    slot = std::make_unique<Point>();
    memset(&slot->rec, 0, sizeof(slot->rec));
    copy_cut(slot->rec.szName, sizeof(slot->rec.szName), name);
  }
  slot->registered = true;
  slot->rec.uiPid = mid;
  slot->rec.fnHook = hook;
  copy_cut(slot->rec.szDesc, sizeof(slot->rec.szDesc), desc);
  return 0;
}

int32_t HALIX_ZOV_unregTracePoint(uint32_t, const char *name) {
  if (name == nullptr) return 0;
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  if (Point *p = find(r, name)) {
    disarm(r, p);
    p->registered = false;
  }
  return 0;
}

int32_t HALIX_TpStartStub(const char *name, HALIX_TRACEP_NEW_S **record, int32_t *notRegistered) {
  if (halix_armed_points.load(std::memory_order_acquire) == 0 || name == nullptr) return -1;
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  Point *p = find(r, name);
  if (notRegistered != nullptr) *notRegistered = p != nullptr && p->registered ? 0 : 1;
  if (p == nullptr || !p->registered || p->rec.iActive == 0 || p->spent) return -1;
  if (record != nullptr) *record = &p->rec;
  if (p->rec.timeAlive == 0) return 1;
  if (--p->rec.timeAlive > 0) return static_cast<int32_t>(p->rec.timeAlive);
  p->spent = true;
  return 0;
}

void HALIX_ZOV_doTracePointPause(HALIX_TRACEP_NEW_S *record) {
  Registry &r = registry();
  std::unique_lock<std::mutex> g(r.mu);
  Point *p = point_of(r, record);
  if (p == nullptr) return;
  const uint64_t gen = p->release_gen;
  ++p->paused;
  r.cv.notify_all();
  r.cv.wait(g, [&] { return p->release_gen != gen; });
  --p->paused;
}

int32_t HALIX_ZOV_deactiveTracePoint(uint32_t, const char *name) {
  if (name == nullptr) return -1;
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  Point *p = find(r, name);
  if (p == nullptr) return -1;
  disarm(r, p);
  return 0;
}

void HALIX_VAV_doTracePointPause(HALIX_TRACEP_NEW_S *record) { HALIX_ZOV_doTracePointPause(record); }

int32_t HALIX_VAV_deactiveTracePoint(uint32_t mid, const char *name) { return HALIX_ZOV_deactiveTracePoint(mid, name); }

int32_t HALIX_ActivateTracePoint(const char *name, int32_t type, const char *param, uint32_t timeAlive) {
  if (name == nullptr || type < HALIX_TP_TYPE_CALLBACK || type >= HALIX_TP_TYPE_BUTT) return -1;
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  Point *p = find(r, name);
  if (p == nullptr || !p->registered) return -1;
  p->rec.type = type;
  p->rec.timeAlive = timeAlive;
  p->spent = false;
  copy_cut(p->rec.stParam.achParamData, sizeof(p->rec.stParam.achParamData), param);
  if (p->rec.iActive == 0) {
    p->rec.iActive = 1;
    halix_armed_points.fetch_add(1);
  }
  return 0;
}

uint32_t HALIX_ReleaseTracePoint(const char *name) {
  if (name == nullptr) return 0;
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  Point *p = find(r, name);
  if (p == nullptr) return 0;
  ++p->release_gen;
  r.cv.notify_all();
  return p->paused;
}

uint32_t HALIX_TracePointPaused(const char *name) {
  if (name == nullptr) return 0;
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  Point *p = find(r, name);
  return p == nullptr ? 0 : p->paused;
}

void HALIX_KillSelf(void) {
  HALIX_KILL_HOOK hook = g_kill_hook.load();
  if (hook != nullptr) {
    hook();
    return;
  }
  kill(getpid(), SIGKILL);
}

void HALIX_SetKillHook(HALIX_KILL_HOOK hook) { g_kill_hook.store(hook); }

void HALIX_ForEachTracePoint(HALIX_TP_VISIT_FN fn, void *ctx) {
  if (fn == nullptr) return;
  std::vector<std::pair<HALIX_TRACEP_NEW_S, uint32_t>> snapshot;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.mu);
    for (const auto &[name, p] : r.points) {
      if (p->registered) snapshot.emplace_back(p->rec, p->paused);
    }
  }
  // Visited without the lock: the visitor may call back into the library.
  for (const auto &[rec, paused] : snapshot) fn(&rec, paused, ctx);
}
