// Subscriptions with a completion: at the CM master of the host when a registered CM interface knows
// it, else in this process alone; and the records the CM servers send this process.
#include <stdint.h>
#include <string.h>

#include <climits>
#include <map>
#include <mutex>
#include <string>

#include "pruv.h"
#include "pruv_internal.h"
#include "pruv_wire.h"

namespace {

enum class OpKind { kSubscribe, kUnsubscribe };

struct Op {
  OpKind kind;
  std::string host;
  std::string topic;
  pruv_callback_func completion;
  void *context;
};

struct Remote {
  std::mutex mu;
  uint64_t last_seq = 0;
  std::map<uint64_t, Op> ops;  // requests sent, by the sequence number their answer carries back
  int32_t forced_refusal = INT32_MIN;
  int32_t forced_completion = INT32_MIN;
};

Remote &remote() {
  static Remote r;
  return r;
}

// The first registered CM interface that can send and knows the host's master.
bool route(const char *host, cm_intf *itf, uint32_t *master) {
  for (int32_t type : {CM_PRUV_MODULE_TYPE_CM_CLIENT, CM_PRUV_MODULE_TYPE_NS_CLIENT, CM_PRUV_MODULE_TYPE_WORKER,
                       CM_PRUV_MODULE_TYPE_SERVER}) {
    cm_intf i;
    if (pruv_get_cm_itf(type, &i) != PRUV_OK || i.sendReq == nullptr || i.getCmsMasterLsId == nullptr) continue;
    char text[PRUV_TOPIC_LEN] = {};
    memcpy(text, host, strnlen(host, sizeof(text) - 1));
    uint32_t m = 0;
    if (i.getCmsMasterLsId(text, &m) == 0) {
      *itf = i;
      *master = m;
      return true;
    }
  }
  return false;
}

int32_t complete(pruv_callback_func completion, int32_t result, void *context) {
  return pruv_local_queue_completion([completion, result, context] { completion(result, context); })
             ? PRUV_OK
             : PRUV_ERROR_NOT_INIT;
}

// The master's answer, or the transport's failure, for the request seq: runs once per request.
void on_answer(int32_t ret, void *ctx, const void *rsp, uint32_t len) {
  const uint64_t seq = reinterpret_cast<uintptr_t>(ctx);
  Op op;
  {
    Remote &r = remote();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.ops.find(seq);
    if (it == r.ops.end()) return;  // the library stopped since
    op = std::move(it->second);
    r.ops.erase(it);
  }
  int32_t result = PRUV_ERROR;
  pruv_wire_head_s head;
  const uint8_t *payload = nullptr;
  if (ret == 0 && pruv_wire_decode(rsp, len, &head, &payload) == 0 && head.kind == PRUV_WIRE_ANSWER)
    result = head.result;
  // A subscription refused at the master stands nowhere; a dropped one hears nothing more.
  if ((op.kind == OpKind::kSubscribe) == (result != PRUV_OK))
    (void)pruv_local_remove(op.host.c_str(), op.topic.c_str());
  (void)complete(op.completion, result, op.context);
}

// Sends the record to the master; PRUV_OK when the interface took it (on_answer follows once).
int32_t send(const cm_intf &itf, uint32_t master, const pruv_wire_head_s &head, Op op) {
  Remote &r = remote();
  uint64_t seq = 0;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    seq = ++r.last_seq;
    r.ops.emplace(seq, std::move(op));
  }
  const std::string bytes = pruv_wire_encode(head, nullptr, 0);
  pruv_cm_req_s req{bytes.data(), static_cast<uint32_t>(bytes.size()), PRUV_WIRE_CMD, itf.ls_id, master,
                    reinterpret_cast<void *>(static_cast<uintptr_t>(seq)), on_answer};
  if (itf.sendReq(&req, false, nullptr, true) == 0) return PRUV_OK;
  std::lock_guard<std::mutex> lock(r.mu);
  r.ops.erase(seq);
  return PRUV_ERROR;
}

