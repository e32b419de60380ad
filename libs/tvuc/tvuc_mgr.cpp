// The manager: endpoints, connections, requests in flight and the two threads.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <variant>

#include "tvuc_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

struct RequestOp {
  TvucMsg *msg;
  uint32_t timeout_ms;
  TvucSendCallback cb;
  void *ctx;
  std::string url;
};
struct ResponseOp {
  TvucMsg *msg;
  uint64_t request_id;
  TvucSendCallback cb;
  void *ctx;
};
struct ListenOp {
  TvucEidObj *obj;
  int fd;  // -1: stop listening
};
using Op = std::variant<RequestOp, ResponseOp, ListenOp>;

struct Conn {
  int fd = -1;
  std::string url;  // outbound connections: the destination they serve
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  size_t out_done = 0;
};

struct Pending {
  void *ctx;
  TvucEidObj *obj;
  uint64_t conn;
  Clock::time_point deadline;
};

int MakeListener(const char *url, uint16_t *port) {
  sockaddr_storage addr;
  socklen_t len = 0;
  if (!tvuc_url_parse(url, &addr, &len)) {
    return -1;
  }
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(fd, 128) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(addr.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&addr)->sin_port
                                          : reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port);
  return fd;
}

}  // namespace

struct TvucMgr {
  tagTvucCommMgrParam param{};
  std::mutex mu;  // ops, destinations, endpoints, stopping
  std::deque<Op> ops;
  std::unordered_map<uint64_t, std::string> dst_url;
  std::unordered_map<uint64_t, std::unique_ptr<TvucEidObj>> eids;
  bool stopping = false;
  int wake_fd = -1;
  std::atomic<uint64_t> next_request{0};

  std::mutex cb_mu;
  std::condition_variable cb_cv;
  std::deque<std::function<void()>> cbs;
  bool cb_stop = false;

  std::thread io;
  std::thread cb;

  // The I/O thread's own state.
  uint64_t next_conn = 0;
  std::map<uint64_t, Conn> conns;
  std::unordered_map<std::string, uint64_t> by_url;
  std::unordered_map<uint64_t, Pending> pending;
  std::map<std::pair<uint64_t, uint64_t>, uint64_t> inbound;  // (requester EID, request id) -> connection
  std::map<int, TvucEidObj *> listeners;

  void Post(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(cb_mu);
      cbs.push_back(std::move(fn));
    }
    cb_cv.notify_one();
  }
  void Wake() {
    uint64_t one = 1;
    ssize_t n = write(wake_fd, &one, sizeof(one));
    (void)n;
  }
  void CallbackLoop();
  void IoLoop();
  void RunOp(Op &op);
  void Stop(Op &op);
  uint64_t Connect(const std::string &url);
  void Close(uint64_t id, int32_t why);
  bool Flush(uint64_t id, Conn &conn);
  bool ReadFrames(uint64_t id, Conn &conn);
  void Deliver(uint64_t id, const tvuc_frame_head &head, const uint8_t *data);
  void Accept(int fd);
  void Expire();
  void PostSendResult(TvucSendCallback fn, int32_t result, TvucMsg *msg, void *ctx) {
    Post([fn, result, msg, ctx] {
      if (fn != nullptr) {
        fn(result, msg, ctx);
      } else {
        tvuc_msg_free(msg);
      }
    });
  }
  void PostResponse(TvucEidObj *obj, int32_t result, TvucMsg *msg, void *ctx) {
    Post([obj, result, msg, ctx] {
      uint32_t free_mode = 0;
      if (obj->funcs.response != nullptr) {
        obj->funcs.response(result, msg, ctx, &free_mode);
      }
      if (msg != nullptr && free_mode != TVUC_SELF_FREE) {
        tvuc_msg_free(msg);
      }
    });
  }
};

