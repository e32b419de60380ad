/*
 * Carries event bodies from the callers that receive them to one detached worker thread, which
 * runs their handlers one after another in arrival order. Both save functions wrap their handler
 * in a lambda and go through Save, which copies the body, counts it by tag and wakes Drain. Two
 * atomic function pointers let receivers be registered later; an event that comes before then is
 * logged and dropped. The queue state is shared under one mutex, which is released while a handler
 * runs.
 */
#include "net_module/net_subhealth_devmon.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "net_module/agent_bond.h"
#include "utility/oru_sub_health_log.h"

namespace {

constexpr size_t kMaxBody = 16u << 20;

struct agent_msg_entry_t {
  int type;
  std::vector<uint8_t> msg;
  std::function<void(std::vector<uint8_t> &)> handle;
};

// Lives for the process: its thread never ends.
struct Queue {
  std::mutex agent_msg_lock;
  std::condition_variable cv;
  std::condition_variable idle;  // the chain is empty and no handler runs
  std::deque<agent_msg_entry_t> chain;
  bool busy = false;  // a handler runs
  std::map<int, int> saved, refused;
  std::once_flag started;
  bool running = false;
};

// Never deleted, so the detached thread can still use the mutex and the chain while static objects
// are destroyed at exit.
Queue &Q() {
  static Queue *q = new Queue;
  return *q;
}

void Drain() {
  Queue &q = Q();
  std::unique_lock<std::mutex> lk(q.agent_msg_lock);
  for (;;) {
    // The wait has no timeout, so whoever adds an entry must notify cv.
    q.cv.wait(lk, [&] { return !q.chain.empty(); });
    while (!q.chain.empty()) {
      agent_msg_entry_t e = std::move(q.chain.front());
      q.chain.pop_front();
      // Set before the lock is released: an idle waiter then sees that work is under way although
      // the entry has left the chain. With the lock free, a handler can queue further entries
      // itself without deadlock.
      q.busy = true;
      lk.unlock();
      e.handle(e.msg);
      lk.lock();
      q.busy = false;
    }
    q.idle.notify_all();
  }
}

int StartOnce();

int Save(int tag, const void *body, size_t len, std::function<void(std::vector<uint8_t> &)> fn) {
  // Whatever is queued gets drained, also before (or without) the start-up step.
  (void)StartOnce();
  Queue &q = Q();
  agent_msg_entry_t e{tag, {}, std::move(fn)};
  bool ok = body != nullptr && len >= 1 && len <= kMaxBody;
  // The copy is made before the lock is taken, so a large body does not hold up the worker or
  // other callers.
  if (ok) {
    try {
      e.msg.assign(static_cast<const uint8_t *>(body), static_cast<const uint8_t *>(body) + len);
    } catch (const std::bad_alloc &) {
      ok = false;
    }
  }
  std::lock_guard<std::mutex> lk(q.agent_msg_lock);
  if (!ok) {
    ++q.refused[tag];
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "malloc memory fail");
    return 0;
  }
  ++q.saved[tag];
  q.chain.push_back(std::move(e));
  q.cv.notify_one();
  return 0;
}

}  // namespace

int handle_save_msg(int tag, const void *body, size_t len, sub_health_msg_handler_t handler) {
  // An entry with a null handler still counts as saved; the worker takes it off and runs nothing.
  return Save(tag, body, len, [handler](std::vector<uint8_t> &b) {
    if (handler != nullptr) handler(b.data(), b.size());
  });
}

int handle_save_tagged_msg(int tag, const void *body, size_t len,
                           void (*handler)(uint32_t tag, const void *body, uint32_t len)) {
  return Save(tag, body, len, [handler, tag](std::vector<uint8_t> &b) {
    if (handler != nullptr) handler(static_cast<uint32_t>(tag), b.data(), static_cast<uint32_t>(b.size()));
  });
}

namespace {
std::atomic<sub_health_msg_handler_t> g_intake{nullptr};
}  // namespace

void net_subhealth_set_event_intake(sub_health_msg_handler_t intake) { g_intake.store(intake); }

void net_subhealth_event_intake(void *body, size_t len) {
  // Loaded once, so the null test and the call use the same pointer even if another thread stores
  // a new one in between.
  sub_health_msg_handler_t intake = g_intake.load();
  if (intake == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "sub-health intake not started: device event of %zu bytes dropped", len);
    return;
  }
  intake(body, len);
}

namespace {
std::atomic<sub_health_msg_handler_t> g_ping_forward{nullptr};
}  // namespace

void net_subhealth_set_ping_forward(sub_health_msg_handler_t forward) { g_ping_forward.store(forward); }

void net_subhealth_ping_forward(void *body, size_t len) {
  sub_health_msg_handler_t forward = g_ping_forward.load();
  if (forward == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "sub-health sender not started: ping event of %zu bytes dropped", len);
    return;
  }
  forward(body, len);
}

void init_send_queue() {
  std::lock_guard<std::mutex> lk(Q().agent_msg_lock);
  // Only waiting entries go; a handler already running finishes, and the counts by tag stay.
  Q().chain.clear();
}

namespace {
int StartOnce() {
  Queue &q = Q();
  // The exception is caught inside the callable, so call_once counts as done even when no thread
  // could be created: running then stays false and later calls return 1 without another try.
  std::call_once(q.started, [&] {
    try {
      std::thread(Drain).detach();
      q.running = true;
    } catch (const std::system_error &) {
    }
  });
  return q.running ? 0 : 1;
}
}  // namespace

int NetDevmonEventThreadCreate() {
  if (StartOnce() != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "create thread fail");
    return 1;
  }
  return 0;
}

int nic_is_bond(const char *name) {
  if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr) return 0;
  // The bonding driver gives every bond a status file of its name; other interfaces have none.
  FILE *f = fopen(agent_sys_path(std::string("/proc/net/bonding/") + name).c_str(), "r");
  if (f == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "%s is nic", name);
    return 0;
  }
  fclose(f);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "%s is bond", name);
  return 1;
}

int sub_health_saved_events(int tag) {
  std::lock_guard<std::mutex> lk(Q().agent_msg_lock);
  // Looked up with find, since operator[] would add a zero entry for a tag not seen yet.
  auto it = Q().saved.find(tag);
  return it == Q().saved.end() ? 0 : it->second;
}

bool sub_health_queue_TEST_await_idle(int timeout_ms) {
  Queue &q = Q();
  std::unique_lock<std::mutex> lk(q.agent_msg_lock);
  return q.idle.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return q.chain.empty() && !q.busy; });
}

int sub_health_refused_events(int tag) {
  std::lock_guard<std::mutex> lk(Q().agent_msg_lock);
  auto it = Q().refused.find(tag);
  return it == Q().refused.end() ? 0 : it->second;
}