// The test switch: true with *ret set when it decides the call.
bool forced(pruv_callback_func completion, void *context, int32_t *ret) {
  Remote &r = remote();
  int32_t refusal = INT32_MIN, result = INT32_MIN;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    refusal = r.forced_refusal;
    result = r.forced_completion;
  }
  if (refusal != INT32_MIN) {
    *ret = refusal;
    return true;
  }
  if (result == INT32_MIN) return false;
  *ret = complete(completion, result, context);
  return true;
}

}  // namespace

int32_t pruv_subscribe_ex(const char *host, const pruv_subscribe_option_s *option, pruv_event_handle_func handler,
                          pruv_callback_func completion, void *context) {
  if (host == nullptr || option == nullptr || pruv_bad_topic(option->topic) || handler == nullptr ||
      completion == nullptr || pruv_bad_topic(option->filter_key))
    return PRUV_ERROR_INVALID_ARGS;
  if (pruv_is_started() == 0) return PRUV_ERROR_NOT_INIT;
  int32_t ret = PRUV_OK;
  if (forced(completion, context, &ret)) return ret;
  const int32_t added = pruv_subscribe_local(host, option->topic, option->event_no, option->filter_key, handler);
  if (added == PRUV_ERROR_NOT_INIT) return added;
  cm_intf itf;
  uint32_t master = 0;
  // A repeat keeps the first subscription, here and at the master.
  if (added != PRUV_OK || !route(host, &itf, &master)) return complete(completion, added, context);
  pruv_wire_head_s head = pruv_wire_head(PRUV_WIRE_SUBSCRIBE, host, option->topic);
  head.event_no = option->event_no;
  memcpy(head.filter_key, option->filter_key, strnlen(option->filter_key, sizeof(head.filter_key) - 1));
  head.no_pub = option->no_pub ? 1 : 0;
  ret = send(itf, master, head, Op{OpKind::kSubscribe, host, option->topic, completion, context});
  if (ret != PRUV_OK) (void)pruv_local_remove(host, option->topic);
  return ret;
}

int32_t pruv_unsubscribe_ex(const char *host, const char *topic, pruv_callback_func completion, void *context) {
  if (host == nullptr || pruv_bad_topic(topic) || completion == nullptr) return PRUV_ERROR_INVALID_ARGS;
  if (pruv_is_started() == 0) return PRUV_ERROR_NOT_INIT;
  int32_t ret = PRUV_OK;
  if (forced(completion, context, &ret)) return ret;
  cm_intf itf;
  uint32_t master = 0;
  if (pruv_is_subscribed_local(host, topic) == 0 || !route(host, &itf, &master))
    return complete(completion, pruv_local_remove(host, topic), context);
  return send(itf, master, pruv_wire_head(PRUV_WIRE_UNSUBSCRIBE, host, topic),
              Op{OpKind::kUnsubscribe, host, topic, completion, context});
}

void pruv_test_force(int32_t refusal, int32_t completion_result) {
  Remote &r = remote();
  std::lock_guard<std::mutex> lock(r.mu);
  r.forced_refusal = refusal;
  r.forced_completion = completion_result;
}

void pruv_remote_stop(void) {
  Remote &r = remote();
  std::lock_guard<std::mutex> lock(r.mu);
  r.ops.clear();
}

void pruv_cm_receive(char *buf, uint32_t len, void *ctx) {
  (void)ctx;
  pruv_wire_head_s head;
  const uint8_t *payload = nullptr;
  if (pruv_wire_decode(buf, len, &head, &payload) != 0 || head.kind != PRUV_WIRE_EVENT) return;
  // Only the event types a subscriber handles travel; a topic nobody here subscribes is dropped.
  if (head.event_type > PRUV_EVENT_TYPE_SESSION_CONNECT) return;
  (void)pruv_publish_local(head.host, head.topic, static_cast<pruv_event_type_e>(head.event_type), head.event_no,
                           payload, head.payload_len);
}