void TvucMgr::CallbackLoop() {
  pthread_setname_np(pthread_self(), "tvuc_cb");
  std::unique_lock<std::mutex> lock(cb_mu);
  for (;;) {
    cb_cv.wait(lock, [this] { return cb_stop || !cbs.empty(); });
    if (cbs.empty()) {
      return;  // stopped and drained
    }
    std::function<void()> fn = std::move(cbs.front());
    cbs.pop_front();
    lock.unlock();
    fn();
    lock.lock();
  }
}

uint64_t TvucMgr::Connect(const std::string &url) {
  auto found = by_url.find(url);
  if (found != by_url.end()) {
    return found->second;
  }
  sockaddr_storage addr;
  socklen_t len = 0;
  if (!tvuc_url_parse(url.c_str(), &addr, &len)) {
    return 0;
  }
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return 0;
  }
  // Loop-back only: the connect completes or is refused at once.
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
    close(fd);
    return 0;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  uint64_t id = ++next_conn;
  conns[id].fd = fd;
  conns[id].url = url;
  by_url[url] = id;
  return id;
}

void TvucMgr::Close(uint64_t id, int32_t why) {
  auto it = conns.find(id);
  if (it == conns.end()) {
    return;
  }
  close(it->second.fd);
  if (!it->second.url.empty()) {
    by_url.erase(it->second.url);
  }
  conns.erase(it);
  for (auto p = pending.begin(); p != pending.end();) {
    if (p->second.conn == id) {
      PostResponse(p->second.obj, why, nullptr, p->second.ctx);
      p = pending.erase(p);
    } else {
      ++p;
    }
  }
  for (auto q = inbound.begin(); q != inbound.end();) {
    q = q->second == id ? inbound.erase(q) : std::next(q);
  }
}

