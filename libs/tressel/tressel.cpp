// Local RPC calls over loop-back TCP: each call runs its connection on a thread of its own and hands
// its completion to the runtime, so a slow or silent service holds only its own call.
#include "tressel.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <stdio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <new>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peerowner/outbound_check.h"
#include "tressel_frame.h"

namespace {

struct Entry {
  RPC_PROC_FN handler;
  uint32_t module;
};

struct Dest {
  sockaddr_storage addr;
  unsigned len;
};

struct Library {
  std::mutex mu;
  bool ready = false;
  TresselChannelConf conf;
  std::map<uint32_t, Entry> entries;
  std::map<uint64_t, Dest> dests;
  bool src_set = false;
  uint64_t src_eid = 0;
  std::string src_addr;
  uint32_t in_flight = 0;
  std::condition_variable idle;
};

Library &lib() {
  // Never destroyed: its threads may still wait on it while the process exits.
  static Library *l = new Library;
  return *l;
}

struct RpcCall {
  uint32_t opcode = 0;
  uint64_t dstEid = 0;
  Dest dest{};
  std::string request;
  uint32_t timeoutMs = 0;
  uint32_t connectTimeoutMs = 0;
  void *user = nullptr;
  RPC_PROC_FN handler = nullptr;
  int result = TRESSEL_OK;
  std::vector<uint8_t> reply;
  std::atomic<bool> ended{false};
};

int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for events on fd until deadline: >0 ready, 0 deadline passed, <0 failure.
int wait_fd(int fd, short events, int64_t deadline) {
  for (;;) {
    int64_t left = deadline - now_ms();
    if (left <= 0) return 0;
    struct pollfd p = {fd, events, 0};
    int r = poll(&p, 1, static_cast<int>(left > 60000 ? 60000 : left));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) continue;
    return r;
  }
}

using LinkConnect = bool (*)(int, const sockaddr *, socklen_t, uint32_t, uint32_t);
std::atomic<LinkConnect> g_link_connect{nullptr};

uint32_t MsUntil(int64_t deadline) {
  const int64_t left = deadline - now_ms();
  return static_cast<uint32_t>(left > 0 ? left : 0);
}

int connect_to(const Dest &d, int64_t connect_deadline, int64_t deadline, int *fd_out) {
  int fd = socket(d.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return TRESSEL_ERR_RESOURCE;
  int one = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // Whoever listens on a free local port would get the request: who takes the connection is judged from
  // the connect on, so that a listener of another user whose full queue drops the SYN ends the call at
  // once. A service busy for a while accepts late: the call waits for that as long as its time-out leaves.
  const auto *sa = reinterpret_cast<const sockaddr *>(&d.addr);
  const uint32_t connect_ms = MsUntil(connect_deadline < deadline ? connect_deadline : deadline);
  const uint32_t wait_ms = MsUntil(deadline);
  const LinkConnect check = g_link_connect.load();
  const bool ok = check != nullptr ? check(fd, sa, d.len, connect_ms, wait_ms)
                                   : outbound_connect_check(fd, sa, d.len, nullptr, std::chrono::milliseconds(wait_ms),
                                                            std::chrono::milliseconds(connect_ms))
                                         .go;
  if (!ok) {
    close(fd);
    return now_ms() >= deadline ? TRESSEL_ERR_TIMEOUT : TRESSEL_ERR_CONNECT;
  }
  *fd_out = fd;
  return TRESSEL_OK;
}

int send_all(int fd, const std::string &data, int64_t deadline) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int r = wait_fd(fd, POLLOUT, deadline);
      if (r == 0) return TRESSEL_ERR_TIMEOUT;
      if (r < 0) return TRESSEL_ERR_CLOSED;
      continue;
    }
    return TRESSEL_ERR_CLOSED;
  }
  return TRESSEL_OK;
}

int recv_all(int fd, void *buf, size_t len, int64_t deadline) {
  size_t off = 0;
  while (off < len) {
    ssize_t n = recv(fd, static_cast<char *>(buf) + off, len - off, 0);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return TRESSEL_ERR_CLOSED;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      int r = wait_fd(fd, POLLIN, deadline);
      if (r == 0) return TRESSEL_ERR_TIMEOUT;
      if (r < 0) return TRESSEL_ERR_CLOSED;
      continue;
    }
    return TRESSEL_ERR_CLOSED;
  }
  return TRESSEL_OK;
}

