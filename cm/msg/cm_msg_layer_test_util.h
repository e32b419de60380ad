// Test helpers of the messaging core: the CM memory it takes, the layers started and stopped in the
// set-up's order, handlers that record what reaches them, and a writer of header bytes that does not
// use the header's struct.
#pragma once

#include <gtest/gtest.h>
#include <string.h>
#include <sys/prctl.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm_communicate.h"
#include "cm_msg_adapter.h"
#include "common/cm_big_lock.h"
#include "common/cm_test_util.h"
#include "fake_cms/fake_cms.h"
#include "tvax_await.h"

namespace cm_layer_test {

using namespace std::chrono_literals;
constexpr auto kLimit = 20s;  // guard against a hang, never a timing

// Waits until cond holds (what another thread does); false when it still does not after kLimit.
inline bool AwaitTrue(const std::function<bool()> &cond) { return tvax_test::await(cond, kLimit); }

// The requests the adapter holds (on its time-out list).
inline size_t OutstandingRequests() {
  tvax_spinlock_lock(&g_msg_adapter_global_mgr.hash_list_lock);
  size_t n = 0;
  list_head *pos = nullptr;
  tvax_list_for_each(pos, &g_msg_adapter_global_mgr.time_out_list)++ n;
  tvax_spinlock_unlock(&g_msg_adapter_global_mgr.hash_list_lock);
  return n;
}

// The OM client's set-up: the layer for the OM user and its endpoint (sub-module 5, registration type 1)
// with a loop-back source address. The endpoint's message object, or null.
inline void *StartOmUser(u32 ls) {
  EXPECT_EQ(0, cm_msg_communicate_init(ls, 392, nullptr, nullptr, CM_MSG_USER_TYPE_CMC_OM, 0));
  void *obj = nullptr;
  EXPECT_EQ(0, cm_msg_regedit_eid_cm(ls, 392, CM_MSG_SUB_MID_CM_CLIENT_OM, 1, nullptr, nullptr, nullptr, &obj));
  if (obj != nullptr) {
    EXPECT_EQ(0, cm_netAapterSetSrcAddr(obj, "127.0.0.1", TVUC_ADDR_CLIENT));
  }
  return obj;
}

// The pools the messaging takes: schedule records, in-process records, two in-process block pools and
// the adapter's outstanding requests.
class MsgMemory : public cm_test::CmMemory {
 public:
  MsgMemory()
      : cm_test::CmMemory({cm_test::pool(CM_MPOOL_cm_msg_sch_s, "cm_msg_sch_s", sizeof(cm_msg_sch_s), 64, 16384),
                           cm_test::pool(CM_MPOOL_cm_inner_msg_sch_s, "cm_inner_msg_sch_s", sizeof(cm_msg_sch_s), 16,
                                         4096),
                           cm_test::pool(CM_MPOOL_cm_syn_op_queue_zk_cb_msg_event_t, "zk_cb", 72 + 64, 4, 64, 1),
                           cm_test::pool(CM_MPOOL_cm_send_zk_event_t, "zk_event", 72 + 64, 4, 64, 1),
                           cm_test::pool(CM_MPOOL_adapter_hash_data_s, "adapter_hash_data_s", 488, 16, 2048)}) {}
  s64 live(u32 pool_id) {
    CM_UMM_MEM_INFO_S *info = cm_find_mem_info_by_index(pool_id);
    return info == nullptr ? -1 : cm_memStatRead(info).burst;
  }
};

// One call of a handler.
struct Call {
  u64 cmd = 0;
  std::string payload;
  CM_MSG_HANDLE_CTX_S ctx{};
  bool in_big_lock = false;
  std::string thread;
};

// Handlers by command that record their calls; one set at a time (g_calls).
class Calls {
 public:
  Calls() { g_ = this; }
  ~Calls() { g_ = nullptr; }
  static Calls *g_;
  // The handler of cmd, recording and then running hook (if any).
  template <u32 Cmd>
  static void Handler(char *buf, u32 len, CM_MSG_HANDLE_CTX_S *ctx) {
    g_->Record(Cmd, buf, len, ctx);
  }
  void Record(u64 cmd, const char *buf, u32 len, CM_MSG_HANDLE_CTX_S *ctx) {
    Call c;
    c.cmd = cmd;
    c.payload.assign(buf, len);
    c.ctx = *ctx;
    c.in_big_lock = cm_test::holds_big_lock();
    char name[16] = {};
    prctl(PR_GET_NAME, name);
    c.thread = name;
    std::function<void(const Call &)> hook;
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(c);
      hook = hook_;
    }
    cv_.notify_all();
    if (hook) hook(c);
  }
  bool Await(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kLimit, [&] { return calls_.size() >= n; });
  }
  std::vector<Call> All() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  void Hook(std::function<void(const Call &)> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    hook_ = std::move(fn);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  std::function<void(const Call &)> hook_;
};
inline Calls *Calls::g_ = nullptr;

