// Test support: a component process on the node (a library endpoint at an EID and a loop-back port)
// that records what reaches it and answers as the test says, and the agent's endpoints set up once per
// test process, as the agent does.
#pragma once

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "config/oru_sys_val.h"
#include "net_adapter/comm_link.h"
#include "net_adapter/component_msg.h"

inline void EnsureCommEndpoints() {
  static bool done = [] {
    g_agent_sys_val.cluster_ip_family = 0;
    g_agent_sys_val.service_port = 0;  // the replication endpoint listens on a free port
    return rep_comm_init() == 0 && kms_comm_init() == 0;
  }();
  (void)done;
}

struct FakeComponent {
  enum class Answer {
    kNone,     // records only
    kRecords,  // NRV_DR_MSG_H echoing the request's, then `records`
    kBytes,    // exactly `bytes` as the data
    kFailed,   // a library result of `status`, no data
    kKms,      // KMMS_MSG_S with `status`, then `records`
    kLate,     // kRecords after `delay`
  };
  static inline FakeComponent *self = nullptr;
  TvucMgr *mgr = nullptr;
  TvucEidObj *obj = nullptr;
  uint64_t eid = 0;
  uint16_t port = 0;
  std::mutex mu;
  std::condition_variable cv;
  Answer answer = Answer::kNone;
  std::vector<uint8_t> records;
  std::vector<uint8_t> bytes;
  int32_t status = 0;
  std::chrono::microseconds delay{0};
  std::vector<std::vector<uint8_t>> got;
  std::vector<uint16_t> opcodes;
  std::vector<uint64_t> sources;
  std::vector<std::thread> late;

  FakeComponent(uint32_t type, uint32_t pid, uint32_t sub_pid, uint32_t service_id) {
    self = this;
    tagTvucCommMgrParam param{16, 16, static_cast<uint16_t>(pid), service_id, 0};
    mgr = tvuc_all_init(&param);
    tvuc_eid_make(type, pid, sub_pid, service_id, &eid);
    tagTvucRecvFuncs funcs{OnRequest, nullptr};
    tvuc_eid_reg(mgr, eid, &funcs, &obj);
    tvuc_msgmem_reg_integrate(obj, &comm_ctrl_msg_table(), nullptr);
    tagTvucEidAddr addr{};
    snprintf(addr.Url, sizeof(addr.Url), "127.0.0.1:0");
    tvuc_set_src_eid_addr(obj, &addr, 1, TVUC_ROLE_SERVER);
    port = tvuc_listen_port_get(obj);
  }
  ~FakeComponent() {
    for (std::thread &t : late) t.join();
    tvuc_all_fini(mgr);
    self = nullptr;
  }
  static void Freed(int32_t, TvucMsg *msg, void *) { tvuc_msg_free(msg); }
  void Send(uint64_t to, uint64_t request_id, uint16_t opcode, const std::vector<uint8_t> &data, int32_t result) {
    tagTvucMsgAllocParam p{obj, nullptr, static_cast<uint32_t>(data.size()), TVUC_DATA_CTRL, TVUC_MSG_RESPONSE};
    TvucMsg *rsp = tvuc_msg_alloc(&p);
    if (rsp == nullptr) return;
    if (!data.empty()) memcpy(tvuc_data_addr_get(rsp), data.data(), data.size());
    tvuc_msgparam_set(rsp, eid, to, opcode);
    tvuc_result_set(rsp, result);
    if (tvuc_response_send(rsp, request_id, Freed, nullptr) != 0) tvuc_msg_free(rsp);
  }
  static int32_t OnRequest(TvucMsg *msg, uint32_t *) {
    FakeComponent *f = self;
    const auto *data = static_cast<const uint8_t *>(tvuc_data_addr_get(msg));
    std::vector<uint8_t> req(data, data + tvuc_msglen_get(msg));
    std::vector<uint8_t> out;
    std::lock_guard<std::mutex> lock(f->mu);
    f->got.push_back(req);
    f->opcodes.push_back(tvuc_opcode_get(msg));
    f->sources.push_back(tvuc_src_eid_get(msg));
    f->cv.notify_all();
    uint64_t from = tvuc_src_eid_get(msg);
    uint64_t id = tvuc_requestid_get(msg);
    uint16_t op = tvuc_opcode_get(msg);
    switch (f->answer) {
      case Answer::kNone:
        return 0;
      case Answer::kRecords:
      case Answer::kLate: {
        out.assign(req.begin(), req.begin() + std::min<size_t>(req.size(), NRV_DR_MSG_HEAD_LEN));
        out.resize(NRV_DR_MSG_HEAD_LEN);
        out.insert(out.end(), f->records.begin(), f->records.end());
        if (f->answer == Answer::kLate) {
          auto wait = f->delay;
          f->late.emplace_back([f, from, id, op, out, wait] {
            std::this_thread::sleep_for(wait);
            f->Send(from, id, op, out, 0);
          });
          return 0;
        }
        break;
      }
      case Answer::kBytes:
        out = f->bytes;
        break;
      case Answer::kFailed:
        f->Send(from, id, op, {}, f->status);
        return 0;
      case Answer::kKms: {
        KMMS_MSG_S head{};
        head.status = f->status;
        out.resize(sizeof(head));
        memcpy(out.data(), &head, sizeof(head));
        out.insert(out.end(), f->records.begin(), f->records.end());
        break;
      }
    }
    f->Send(from, id, op, out, 0);
    return 0;
  }
  bool Await(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() >= n; });
  }
};