bool TvucMgr::Flush(uint64_t, Conn &conn) {
  while (conn.out_done < conn.out.size()) {
    ssize_t n = send(conn.fd, conn.out.data() + conn.out_done, conn.out.size() - conn.out_done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    conn.out_done += static_cast<size_t>(n);
  }
  conn.out.clear();
  conn.out_done = 0;
  return true;
}

static void AppendFrame(std::vector<uint8_t> &out, const TvucMsg *msg, uint8_t kind, uint64_t request_id) {
  tvuc_frame_head head{};
  head.magic = TVUC_FRAME_MAGIC;
  head.version = TVUC_FRAME_VERSION;
  head.kind = kind;
  head.prio = msg->prio;
  head.opcode = msg->opcode;
  head.result = kind == TVUC_MSG_RESPONSE ? msg->result : 0;
  head.data_len = msg->len;
  head.request_id = request_id;
  head.src_eid = msg->src;
  head.dst_eid = msg->dst;
  const auto *bytes = reinterpret_cast<const uint8_t *>(&head);
  out.insert(out.end(), bytes, bytes + sizeof(head));
  out.insert(out.end(), msg->data.get(), msg->data.get() + msg->len);
}

void TvucMgr::RunOp(Op &op) {
  if (auto *req = std::get_if<RequestOp>(&op)) {
    uint64_t id = Connect(req->url);
    if (id == 0) {
      PostSendResult(req->cb, TVUC_ERR_CONNECT, req->msg, req->ctx);
      return;
    }
    Conn &conn = conns[id];
    AppendFrame(conn.out, req->msg, TVUC_MSG_REQUEST, req->msg->request_id);
    pending[req->msg->request_id] = {req->ctx, req->msg->owner, id,
                                     Clock::now() + std::chrono::milliseconds(req->timeout_ms)};
    // The send result goes out first, so the response function always follows it.
    PostSendResult(req->cb, TVUC_OK, req->msg, req->ctx);
    if (!Flush(id, conn)) {
      Close(id, TVUC_ERR_PEER_LOST);
    }
  } else if (auto *rsp = std::get_if<ResponseOp>(&op)) {
    auto found = inbound.find({rsp->msg->dst, rsp->request_id});
    if (found == inbound.end()) {
      PostSendResult(rsp->cb, TVUC_ERR_PEER_LOST, rsp->msg, rsp->ctx);
      return;
    }
    uint64_t id = found->second;
    inbound.erase(found);
    Conn &conn = conns[id];
    AppendFrame(conn.out, rsp->msg, TVUC_MSG_RESPONSE, rsp->request_id);
    PostSendResult(rsp->cb, TVUC_OK, rsp->msg, rsp->ctx);
    if (!Flush(id, conn)) {
      Close(id, TVUC_ERR_PEER_LOST);
    }
  } else {
    auto &lop = std::get<ListenOp>(op);
    for (auto it = listeners.begin(); it != listeners.end();) {
      if (it->second == lop.obj) {
        close(it->first);
        it = listeners.erase(it);
      } else {
        ++it;
      }
    }
    if (lop.fd >= 0) {
      listeners[lop.fd] = lop.obj;
    }
  }
}

void TvucMgr::Stop(Op &op) {
  if (auto *req = std::get_if<RequestOp>(&op)) {
    PostSendResult(req->cb, TVUC_ERR_STOPPED, req->msg, req->ctx);
  } else if (auto *rsp = std::get_if<ResponseOp>(&op)) {
    PostSendResult(rsp->cb, TVUC_ERR_STOPPED, rsp->msg, rsp->ctx);
  } else if (std::get<ListenOp>(op).fd >= 0) {
    close(std::get<ListenOp>(op).fd);
  }
}

void TvucMgr::Deliver(uint64_t id, const tvuc_frame_head &head, const uint8_t *data) {
  // Plain copies: the packed head's fields may sit unaligned.
  const uint64_t request_id = head.request_id;
  const uint64_t src_eid = head.src_eid;
  const uint64_t dst_eid = head.dst_eid;
  if (head.kind == TVUC_MSG_RESPONSE) {
    auto found = pending.find(request_id);
    if (found == pending.end() || found->second.conn != id) {
      return;  // its request ended (time-out) or it came on another connection: dropped
    }
    Pending p = found->second;
    pending.erase(found);
    TvucMsg *msg = tvuc_msg_take(p.obj, true, head.data_len);
    if (msg == nullptr) {
      PostResponse(p.obj, TVUC_ERR_NO_MEM, nullptr, p.ctx);
      return;
    }
    memcpy(msg->data.get(), data, head.data_len);
    msg->msg_type = TVUC_MSG_RESPONSE;
    msg->opcode = head.opcode;
    msg->result = head.result;
    msg->request_id = head.request_id;
    msg->src = head.src_eid;
    msg->dst = head.dst_eid;
    PostResponse(p.obj, head.result, msg, p.ctx);
    return;
  }
  TvucEidObj *obj = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto found = eids.find(dst_eid);
    if (found != eids.end()) {
      obj = found->second.get();
    }
  }
  if (obj == nullptr || obj->funcs.request == nullptr) {
    return;  // no such endpoint here: the requester's time-out answers it
  }
  TvucMsg *msg = tvuc_msg_take(obj, true, head.data_len);
  if (msg == nullptr) {
    tvuc_log(__func__, __LINE__, "no receive message of %u bytes left", head.data_len);
    return;
  }
  memcpy(msg->data.get(), data, head.data_len);
  msg->msg_type = TVUC_MSG_REQUEST;
  msg->prio = head.prio;
  msg->opcode = head.opcode;
  msg->request_id = head.request_id;
  msg->src = head.src_eid;
  msg->dst = head.dst_eid;
  inbound[{src_eid, request_id}] = id;
  Post([obj, msg] {
    uint32_t free_mode = 0;
    obj->funcs.request(msg, &free_mode);
    if (free_mode != TVUC_SELF_FREE) {
      tvuc_msg_free(msg);
    }
  });
}