// The messaging layers in the set-up's order (managers, scheduler with receive queues and the EID
// table, adapter memory, transport) and back.
class Layers {
 public:
  bool Start(u32 ls_id = 7, bool only_req = false) {
    if (cm_msg_mgr_global_init() != 0 || cm_msg_schedule_init(only_req) != 0) return false;
    if (cm_adapter_init_umm(392, false) != 0 || cm_netAdapterInit(ls_id, 3, false) != 0) return false;
    started_ = true;
    return true;
  }
  void Stop() {
    if (!started_) return;
    cm_msg_schedule_finit();
    cm_msg_mgr_global_fini();
    for (void *obj : objs_) EXPECT_EQ(0, cm_netAdapterUnreg(obj));
    objs_.clear();
    cm_msg_set_uvo_msg_obj(nullptr);
    EXPECT_EQ(0, cm_netAdapterFinit());
    EXPECT_EQ(0, cm_adapter_fini_umm());
    started_ = false;
  }
  ~Layers() { Stop(); }
  // A CM endpoint (its message object also in the EID table, for the version notice).
  void *RegCm(u32 ls, u32 sub, const char *ip = nullptr) {
    CM_NET_REG_PARAM_S p{};
    p.lsid = ls;
    p.mid = 392;
    p.submid = sub;
    p.ip = const_cast<char *>(ip);
    p.recvCallback = {cm_req_msg_recv_callback, cm_msg_handle_rsp_callback};
    void *obj = nullptr;
    EXPECT_EQ(0, cm_netAdapterReg(&p, CM_MSG_REG_TYPE_NORMAL, &obj));
    if (obj == nullptr) return nullptr;
    objs_.push_back(obj);
    EXPECT_EQ(0, cm_netAdapterInsertHt(obj));
    return obj;
  }
  // The agent-side endpoint, listening on a loop-back port.
  void *RegUvo(u32 ls) {
    CM_NET_REG_PARAM_S p{};
    p.lsid = ls;
    p.mid = 392;
    p.submid = CM_MSG_SUB_MID_UVO;
    p.ip = const_cast<char *>("127.0.0.1:0");
    p.recvCallback = {cm_msg_uvo_msg_handle, cm_msg_handle_rsp_callback};
    void *obj = nullptr;
    EXPECT_EQ(0, cm_netAdapterReg(&p, CM_MSG_REG_TYPE_NORMAL, &obj));
    if (obj == nullptr) return nullptr;
    objs_.push_back(obj);
    cm_msg_set_uvo_msg_obj(obj);
    return obj;
  }
  static u64 Eid(void *obj) { return static_cast<cm_msg_obj_s *>(obj)->obj.eid; }
  static std::string Url(void *obj) {
    return "127.0.0.1:" + std::to_string(tvuc_listen_port_get(static_cast<cm_msg_obj_s *>(obj)->obj.pEid_obj));
  }

 private:
  bool started_ = false;
  std::vector<void *> objs_;
};

// Little-endian bytes written at their offsets, to compare a header against.
class Bytes {
 public:
  explicit Bytes(size_t n) : b_(n, 0) {}
  Bytes &Put(size_t off, size_t width, u64 v) {
    for (size_t i = 0; i < width; ++i) b_[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
  const std::string &str() const { return b_; }

 private:
  std::string b_;
};

}  // namespace cm_layer_test
