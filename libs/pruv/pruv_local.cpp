// Local subscriptions and their event thread.
#include <pthread.h>
#include <string.h>

#include <condition_variable>
#include <climits>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pruv.h"
#include "pruv_internal.h"

namespace {

// Keeps one handler per (host, topic) and runs it on a single thread the library owns. Publishing
// copies an event into a queue; the thread takes entries in order and looks up the subscriber when
// an event's turn comes. Completions travel in the same queue, which is what puts them behind
// earlier events. One mutex guards the flags, map, queue and thread handle, and handlers and
// completions run with it released, so they can subscribe or publish themselves.
struct Subscription {
  pruv_event_handle_func handler;
  uint64_t event_no;
  std::string filter_key;
};

struct Pending {
  std::string host;
  std::string topic;
  pruv_event_type_e type;
  uint64_t event_no;
  std::vector<uint8_t> payload;
  std::function<void()> completion;  // set: a subscription's completion, run in queue order
};

struct LocalState {
  std::mutex mu;
  std::condition_variable cv;
  bool running = false;
  bool stop = false;
  std::map<std::pair<std::string, std::string>, Subscription> subs;
  std::deque<Pending> queue;
  std::thread thread;
};

// Never destroyed: a process that ends with the library started leaves its thread running. Joining it
// at exit() would wait on whatever a handler is doing (for ever when the handler waits on the exiting
// thread, and std::terminate when a handler itself calls exit()).
LocalState &state() {
  static LocalState *s = new LocalState;
  return *s;
}

void event_loop() {
  pthread_setname_np(pthread_self(), "pruv_evt");
  LocalState &s = state();
  std::unique_lock<std::mutex> lock(s.mu);
  for (;;) {
    s.cv.wait(lock, [&s] { return s.stop || !s.queue.empty(); });
    // Stop wins over entries still queued: the thread leaves without running them.
    if (s.stop) return;
    Pending p = std::move(s.queue.front());
    s.queue.pop_front();
    if (p.completion) {
      lock.unlock();
      p.completion();
      lock.lock();
      continue;
    }
    // The subscription may have gone since the event was queued, and then the event is dropped. If
    // the key was subscribed again meanwhile, the new handler hears it.
    auto it = s.subs.find({p.host, p.topic});
    if (it == s.subs.end()) continue;
    // Copied out because the map entry may be erased once the lock is released.
    const pruv_event_handle_func handler = it->second.handler;
    lock.unlock();
    pruv_event_s ev{p.type, p.event_no, p.payload.size(), p.payload.empty() ? nullptr : p.payload.data()};
    char topic[PRUV_TOPIC_LEN];
    // The topic passed pruv_bad_topic when published, so it has at most 127 characters and fits
    // the 128 bytes with its terminator.
    memcpy(topic, p.topic.c_str(), p.topic.size() + 1);
    handler(&ev, topic);
    lock.lock();
  }
}

}  // namespace

void pruv_local_start(void) {
  LocalState &s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.stop = false;
  s.running = true;
  s.thread = std::thread(event_loop);
}

void pruv_local_stop(void) {
  LocalState &s = state();
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.stop = true;
    s.running = false;
    s.queue.clear();
    s.subs.clear();
    // Moved out here and joined after the lock is released: the loop needs the mutex to wake and
    // see stop, so a join under it would never return. The join also waits for a handler that is
    // still running.
    t = std::move(s.thread);
  }
  s.cv.notify_all();
  if (t.joinable()) t.join();
}

int32_t pruv_subscribe_local(const char *host, const char *topic, uint64_t event_no, const char *filter_key,
                             pruv_event_handle_func handler) {
  if (host == nullptr || pruv_bad_topic(topic) || handler == nullptr) return PRUV_ERROR_INVALID_ARGS;
  LocalState &s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.running) return PRUV_ERROR_NOT_INIT;
  // emplace leaves an existing entry untouched, so a repeat keeps the first handler.
  const bool added =
      s.subs.emplace(std::make_pair(std::string(host), std::string(topic)),
                     Subscription{handler, event_no, filter_key != nullptr ? filter_key : ""})
          .second;
  return added ? PRUV_OK : PRUV_ERROR_SUBSCRIBER_REPEAT_SUBSCRIBE_TOPIC;
}

int32_t pruv_publish_local(const char *host, const char *topic, pruv_event_type_e type, uint64_t event_no,
                           const void *payload, uint64_t size) {
  if (host == nullptr || pruv_bad_topic(topic) || (payload == nullptr && size != 0)) return PRUV_ERROR_INVALID_ARGS;
  LocalState &s = state();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.running) return PRUV_ERROR_NOT_INIT;
    // Tells the publisher at once that nobody listens; the loop checks again at delivery.
    if (s.subs.count({host, topic}) == 0) return PRUV_ERROR_SUBSCRIBER_TOPIC_NOT_SUBSCRIBED;
    const auto *bytes = static_cast<const uint8_t *>(payload);
    s.queue.push_back(Pending{host, topic, type, event_no, std::vector<uint8_t>(bytes, bytes + size), {}});
  }
  s.cv.notify_one();
  return PRUV_OK;
}

int32_t pruv_is_subscribed_local(const char *host, const char *topic) {
  if (host == nullptr || topic == nullptr) return 0;
  LocalState &s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.subs.count({host, topic}) != 0 ? 1 : 0;
}

bool pruv_local_queue_completion(std::function<void()> fn) {
  LocalState &s = state();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // On false, fn never runs.
    if (!s.running) return false;
    Pending p{};
    p.completion = std::move(fn);
    s.queue.push_back(std::move(p));
  }
  s.cv.notify_one();
  return true;
}

int32_t pruv_local_remove(const char *host, const char *topic) {
  LocalState &s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.running) return PRUV_ERROR_NOT_INIT;
  return s.subs.erase({host, topic}) != 0 ? PRUV_OK : PRUV_ERROR_SUBSCRIBER_TOPIC_NOT_SUBSCRIBED;
}