void exchange(RpcCall *call) {
  const int64_t deadline = now_ms() + call->timeoutMs;
  int fd = -1;
  int r = connect_to(call->dest, now_ms() + call->connectTimeoutMs, deadline, &fd);
  if (r == TRESSEL_OK) r = send_all(fd, call->request, deadline);
  call->request.clear();
  call->request.shrink_to_fit();
  uint8_t raw[sizeof(TresselRspHead)];
  TresselRspHead head{};
  if (r == TRESSEL_OK) r = recv_all(fd, raw, sizeof(raw), deadline);
  if (r == TRESSEL_OK && tressel_decode_rsp_head(raw, sizeof(raw), &head) != 0) r = TRESSEL_ERR_PROTO;
  if (r == TRESSEL_OK && head.len > 0) {
    call->reply.resize(head.len);
    r = recv_all(fd, call->reply.data(), head.len, deadline);
  }
  if (fd >= 0) close(fd);
  if (r == TRESSEL_OK) r = head.status;
  if (r != TRESSEL_OK) call->reply.clear();
  call->result = r;
}

void finish(RpcCall *call) {
  if (!call->ended.exchange(true)) call->reply.clear();
  delete call;
  Library &l = lib();
  std::lock_guard<std::mutex> g(l.mu);
  if (--l.in_flight == 0) l.idle.notify_all();
}

void complete(void *arg) {
  auto *call = static_cast<RpcCall *>(arg);
  call->handler(call, call->user);
  finish(call);
}

void run_call(RpcCall *call) {
  pthread_setname_np(pthread_self(), "tressel_call");
  exchange(call);
  if (WENDO_Post(complete, call) != 0) complete(call);
}

}  // namespace

int rpcInitWork(const char *cfgPath) {
  if (cfgPath == nullptr || cfgPath[0] == '\0') return TRESSEL_ERR_PARA;
  Library &l = lib();
  std::ifstream in(cfgPath);
  if (!in) return TRESSEL_ERR_CONF;
  std::stringstream text;
  text << in.rdbuf();
  TresselChannelConf conf;
  if (tressel_parse_channel_conf(text.str(), &conf, nullptr) != 0) return TRESSEL_ERR_CONF;
  std::lock_guard<std::mutex> g(l.mu);
  l.conf = conf;
  l.ready = true;
  return TRESSEL_OK;
}

int regSrcRpcEntrySet(const char *name, const RPC_PROC_ENTRY_S *entries, uint32_t count, uint32_t module,
                      int32_t flags) {
  (void)flags;
  if (name == nullptr || entries == nullptr || count == 0) return TRESSEL_ERR_PARA;
  Library &l = lib();
  std::lock_guard<std::mutex> g(l.mu);
  if (!l.ready) return TRESSEL_ERR_NOT_INIT;
  for (uint32_t i = 0; i < count; ++i) {
    if (entries[i].rpcSrcHandle == nullptr || entries[i].rpcDstHandle != nullptr) return TRESSEL_ERR_PARA;
    if (l.entries.count(entries[i].opCode) != 0) return TRESSEL_ERR_PARA;
    for (uint32_t j = 0; j < i; ++j) {
      if (entries[j].opCode == entries[i].opCode) return TRESSEL_ERR_PARA;
    }
  }
  for (uint32_t i = 0; i < count; ++i) l.entries[entries[i].opCode] = Entry{entries[i].rpcSrcHandle, module};
  return TRESSEL_OK;
}