bool TvucMgr::ReadFrames(uint64_t id, Conn &conn) {
  uint8_t chunk[16384];
  for (;;) {
    ssize_t n = recv(conn.fd, chunk, sizeof(chunk), 0);
    if (n == 0) {
      return false;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      }
      return false;
    }
    conn.in.insert(conn.in.end(), chunk, chunk + n);
    if (static_cast<size_t>(n) < sizeof(chunk)) {
      break;
    }
  }
  size_t at = 0;
  for (;;) {
    tvuc_frame_head head;
    tvuc_frame_status status = tvuc_frame_parse(conn.in.data() + at, conn.in.size() - at, &head);
    if (status == TVUC_FRAME_BAD) {
      tvuc_log(__func__, __LINE__, "malformed frame, connection closed");
      return false;
    }
    if (status == TVUC_FRAME_MORE || conn.in.size() - at < TVUC_FRAME_HEAD_LEN + head.data_len) {
      break;
    }
    Deliver(id, head, conn.in.data() + at + TVUC_FRAME_HEAD_LEN);
    if (conns.find(id) == conns.end()) {
      return true;
    }
    at += TVUC_FRAME_HEAD_LEN + head.data_len;
  }
  conn.in.erase(conn.in.begin(), conn.in.begin() + static_cast<long>(at));
  return true;
}

void TvucMgr::Accept(int fd) {
  for (;;) {
    int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) {
      return;
    }
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    conns[++next_conn].fd = c;
  }
}

void TvucMgr::Expire() {
  Clock::time_point now = Clock::now();
  for (auto p = pending.begin(); p != pending.end();) {
    if (p->second.deadline <= now) {
      PostResponse(p->second.obj, TVUC_ERR_TIMEOUT, nullptr, p->second.ctx);
      p = pending.erase(p);
    } else {
      ++p;
    }
  }
}

void TvucMgr::IoLoop() {
  pthread_setname_np(pthread_self(), "tvuc_io");
  std::vector<pollfd> fds;
  std::vector<uint64_t> ids;
  bool stop = false;
  while (!stop) {
    fds.clear();
    ids.clear();
    fds.push_back({wake_fd, POLLIN, 0});
    for (const auto &[fd, obj] : listeners) {
      fds.push_back({fd, POLLIN, 0});
    }
    size_t first_conn = fds.size();
    for (const auto &[id, conn] : conns) {
      fds.push_back({conn.fd, static_cast<short>(POLLIN | (conn.out.empty() ? 0 : POLLOUT)), 0});
      ids.push_back(id);
    }
    // Ops and the stop come through wake_fd: without a pending request's deadline there is nothing to
    // look at until something arrives.
    int wait_ms = -1;
    Clock::time_point now = Clock::now();
    for (const auto &[rid, p] : pending) {
      auto left = std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count());
      wait_ms = static_cast<int>(wait_ms < 0 ? std::min<long long>(left, INT32_MAX) : std::min<long long>(wait_ms, left));
    }
    int n = poll(fds.data(), fds.size(), wait_ms);
    if (n < 0 && errno != EINTR) {
      break;
    }
    std::deque<Op> taken;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      ssize_t r = read(wake_fd, &count, sizeof(count));
      (void)r;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      taken.swap(ops);
      stop = stopping;
    }
    for (Op &op : taken) {
      if (stop) {
        Stop(op);
      } else {
        RunOp(op);
      }
    }
    if (stop) {
      break;
    }
    for (size_t i = 1; i < first_conn; ++i) {
      if ((fds[i].revents & POLLIN) && listeners.count(fds[i].fd) != 0) {
        Accept(fds[i].fd);
      }
    }
    for (size_t i = first_conn; i < fds.size(); ++i) {
      uint64_t id = ids[i - first_conn];
      auto it = conns.find(id);
      if (it == conns.end() || fds[i].revents == 0) {
        continue;
      }
      bool ok = true;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        ok = ReadFrames(id, it->second);
      }
      it = conns.find(id);
      if (ok && it != conns.end() && (fds[i].revents & POLLOUT)) {
        ok = Flush(id, it->second);
      }
      if (!ok) {
        Close(id, TVUC_ERR_PEER_LOST);
      }
    }
    Expire();
  }
  for (auto &[rid, p] : pending) {
    PostResponse(p.obj, TVUC_ERR_STOPPED, nullptr, p.ctx);
  }
  pending.clear();
  inbound.clear();
  for (auto &[id, conn] : conns) {
    close(conn.fd);
  }
  conns.clear();
  by_url.clear();
  for (auto &[fd, obj] : listeners) {
    close(fd);
  }
  listeners.clear();
}

