// The waiting lines of full request queues.
#include <deque>
#include <map>

#include "core/agent_epoll.h"
#include "core/agent_intake_wait.h"
#include "core/core_settings.h"
#include "utility/oru_log.h"

namespace {

struct Waiting {
  pending_msg_t entry;  // its logInfo: the flow record of the thread that received it
  const char *cur_module;
  const char *next_module;
};

// One line per queue; only the loop thread (or a test without a loop) touches them.
std::map<pending_msg_que_t *, std::deque<Waiting>> g_lines;
size_t g_count = 0;
size_t g_bytes = 0;
ev_loop_t *g_armed_on = nullptr;  // the loop whose timer will feed the lines

size_t bytes_of(const pending_msg_t &m) { return m.msg->length; }

// The ring's enqueue with the request's own flow record as the thread's.
int try_put(Waiting &w, pending_msg_que_t *que) {
  FlowLogInfo_S *flow = FlsGetFlowLogInfo();
  FlowLogInfo_S mine = *flow;
  *flow = w.entry.logInfo;
  int ret = try_set_mdl_request_msg_to_que(&w.entry, que, w.cur_module, w.next_module);
  *flow = mine;
  return ret;
}

void feed_cb(ev_time_t *, int, void *data);

void arm() {
  ev_loop_t *evlp = g_p_event_loop;
  if (evlp == nullptr || g_armed_on == evlp) return;
  if (ev_timer_add(evlp, nrv_core::kIntakeFeedMs, feed_cb, evlp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "the feed of requests waiting for a full queue could not be armed");
    return;
  }
  g_armed_on = evlp;
}

void feed_cb(ev_time_t *, int, void *data) {
  if (g_armed_on == data) g_armed_on = nullptr;
  (void)nrv_core::intake_wait_feed();
  if (g_count > 0) arm();
}

}  // namespace

namespace nrv_core {

int intake_enqueue(pending_msg_t *pending_m, pending_msg_que_t *que, const char *cur_module,
                   const char *next_module) {
  if (pending_m == nullptr || que == nullptr || pending_m->msg == nullptr) return 1;
  Waiting w = {*pending_m, cur_module, next_module};
  w.entry.logInfo = *FlsGetFlowLogInfo();
  std::deque<Waiting> &line = g_lines[que];
  if (line.empty()) {
    int ret = try_put(w, que);
    if (ret != 2) return ret;
  }
  size_t bytes = bytes_of(w.entry);
  if (g_count >= kIntakeMaxWaiting || g_bytes + bytes > rx_held_max_bytes()) {
    ORU_LOG(ORU_LOG_ERROR,
            "msg que is full, no space, msg discard: %zu requests (%zu bytes) already wait for full queues, type=0x%x",
            g_count, g_bytes, static_cast<uint32_t>(pending_m->msg->type));
    return 1;
  }
  if (line.empty()) {
    ORU_LOG(ORU_LOG_WARN, "queue %s is full, requests wait for room (first type=0x%x)",
            next_module == nullptr ? "" : next_module, static_cast<uint32_t>(pending_m->msg->type));
  }
  line.push_back(w);
  ++g_count;
  g_bytes += bytes;
  arm();
  return 0;
}

size_t intake_wait_feed() {
  size_t moved = 0;
  for (auto &[que, line] : g_lines) {
    while (!line.empty() && try_put(line.front(), que) == 0) {
      g_bytes -= bytes_of(line.front().entry);
      --g_count;
      line.pop_front();
      ++moved;
    }
  }
  return moved;
}

size_t intake_waiting() { return g_count; }

}  // namespace nrv_core