int startRpcCallWithEid(uint32_t opcode, const uint64_t *eids, uint32_t eidNum, const void *msg, uint32_t len,
                        uint32_t timeoutMs, void *userContext, uint32_t flags, const char *caller, int line) {
  (void)flags;
  (void)caller;
  (void)line;
  if (eids == nullptr || eidNum != 1 || (msg == nullptr && len != 0) || len > TRESSEL_MAX_BODY || timeoutMs == 0) {
    return TRESSEL_ERR_PARA;
  }
  auto *call = new (std::nothrow) RpcCall;
  if (call == nullptr) return TRESSEL_ERR_RESOURCE;
  Library &l = lib();
  {
    std::lock_guard<std::mutex> g(l.mu);
    int r = TRESSEL_OK;
    auto entry = l.entries.find(opcode);
    auto dest = l.dests.find(eids[0]);
    if (!l.ready) {
      r = TRESSEL_ERR_NOT_INIT;
    } else if (entry == l.entries.end()) {
      r = TRESSEL_ERR_NO_ENTRY;
    } else if (dest == l.dests.end()) {
      r = TRESSEL_ERR_NO_DST;
    } else if (l.in_flight >= l.conf.maxCalls) {
      r = TRESSEL_ERR_BUSY;
    }
    if (r != TRESSEL_OK) {
      delete call;
      return r;
    }
    call->handler = entry->second.handler;
    call->dest = dest->second;
    call->connectTimeoutMs = l.conf.connectTimeoutMs;
    call->request = tressel_encode_req(opcode, l.src_eid, eids[0], msg, len);
    ++l.in_flight;
  }
  call->opcode = opcode;
  call->dstEid = eids[0];
  call->timeoutMs = timeoutMs;
  call->user = userContext;
  try {
    std::thread(run_call, call).detach();
  } catch (...) {
    delete call;
    std::lock_guard<std::mutex> g(l.mu);
    --l.in_flight;
    return TRESSEL_ERR_RESOURCE;
  }
  return TRESSEL_OK;
}

int getRpcResult(void *rpcContext) {
  if (rpcContext == nullptr) return TRESSEL_ERR_PARA;
  return static_cast<RpcCall *>(rpcContext)->result;
}

int getNodeRpcData(uint64_t eid, void **data, uint32_t *len, void *rpcContext) {
  if (rpcContext == nullptr || data == nullptr || len == nullptr) return TRESSEL_ERR_PARA;
  auto *call = static_cast<RpcCall *>(rpcContext);
  *data = nullptr;
  *len = 0;
  if (eid != call->dstEid || call->ended.load()) return TRESSEL_ERR_PARA;
  if (call->result != TRESSEL_OK) return call->result;
  if (!call->reply.empty()) {
    *data = call->reply.data();
    *len = static_cast<uint32_t>(call->reply.size());
  }
  return TRESSEL_OK;
}

void endRpcCall(int result, void *rpcContext) {
  (void)result;
  if (rpcContext == nullptr) return;
  auto *call = static_cast<RpcCall *>(rpcContext);
  if (!call->ended.exchange(true)) {
    call->reply.clear();
    call->reply.shrink_to_fit();
  }
}

int lumoSetSrcEidAddr(uint64_t eid, const char *addr, int family) {
  sockaddr_storage ss;
  unsigned len = 0;
  if (tressel_parse_loop_addr(addr, family, &ss, &len) != 0) return TRESSEL_ERR_PARA;
  Library &l = lib();
  std::lock_guard<std::mutex> g(l.mu);
  if (!l.ready) return TRESSEL_ERR_NOT_INIT;
  l.src_set = true;
  l.src_eid = eid;
  l.src_addr = addr;
  return TRESSEL_OK;
}

int lumoSetDstEidAddr(uint64_t eid, const char *addr, int family) {
  Dest d{};
  if (tressel_parse_loop_addr(addr, family, &d.addr, &d.len) != 0) return TRESSEL_ERR_PARA;
  Library &l = lib();
  std::lock_guard<std::mutex> g(l.mu);
  if (!l.ready) return TRESSEL_ERR_NOT_INIT;
  l.dests[eid] = d;
  return TRESSEL_OK;
}

int lumoGetSrcEidAddr(uint64_t *eid, char *addr, uint32_t addrLen) {
  Library &l = lib();
  std::lock_guard<std::mutex> g(l.mu);
  if (!l.src_set) return TRESSEL_ERR_NO_DST;
  if (eid != nullptr) *eid = l.src_eid;
  if (addr != nullptr && addrLen > 0) snprintf(addr, addrLen, "%s", l.src_addr.c_str());
  return TRESSEL_OK;
}

uint32_t tressel_calls_in_flight(void) {
  Library &l = lib();
  std::lock_guard<std::mutex> g(l.mu);
  return l.in_flight;
}

int tressel_wait_idle(uint32_t timeout_ms) {
  Library &l = lib();
  std::unique_lock<std::mutex> g(l.mu);
  return l.idle.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return l.in_flight == 0; }) ? 0 : -1;
}

void tressel_link_check_set(bool (*connect)(int fd, const struct sockaddr *dest, socklen_t dest_len,
                                            uint32_t connect_ms, uint32_t wait_ms)) {
  g_link_connect.store(connect);
}