TvucMgr *tvuc_all_init(const tagTvucCommMgrParam *param, const char *func, int line) {
  if (param == nullptr) {
    tvuc_log(func, line, "no manager parameters");
    return nullptr;
  }
  auto *mgr = new TvucMgr;
  mgr->param = *param;
  mgr->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (mgr->wake_fd < 0) {
    tvuc_log(func, line, "eventfd: %s", strerror(errno));
    delete mgr;
    return nullptr;
  }
  mgr->cb = std::thread([mgr] { mgr->CallbackLoop(); });
  mgr->io = std::thread([mgr] { mgr->IoLoop(); });
  return mgr;
}

int tvuc_all_fini(TvucMgr *mgr, const char *func, int line) {
  if (mgr == nullptr) {
    tvuc_log(func, line, "no manager");
    return TVUC_ERR_PARA;
  }
  {
    std::lock_guard<std::mutex> lock(mgr->mu);
    mgr->stopping = true;
  }
  mgr->Wake();
  mgr->io.join();
  // Ops queued between the loop's last look and its end.
  for (Op &op : mgr->ops) {
    mgr->Stop(op);
  }
  mgr->ops.clear();
  {
    std::lock_guard<std::mutex> lock(mgr->cb_mu);
    mgr->cb_stop = true;
  }
  mgr->cb_cv.notify_one();
  mgr->cb.join();
  close(mgr->wake_fd);
  delete mgr;
  return TVUC_OK;
}

int tvuc_eid_make(uint32_t type, uint32_t pid, uint32_t sub_pid, uint32_t service_id, uint64_t *eid,
                  const char *func, int line) {
  // type 8 bits | pid 16 | sub-pid 16 | service id 24
  if (eid == nullptr || type > 0xFF || pid > 0xFFFF || sub_pid > 0xFFFF || service_id > 0xFFFFFF) {
    tvuc_log(func, line, "EID part out of range");
    return TVUC_ERR_PARA;
  }
  *eid = (uint64_t{type} << 56) | (uint64_t{pid} << 40) | (uint64_t{sub_pid} << 24) | service_id;
  return TVUC_OK;
}

uint32_t tvuc_get_serviceid_from_eid(uint64_t eid, const char *) { return static_cast<uint32_t>(eid & 0xFFFFFF); }

int tvuc_eid_reg(TvucMgr *mgr, uint64_t eid, const tagTvucRecvFuncs *funcs, TvucEidObj **obj, const char *func,
                 int line) {
  if (mgr == nullptr || funcs == nullptr || obj == nullptr) {
    tvuc_log(func, line, "bad endpoint registration");
    return TVUC_ERR_PARA;
  }
  std::lock_guard<std::mutex> lock(mgr->mu);
  if (mgr->eids.count(eid) != 0) {
    tvuc_log(func, line, "EID %llu registered already", static_cast<unsigned long long>(eid));
    return TVUC_ERR_EXIST;
  }
  auto made = std::make_unique<TvucEidObj>();
  made->mgr = mgr;
  made->eid = eid;
  made->funcs = *funcs;
  *obj = made.get();
  mgr->eids[eid] = std::move(made);
  return TVUC_OK;
}

