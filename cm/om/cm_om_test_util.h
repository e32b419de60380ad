// Test helpers of the OM client: the runtime started once per test process, a recording stand-in of the
// request adapter's send whose answers a case delivers as its rows say, answer bytes as the servers
// send them, and waits for what other threads do.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm_client_for_om.h"
#include "cm_om_internal.h"
#include "common/cm_big_lock.h"
#include "msg/cm_ls_view_codec.h"
#include "msg/cm_pb_msg.h"

namespace om_test {

using namespace std::chrono_literals;
constexpr auto kLimit = 20s;  // guard against a hang, never a timing

inline bool AwaitTrue(const std::function<bool()> &cond) {
  for (auto end = std::chrono::steady_clock::now() + kLimit; std::chrono::steady_clock::now() < end;) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return cond();
}

// One send the request path made.
struct Sent {
  u32 cmd = 0;
  u32 dst_ls_id = 0;
  u32 dst_mid = 0;
  u8 dst_sub_mid = 0;
  u32 time_out = 0;
  std::string dst_ip;
  std::string bytes;
  void *ctx = nullptr;
  msg_adapter_req_cb cb = nullptr;
};

// One answer of a case: the send it answers, the adapter's result and the payload.
struct Answer {
  size_t send;
  s32 ret;
  std::string payload;
};

// The stand-in of msg_adapter_send_req: records each send and answers with the next of results (0 once
// they run out). Installed while alive.
class SendRecorder {
 public:
  SendRecorder() {
    self() = this;
    cm_omCmcSetSendFn(&SendRecorder::send);
  }
  ~SendRecorder() {
    cm_omCmcSetSendFn(nullptr);
    self() = nullptr;
  }
  void refuse_next(std::vector<s32> results) {
    std::lock_guard<std::mutex> g(mu_);
    results_ = std::move(results);
  }
  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> g(mu_);
    return sent_;
  }
  size_t count() { return sent().size(); }
  bool await_sends(size_t n) {
    return AwaitTrue([&] { return count() >= n; });
  }
  // The adapter's callback of send i, on this thread under the big lock, as a messaging thread makes it.
  void deliver(size_t i, s32 ret, const std::string &payload = "") {
    Sent s = sent().at(i);
    CM_BIG_LOCK();
    s.cb(ret, s.ctx, payload.empty() ? nullptr : payload.data(), static_cast<u32>(payload.size()));
    CM_BIG_UNLOCK();
  }

 private:
  static SendRecorder *&self() {
    static SendRecorder *p = nullptr;
    return p;
  }
  static s32 send(msg_adapter_send_req_s *p, bool, uint64_t *, msg_adapter_handle_rsp_fn, const void *, bool, bool) {
    SendRecorder *r = self();
    std::lock_guard<std::mutex> g(r->mu_);
    r->sent_.push_back({p->ma_cmd_type, p->dst_ls_id, p->dst_mid, p->dst_sub_mid, p->time_out, p->dstIp,
                        std::string(p->pMsg_buf, p->buf_len), p->pCtx, p->pCb});
    if (r->results_.empty()) return 0;
    s32 ret = r->results_.front();
    r->results_.erase(r->results_.begin());
    return ret;
  }
  std::mutex mu_;
  std::vector<Sent> sent_;
  std::vector<s32> results_;
};

// Packed bytes from a codec's encoder (its buffer released).
inline std::string Take(int32 ret, void *msg, uint32 len) {
  EXPECT_EQ(0, ret);
  std::string out(static_cast<const char *>(msg), len);
  if (msg != nullptr) freePbMsg(&msg);
  return out;
}

inline std::string HandleDsRsp(int32 ret) {
  CM_OM_CMC_HANDLE_DS_RSP_S r{ret};
  void *msg = nullptr;
  uint32 len = 0;
  int32 rc = cm_omCmcEncodeHandleDsRsp(&r, &msg, &len);
  return Take(rc, msg, len);
}

// A get-DS answer: ret 0 with a DS named name, else ret alone.
std::string GetDsRsp(int32 ret, const char *name = "ds0");
// A view of n LS with kv pairs in each list.
struct View {
  explicit View(uint32 n, uint32 kv = 0, const char *name = "md0");
  ~View();
  CM_LS_VIEW_S v{};
};
std::string PackedView(const CM_LS_VIEW_S &v);
// A metadata LS-view answer: ret and the packed view bytes (none: an empty field).
std::string MdLsViewRsp(int32 ret, const std::string &view);
std::string LsViewRsp(const CM_LS_VIEW_S *v);
std::string RoleStateRsp(uint32 serverId, int32 state);
// A pt-view answer of md domains.
std::string PtviewRsp(uint64 version, uint32 mdNum);

// Starts the OM runtime once for the process (LS id 0x90000); the first open does it.
void EnsureStarted();
// A host list of n servers with LS ids base + 1 .. base + n.
std::string Hosts(uint32 base, uint32 n);

// Results a callback was given, in order.
struct Heard {
  std::mutex mu;
  std::vector<int32> results;
  std::vector<std::string> names;  // a DS or view name when one came, else ""
  void add(int32 r, const std::string &name) {
    std::lock_guard<std::mutex> g(mu);
    results.push_back(r);
    names.push_back(name);
  }
  std::vector<int32> got() {
    std::lock_guard<std::mutex> g(mu);
    return results;
  }
};

}  // namespace om_test
