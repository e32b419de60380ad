// The asynchronous channel on the real event loop and timer, shared by the test programs of this
// folder: started once per program (its thread and timer are never stopped, as in the agent).
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "client_pool/agent_async_ev.h"
#include "core/agent_epoll.h"
#include "net/agent_net_msg.h"
#include "storage_fake/fake_storage.h"
#include "utility/oru_timer.h"

namespace chan_test {

using nrv_test::StorageReply;
using std::chrono::milliseconds;

// The real event loop on its own thread, the timer service and the channel: started once for the
// test program (the channel's thread and timer are never stopped, as in the agent).
inline void StartChannelOnce() {
  static const bool started = [] {
    signal(SIGPIPE, SIG_IGN);
    // A fixture of the same program may have laid the timer tables already: keep them.
    if (g_agent_timer_m_conf.max_timer == 0 && agent_nrv_timer_initialize() != 0) return false;
    std::thread([] { agent_nrv_timer_service(nullptr); }).detach();
    g_p_event_loop = ev_loop_init();
    if (g_p_event_loop == nullptr) return false;
    std::thread([] { ev_loop_dispatch(g_p_event_loop); }).detach();
    return InitAsyncEv() == 0;
  }();
  ASSERT_TRUE(started);
}

struct Answer {
  bool got = false;
  int32_t status = 0;
  std::string body;
  bool closed_after = false;
};

// The management side of one request: a socket pair whose far end the test reads.
class North {
 public:
  North() {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd_);
    user_ = static_cast<ev_user_data_t *>(calloc(1, sizeof(ev_user_data_t)));
  }
  ~North() {
    if (fd_[1] >= 0) close(fd_[1]);
    if (!handed_over_) {
      close(fd_[0]);
      free(user_);
    }
  }
  int agent_fd() const { return fd_[0]; }
  ev_user_data_t *user() const { return user_; }
  void HandedOver() { handed_over_ = true; }

  // The 8-byte answer header {status, length}, the body, then the agent's close.
  Answer Read(milliseconds limit = milliseconds(20000)) {
    Answer a;
    uint32_t hdr[2];
    if (!ReadAll(hdr, sizeof(hdr), limit)) return a;
    a.got = true;
    memcpy(&a.status, &hdr[0], 4);
    a.body.resize(hdr[1]);
    if (hdr[1] > 0 && !ReadAll(a.body.data(), hdr[1], limit)) a.got = false;
    char c;
    pollfd p{fd_[1], POLLIN, 0};
    a.closed_after = poll(&p, 1, static_cast<int>(limit.count())) == 1 && read(fd_[1], &c, 1) == 0;
    return a;
  }

 private:
  bool ReadAll(void *buf, size_t len, milliseconds limit) {
    auto *p = static_cast<char *>(buf);
    size_t done = 0;
    while (done < len) {
      pollfd pf{fd_[1], POLLIN, 0};
      if (poll(&pf, 1, static_cast<int>(limit.count())) != 1) return false;
      ssize_t n = read(fd_[1], p + done, len - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  int fd_[2] = {-1, -1};
  ev_user_data_t *user_ = nullptr;
  bool handed_over_ = false;
};

inline norvane_agent_req_hdr *Request(int32_t type, const std::string &body) {
  auto *req = static_cast<norvane_agent_req_hdr *>(calloc(1, sizeof(norvane_agent_req_hdr)));
  req->type = type;
  req->length = static_cast<uint32_t>(98 + body.size());
  req->value = static_cast<uint8_t *>(calloc(1, req->length));
  memcpy(req->value + 98, body.data(), body.size());
  return req;
}

inline StorageReply Reply(StorageReply::Mode mode, int32_t ret = 0, const std::string &body = "") {
  StorageReply r;
  r.mode = mode;
  r.ret_code = ret;
  r.body = body;
  return r;
}

inline std::string Le32(int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

template <class Pred>
bool Eventually(Pred pred, milliseconds limit = milliseconds(20000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// All agent node ids are free again: the first one is handed out next.
inline bool NodeIdsAllFree() {
  uint32_t id = 0;
  if (net_alloc_agent_node_id(&id) != 0) return false;
  net_release_agent_node_id(id);
  return id == NRV_AGENT_NID_FIRST;
}

}  // namespace chan_test