int tvuc_set_src_eid_addr(TvucEidObj *obj, const tagTvucEidAddr *addr, uint32_t count, uint32_t role,
                          const char *func, int line) {
  if (obj == nullptr || (addr != nullptr && count != 1)) {
    tvuc_log(func, line, "bad source address");
    return TVUC_ERR_PARA;
  }
  TvucMgr *mgr = obj->mgr;
  int fd = -1;
  if (addr != nullptr && role == TVUC_ROLE_CLIENT) {
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!tvuc_url_parse(addr->Url, &ss, &len)) {
      tvuc_log(func, line, "client address %.*s is not loop-back", TVUC_URL_LEN, addr->Url);
      return TVUC_ERR_ADDR;
    }
    std::lock_guard<std::mutex> lock(mgr->mu);
    obj->client_url.assign(addr->Url, strnlen(addr->Url, TVUC_URL_LEN));
    return TVUC_OK;
  }
  if (addr != nullptr) {
    uint16_t port = 0;
    fd = MakeListener(addr->Url, &port);
    if (fd < 0) {
      tvuc_log(func, line, "cannot listen on %.*s", TVUC_URL_LEN, addr->Url);
      return TVUC_ERR_ADDR;
    }
    obj->listen_port = port;
  } else {
    obj->listen_port = 0;
  }
  {
    std::lock_guard<std::mutex> lock(mgr->mu);
    if (addr == nullptr) {
      obj->client_url.clear();
    }
    if (mgr->stopping) {
      if (fd >= 0) {
        close(fd);
      }
      return TVUC_ERR_STOPPED;
    }
    mgr->ops.push_back(ListenOp{obj, fd});
  }
  mgr->Wake();
  return TVUC_OK;
}

uint16_t tvuc_listen_port_get(const TvucEidObj *obj) { return obj == nullptr ? 0 : obj->listen_port.load(); }

int tvuc_set_dst_eid_addr(TvucMgr *mgr, uint64_t eid, const tagTvucEidAddr *addr, uint32_t count, const char *func,
                          int line) {
  if (mgr == nullptr || (addr != nullptr && count != 1)) {
    tvuc_log(func, line, "bad destination address");
    return TVUC_ERR_PARA;
  }
  std::lock_guard<std::mutex> lock(mgr->mu);
  if (addr == nullptr) {
    mgr->dst_url.erase(eid);
    return TVUC_OK;
  }
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!tvuc_url_parse(addr->Url, &ss, &len)) {
    tvuc_log(func, line, "destination %.*s is not a loop-back address", TVUC_URL_LEN, addr->Url);
    return TVUC_ERR_ADDR;
  }
  mgr->dst_url[eid].assign(addr->Url, strnlen(addr->Url, TVUC_URL_LEN));
  return TVUC_OK;
}

int tvuc_request_send(TvucMsg *msg, uint32_t timeout_ms, TvucSendCallback cb, void *ctx, const char *func,
                      int line) {
  if (msg == nullptr || msg->msg_type != TVUC_MSG_REQUEST || timeout_ms == 0 || msg->owner == nullptr) {
    tvuc_log(func, line, "bad request");
    return TVUC_ERR_PARA;
  }
  TvucMgr *mgr = msg->owner->mgr;
  {
    std::lock_guard<std::mutex> lock(mgr->mu);
    if (mgr->stopping) {
      return TVUC_ERR_STOPPED;
    }
    auto found = mgr->dst_url.find(msg->dst);
    if (found == mgr->dst_url.end()) {
      tvuc_log(func, line, "no address for EID %llu", static_cast<unsigned long long>(msg->dst));
      return TVUC_ERR_NO_ADDR;
    }
    uint64_t id = ++mgr->next_request;
    if (id == 0) {
      id = ++mgr->next_request;
    }
    msg->request_id = id;
    mgr->ops.push_back(RequestOp{msg, timeout_ms, cb, ctx, found->second});
  }
  mgr->Wake();
  return TVUC_OK;
}

int tvuc_response_send(TvucMsg *msg, uint64_t request_id, TvucSendCallback cb, void *ctx, const char *func,
                       int line) {
  if (msg == nullptr || msg->msg_type != TVUC_MSG_RESPONSE || request_id == 0 || msg->owner == nullptr) {
    tvuc_log(func, line, "bad response");
    return TVUC_ERR_PARA;
  }
  TvucMgr *mgr = msg->owner->mgr;
  {
    std::lock_guard<std::mutex> lock(mgr->mu);
    if (mgr->stopping) {
      return TVUC_ERR_STOPPED;
    }
    msg->request_id = request_id;
    mgr->ops.push_back(ResponseOp{msg, request_id, cb, ctx});
  }
  mgr->Wake();
  return TVUC_OK;
}
