// Test support for the debug commands (header-only): a recording network transport that keeps a copy
// of every answer sent, requests built as the debug tool sends them, and the memory pools the answers'
// bodies come from.
#pragma once

#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "mem/nrv_mem_module.h"
#include "mem/nrv_mem_test_pools.h"
#include "nrv_message_local.h"
#include "nrv_message_net.h"
#include "om/nrv_om_debug.h"

namespace nrv_debug_test {

struct sent_msg {
  nrv_u8 net_host_mid;
  nrv_message_head_t head;
  std::string body;   // segment 0
  std::string body1;  // segment 1, when sent
};

class Wire {
 public:
  Wire() {
    nrv_mem_test::lay_pools(64u << 20, 64u << 20);
    nrv_message_set_segment_release([](void *seg) { nrv_frm::__nrv_mem_free(seg, "test", 0); });
    self() = this;
    nrv_message_net_set_transport(&Wire::record);
  }
  ~Wire() {
    nrv_message_net_set_transport(nullptr);
    nrv_message_set_segment_release(nullptr);
    self() = nullptr;
  }
  Wire(const Wire &) = delete;
  Wire &operator=(const Wire &) = delete;

  std::vector<sent_msg> sent() {
    std::lock_guard<std::mutex> g(mu_);
    return sent_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    sent_.clear();
  }

 private:
  static Wire *&self() {
    static Wire *w = nullptr;
    return w;
  }
  static int record(nrv_u8 net_host_mid, nrv_message_block_t *msg) {
    Wire *w = self();
    sent_msg m{net_host_mid, msg->head, {}, {}};
    if (msg->head.seg_num >= 1 && msg->seg_buf[0] != nullptr) m.body.assign(msg->seg_buf[0], msg->head.seg_desc[0].length);
    if (msg->head.seg_num >= 2 && msg->seg_buf[1] != nullptr) m.body1.assign(msg->seg_buf[1], msg->head.seg_desc[1].length);
    std::lock_guard<std::mutex> g(w->mu_);
    w->sent_.push_back(std::move(m));
    return 0;
  }
  std::mutex mu_;
  std::vector<sent_msg> sent_;
};

// A type-15 request from the debug tool's node and module, with body as its one segment (a memory unit
// of module 19, as the network library gives received segments).
inline nrv_message_block_t *make_request(nrv_u8 dst_mid, const void *body, nrv_u32 len, nrv_u32 src_nid = 0x30005,
                                         nrv_u8 src_mid = 83) {
  nrv_message_block_t *m = nrv_message_alloc(src_mid);
  m->head.cmd_type = 15;
  m->head.src_nid = src_nid;
  m->head.src_mid = src_mid;
  m->head.dst_mid = dst_mid;
  m->head.request_id = 0x5151;
  if (body != nullptr) {
    void *seg = nrv_frm::__nrv_mem_palloc(0, 19, 1, len == 0 ? 1 : len, "test", 0);
    memcpy(seg, body, len);
    m->seg_buf[0] = static_cast<char *>(seg);
    m->head.seg_num = 1;
    m->head.seg_desc[0] = {1, len};
  }
  return m;
}

inline nrv_frm::nrv_om_debug_info_t debug_record(nrv_u32 sub_cmd, nrv_s32 p1 = 0, nrv_s32 p2 = 0, nrv_s32 p3 = 0,
                                                 nrv_s32 p4 = 0) {
  nrv_frm::nrv_om_debug_info_t r{};
  r.sub_cmd = sub_cmd;
  r.u.para = {p1, p2, p3, p4};
  return r;
}

inline nrv_u32 body_u32(const sent_msg &m) {
  nrv_u32 v = 0;
  if (m.body.size() >= sizeof(v)) memcpy(&v, m.body.data(), sizeof(v));
  return v;
}

}  // namespace nrv_debug_test
