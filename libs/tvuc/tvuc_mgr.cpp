// The manager: endpoints, connections, requests and posts in flight, the I/O and callback threads.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>
#include <variant>

#include "bindrule/bind_rule.h"
#include "bindrule/dest_rule.h"
#include "peerowner/outbound_check.h"
#include "tvuc_internal.h"

// Named, not anonymous: TvucMgr (a type of the library's header) holds these.
namespace tvuc_detail {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kUnknownUser = UINT32_MAX;
// How long a dropped link is still read for what its peer sent before it saw the drop: a peer of this
// library closes its end as soon as it reads the drop, so only a peer that never does waits this long.
constexpr auto kDrainLimit = std::chrono::seconds(10);
// How long a post waits for its link to a local peer to be connected and accepted (a request waits
// within its own time-out). A peer of this library accepts within a round of its I/O loop; one busy for
// seconds still gets the post.
constexpr auto kPostAcceptLimit = std::chrono::seconds(10);

struct RequestOp {
  TvucMsg *msg;
  uint32_t timeout_ms;
  TvucSendCallback cb;
  void *ctx;
  std::vector<std::string> urls;
  std::string local;
  Clock::time_point until{};  // its answer's deadline, set when it is first run
};
struct ResponseOp {
  TvucMsg *msg;
  uint64_t request_id;
  TvucSendCallback cb;
  TvucPostCallback post_cb;
  void *ctx;
};
struct PostOp {
  TvucMsg *msg;
  TvucPostCallback cb;
  void *ctx;
  std::vector<std::string> urls;  // the destination's addresses (after a refusal: those not tried yet)
  std::string local;
  uint64_t via;  // non-zero: a reply, over this connection, the one the destination's messages arrive on
  Clock::time_point until{};  // by when its link must go on, set when it first waits for one
};
struct ListenOp {
  TvucEidObj *obj;
  std::vector<int> fds;  // none: stop listening
};
// Drops the outbound connections to these addresses (tvuc_qlink_close).
struct CloseLinksOp {
  std::vector<std::string> urls;
};
// Closes the connections, accepted or made to a local peer, whose peer users the peer rule no longer admits
// (tvuc_peer_rule_recheck).
struct RecheckPeersOp {};
using Op = std::variant<RequestOp, ResponseOp, PostOp, ListenOp, CloseLinksOp, RecheckPeersOp>;

// A send that waits for its link to be judged, until its own limit.
struct Parked {
  Op op;
  Clock::time_point until;
};

// Frames waiting for a connection, highest priority first.
struct Conn {
  int fd = -1;
  std::string key;  // outbound connections: the local and destination addresses they serve
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;  // the frame being written
  size_t out_done = 0;
  std::array<std::deque<std::vector<uint8_t>>, TVUC_PRIO_MAX + 1> waiting;
  bool accepted = false;  // came in on a listener: counted against the bounds
  bool shared = false;    // accepted from a user other than root and the process's own: counted in the pool
  uint32_t uid = 0;       // accepted, or outbound to a local peer (owned): the peer's user
  bool owned = false;     // outbound: uid is the user that accepted it, judged again by RecheckPeers
  Clock::time_point last{};  // accepted: the last byte read or written
  // Dropped (tvuc_qlink_close): nothing is sent on it any more, but it is read until its peer closes its
  // end or drain_until passes, so that what the peer sent before it saw the drop still arrives.
  bool draining = false;
  Clock::time_point drain_until{};
  // Its connect in progress, or made to a local peer that has not accepted it yet: nothing is read or
  // written on it until the user that accepted it is known. The loop looks again at look_at (and when a
  // connect in progress ends), serving the other links meanwhile; the sends that need the link wait in
  // parked, each until its own limit, and the link is given up when none waits any more. Refused, or its
  // connect failed, the next of urls_left is tried for them.
  std::unique_ptr<OutboundJudge> judge;
  Clock::time_point judge_since{};
  Clock::time_point look_at{};
  std::deque<Parked> parked;
  std::vector<std::string> urls_left;
  std::string local;
};

struct Pending {
  void *ctx;
  TvucEidObj *obj;
  uint64_t conn;
  Clock::time_point deadline;
};

int MakeListener(const std::string &url, uint16_t *port) {
  sockaddr_storage addr;
  socklen_t len = 0;
  if (!tvuc_url_parse(url.c_str(), &addr, &len)) {
    errno = EINVAL;
    return -1;
  }
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (nrv_bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(fd, 128) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    const int err = errno;  // the caller names it
    close(fd);
    errno = err;
    return -1;
  }
  *port = ntohs(addr.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&addr)->sin_port
                                          : reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port);
  return fd;
}

// Starts a loop-back connect without blocking, from local when it is set (its port 0: any; by the bind
// rule, so that a sandbox connects from loop-back where local is the node's own address): a peer
// whose listener's queue is full leaves the connect in progress for as long as the kernel sends SYNs, and
// the I/O thread serves other links meanwhile. The destination goes to *dest for the judge of a connect
// in progress, *connecting tells whether it is one. -1 when refused at once.
int ConnectTo(const std::string &url, const std::string &local, sockaddr_storage *dest, socklen_t *dest_len,
              bool *connecting) {
  sockaddr_storage &addr = *dest;
  socklen_t &len = *dest_len;
  if (!tvuc_url_parse(url.c_str(), &addr, &len)) {
    return -1;
  }
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  if (!local.empty()) {
    sockaddr_storage from;
    socklen_t from_len = 0;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (!tvuc_url_parse_local(local.c_str(), &from, &from_len) || from.ss_family != addr.ss_family ||
        nrv_bind(fd, reinterpret_cast<sockaddr *>(&from), from_len) != 0) {
      close(fd);
      return -1;
    }
  }
  const int rc = nrv_connect(fd, reinterpret_cast<sockaddr *>(&addr), len);
  *connecting = rc != 0 && errno == EINPROGRESS;
  if (rc != 0 && !*connecting) {
    close(fd);
    return -1;
  }
  return fd;
}

std::vector<uint8_t> Frame(const TvucMsg *msg, uint8_t kind, uint64_t request_id) {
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
  std::vector<uint8_t> out(sizeof(head) + msg->len);
  memcpy(out.data(), &head, sizeof(head));
  if (msg->len != 0) {
    memcpy(out.data() + sizeof(head), msg->data.get(), msg->len);
  }
  return out;
}

uint32_t OpPrio(const Op &op) {
  if (const auto *r = std::get_if<RequestOp>(&op)) return r->msg->prio;
  if (const auto *r = std::get_if<ResponseOp>(&op)) return r->msg->prio;
  if (const auto *p = std::get_if<PostOp>(&op)) return p->msg->prio;
  return TVUC_PRIO_MAX + 1;  // listeners change before any send of the batch
}

}  // namespace tvuc_detail

using namespace tvuc_detail;

namespace {

// The endpoints whose functions the calling thread runs now (an unregistration from inside one of them
// must not wait for itself).
thread_local std::vector<TvucEidObj *> t_delivering;

// The messages handed to the handlers the calling thread runs now, and whether each was taken over.
thread_local std::vector<std::pair<TvucMsg *, bool>> t_handed;

// The running managers, for tvuc_qlink_close.
std::mutex g_mgrs_mu;
std::set<TvucMgr *> g_mgrs;

// Instances of the process by (pid, service id).
std::mutex g_instances_mu;
std::set<std::pair<uint16_t, uint32_t>> g_instances;

}  // namespace

struct TvucMgr {
  tagTvucCommMgrParam param{};
  uint32_t max_eids = 0;  // 0: no limit
  bool instance = false;
  std::mutex mu;  // ops, addresses, endpoints, peer connections, stopping, hold
  std::deque<Op> ops;
  std::unordered_map<uint64_t, std::vector<std::string>> dst_url;
  std::unordered_map<uint64_t, std::shared_ptr<TvucEidObj>> eids;
  std::vector<std::shared_ptr<TvucEidObj>> retired;  // unregistered; their messages may still point here
  std::unordered_map<uint64_t, uint64_t> peer_conn;  // EID -> connection its last message arrived on
  bool stopping = false;
  bool hold = false;
  int wake_fd = -1;
  std::atomic<uint64_t> next_request{0};
  // Loop rounds ended, and whether at the end of the last one nothing waited to be written.
  std::atomic<uint64_t> rounds{0};
  std::atomic<bool> drained{true};
  std::mutex round_mu;  // tests wait on round_cv for a round's end
  std::condition_variable round_cv;
  std::function<void()> round_gate;  // tests (under mu): run by each round after its look at the ops
  std::atomic<uint64_t> flushes{0};  // flushes that have taken their starting round here, for tests
  tvuc_conn_bounds bounds{TVUC_DEFAULT_MAX_CONNS, TVUC_DEFAULT_PEER_SHARE, TVUC_DEFAULT_IDLE_MS,
                          TVUC_DEFAULT_RESERVE};  // under mu
  std::atomic<uint32_t> max_recv{0};  // the largest receive class registered; 0: none yet
  std::atomic<bool (*)(int, uint32_t *)> owner{nullptr};
  std::atomic<uint32_t> own_uid{geteuid()};  // the user whose peers, beside root's, may stay
  std::atomic<bool (*)(uint32_t)> admit{nullptr};  // the peer rule for other users
  std::atomic<bool> hold_accepts{false};           // tests: listeners left unpolled
  std::atomic<bool> hold_reads{false};             // tests: connections left unread
  // How long a post waits for its link to be accepted; tests shorten it.
  std::atomic<uint32_t> post_accept_ms{static_cast<uint32_t>(std::chrono::milliseconds(kPostAcceptLimit).count())};
  std::atomic<uint32_t> accepted_seen{0};  // at the end of the last round, for tests
  std::atomic<size_t> buffered_seen{0};

  std::mutex cb_mu;
  std::condition_variable cb_cv;
  std::deque<std::function<void()>> cbs;
  bool cb_stop = false;

  std::thread io;
  std::thread cb;

  // The I/O thread's own state.
  uint64_t next_conn = 0;
  std::map<uint64_t, Conn> conns;
  std::unordered_map<std::string, uint64_t> by_key;
  std::unordered_map<uint64_t, Pending> pending;
  std::map<std::pair<uint64_t, uint64_t>, uint64_t> inbound;  // (requester EID, request id) -> connection
  std::map<int, TvucEidObj *> listeners;
  tvuc_conn_bounds io_bounds{TVUC_DEFAULT_MAX_CONNS, TVUC_DEFAULT_PEER_SHARE, TVUC_DEFAULT_IDLE_MS,
                             TVUC_DEFAULT_RESERVE};
  uint32_t accepted = 0;
  uint32_t accepted_shared = 0;                    // of users other than root and the process's own
  std::unordered_map<uint32_t, uint32_t> per_uid;  // accepted connections by peer user
  uint64_t refused = 0;                            // refusals not logged yet
  Clock::time_point refusal_logged{};
  // The loop's poll set, kept with the manager rather than on the thread's stack: a leak check at the
  // process's end finds it through the manager even where it could not read the stack of a manager
  // thread that still waits in poll.
  std::vector<pollfd> io_fds;
  std::vector<uint64_t> io_ids;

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
  uint64_t NewRequestId() {
    uint64_t id = ++next_request;
    return id == 0 ? ++next_request : id;
  }
  void CallbackLoop();
  void IoLoop();
  void RunOp(Op &op);
  void Stop(Op &op);
  void Fail(Op &op, int32_t why);
  void Expired(Op &op);
  uint64_t Connect(const std::vector<std::string> &urls, const std::string &local);
  bool Judging(uint64_t id) const;
  bool Park(uint64_t id, Op &op, Clock::time_point until);
  void LookAgain(Clock::time_point now);
  void Judged(uint64_t id, Clock::time_point now);
  void SayRefused(const OutboundVerdict &verdict, const std::string &url);
  void Release(uint64_t id, Conn &conn, int32_t why);
  void Close(uint64_t id, int32_t why);
  void Drain(uint64_t id);
  bool Sendable(uint64_t id) const;
  bool Flush(Conn &conn);
  void Queue(uint64_t id, std::vector<uint8_t> frame, uint32_t prio);
  bool ReadFrames(uint64_t id, Conn &conn);
  void Deliver(uint64_t id, const tvuc_frame_head &head, const uint8_t *data);
  void Accept(int fd);
  void Refuse(int fd, const char *why, uint32_t uid);
  void RecheckPeers();
  uint32_t FrameLimit() const;
  void Expire();
  void CloseIdle(Clock::time_point now);
  void CloseDrained(Clock::time_point now);
  void RoundEnd();
  void PostSendResult(TvucSendCallback fn, int32_t result, TvucMsg *msg, void *ctx) {
    Post([fn, result, msg, ctx] {
      if (fn != nullptr) {
        fn(result, msg, ctx);
      } else {
        tvuc_msg_free(msg);
      }
    });
  }
  void PostPostResult(TvucPostCallback fn, int32_t result, TvucMsg *msg, void *ctx) {
    Post([fn, result, msg, ctx] {
      if (fn == nullptr) {
        tvuc_msg_free(msg);
        return;
      }
      tvuc_msg_param_s param{msg,
                             msg->src,
                             msg->dst,
                             0,
                             0,
                             tvuc_get_serviceid_from_eid(msg->src),
                             tvuc_get_serviceid_from_eid(msg->dst),
                             msg->opcode};
      fn(result, &param, ctx);
    });
  }
  void PostResponse(TvucEidObj *obj, int32_t result, TvucMsg *msg, void *ctx) {
    Post([obj, result, msg, ctx] {
      tvuc_deliver_msg(obj, msg, [&](uint32_t *free_mode) {
        if (obj->funcs.response != nullptr) {
          obj->funcs.response(result, msg, ctx, free_mode);
        }
      });
    });
  }
};

void tvuc_deliver(TvucEidObj *obj, const std::function<void()> &fn) {
  {
    std::lock_guard<std::mutex> lock(obj->deliver_mu);
    if (!obj->alive) {
      return;
    }
    ++obj->active;
  }
  t_delivering.push_back(obj);
  fn();
  t_delivering.pop_back();
  {
    std::lock_guard<std::mutex> lock(obj->deliver_mu);
    --obj->active;
  }
  obj->deliver_cv.notify_all();
}

void tvuc_deliver_msg(TvucEidObj *obj, TvucMsg *msg, const std::function<void(uint32_t *)> &fn) {
  uint32_t free_mode = 0;
  t_handed.emplace_back(msg, false);
  tvuc_deliver(obj, [&] { fn(&free_mode); });
  const bool taken = t_handed.back().second;
  t_handed.pop_back();
  // A kept message may be another thread's already: decide on what this thread saw, never on msg.
  if (msg != nullptr && (free_mode != TVUC_SELF_FREE || taken)) {
    tvuc_msg_free(msg);
  }
}

void tvuc_note_taken(TvucMsg *msg) {
  for (auto &handed : t_handed) {
    if (handed.first == msg) {
      handed.second = true;
    }
  }
}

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

void TvucMgr::SayRefused(const OutboundVerdict &verdict, const std::string &url) {
  // A connect that failed is the peer's absence, as one refused at once: the send's result says it.
  if (verdict.connect_error != 0) {
    tvuc_log_debug(__func__, __LINE__, "connect to %s: %s", url.c_str(), strerror(verdict.connect_error));
  } else if (verdict.first) {
    tvuc_log(__func__, __LINE__, "%s (%s)", verdict.text.c_str(), url.c_str());
  } else {
    tvuc_log_debug(__func__, __LINE__, "%s (%s)", verdict.text.c_str(), url.c_str());
  }
}

uint64_t TvucMgr::Connect(const std::vector<std::string> &urls, const std::string &local) {
  for (const std::string &url : urls) {
    std::string key = local + "|" + url;
    auto found = by_key.find(key);
    if (found != by_key.end()) {
      return found->second;
    }
  }
  for (size_t i = 0; i < urls.size(); ++i) {
    const std::string &url = urls[i];
    sockaddr_storage dest;
    socklen_t dest_len = 0;
    bool connecting = false;
    int fd = ConnectTo(url, local, &dest, &dest_len, &connecting);
    if (fd < 0) {
      continue;
    }
    // Whoever took the connection would get the frames: only a connection accepted by one of the users
    // that run the node's components (the same rule as for accepted peers) gets them. A connect still in
    // progress is judged by the listeners it goes to. A repeated refusal of the same port is said at debug.
    auto judge = connecting ? std::make_unique<OutboundJudge>(fd, reinterpret_cast<const sockaddr *>(&dest),
                                                              dest_len, admit.load())
                            : std::make_unique<OutboundJudge>(fd, admit.load());
    const bool judged = judge->Look();
    if (judged && !judge->verdict().go) {
      close(fd);
      SayRefused(judge->verdict(), url);
      continue;
    }
    uint64_t id = ++next_conn;
    Conn &conn = conns[id];
    conn.fd = fd;
    conn.key = local + "|" + url;
    by_key[conn.key] = id;
    if (judged) {
      conn.owned = judge->verdict().owner_known;
      conn.uid = judge->verdict().owner;
    } else {
      // Not connected or not accepted yet: judged again by the loop, which serves the manager's other
      // links meanwhile.
      const Clock::time_point now = Clock::now();
      conn.judge_since = now;
      conn.look_at = now + judge->pause();
      conn.judge = std::move(judge);
      conn.urls_left.assign(urls.begin() + static_cast<long>(i) + 1, urls.end());
      conn.local = local;
    }
    return id;
  }
  return 0;
}

bool TvucMgr::Judging(uint64_t id) const {
  auto it = conns.find(id);
  return it != conns.end() && it->second.judge != nullptr;
}

// Keeps op on the link being judged when it is one; false for a link that goes on already.
bool TvucMgr::Park(uint64_t id, Op &op, Clock::time_point until) {
  if (!Judging(id)) return false;
  conns.at(id).parked.push_back({std::move(op), until});
  return true;
}

// The links being judged whose time to look again has come.
void TvucMgr::LookAgain(Clock::time_point now) {
  std::vector<uint64_t> due;
  for (const auto &[id, conn] : conns) {
    if (conn.judge != nullptr && conn.look_at <= now) due.push_back(id);
  }
  for (uint64_t id : due) {
    if (Judging(id)) Judged(id, now);
  }
}

void TvucMgr::Judged(uint64_t id, Clock::time_point now) {
  Conn &conn = conns.at(id);
  if (!conn.judge->Look()) {
    for (auto p = conn.parked.begin(); p != conn.parked.end();) {
      if (p->until <= now) {
        Expired(p->op);
        p = conn.parked.erase(p);
      } else {
        ++p;
      }
    }
    if (!conn.parked.empty()) {
      conn.look_at = now + conn.judge->pause();
      return;
    }
    conn.judge->GiveUp(std::chrono::duration_cast<std::chrono::milliseconds>(now - conn.judge_since));
  }
  const OutboundVerdict verdict = conn.judge->verdict();
  std::deque<Parked> parked;
  parked.swap(conn.parked);
  std::vector<std::string> left;
  if (verdict.go) {
    conn.judge.reset();
    conn.owned = verdict.owner_known;
    conn.uid = verdict.owner;
  } else {
    SayRefused(verdict, conn.key.substr(conn.key.find('|') + 1));
    left.swap(conn.urls_left);
    Close(id, TVUC_ERR_CONNECT);
  }
  // In the order they came; refused, each tries the addresses left (none: it fails).
  for (Parked &p : parked) {
    if (auto *req = std::get_if<RequestOp>(&p.op)) {
      if (!verdict.go) req->urls = left;
    } else if (auto *post = std::get_if<PostOp>(&p.op)) {
      if (!verdict.go) post->urls = left;
    }
    RunOp(p.op);
  }
}

// Takes the connection out of every use: no send picks it any more (its key, the answers it owes and the
// EIDs whose messages came on it are forgotten), and its requests waiting for an answer end with why.
void TvucMgr::Release(uint64_t id, Conn &conn, int32_t why) {
  if (!conn.key.empty()) {
    by_key.erase(conn.key);
    conn.key.clear();
  }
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
  std::lock_guard<std::mutex> lock(mu);
  for (auto q = peer_conn.begin(); q != peer_conn.end();) {
    q = q->second == id ? peer_conn.erase(q) : std::next(q);
  }
}

void TvucMgr::Close(uint64_t id, int32_t why) {
  auto it = conns.find(id);
  if (it == conns.end()) {
    return;
  }
  Release(id, it->second, why);
  for (Parked &p : it->second.parked) Fail(p.op, why);
  close(it->second.fd);
  if (it->second.accepted) {
    --accepted;
    if (it->second.shared) --accepted_shared;
    auto user = per_uid.find(it->second.uid);
    if (user != per_uid.end() && --user->second == 0) {
      per_uid.erase(user);
    }
  }
  conns.erase(it);  // its buffers go with it
}

// A link dropped on our side. Closed at once, it would lose what its peer wrote before it read the drop
// (frames in the socket not yet read, and those crossing the drop): its sending end is shut instead and
// it is read on until the peer closes its end. What waits to be written goes with the link.
void TvucMgr::Drain(uint64_t id) {
  Conn &conn = conns.at(id);
  Release(id, conn, TVUC_ERR_PEER_LOST);
  std::vector<uint8_t>().swap(conn.out);  // a frame cut short here is dropped by the peer's reader
  conn.out_done = 0;
  for (auto &q : conn.waiting) q.clear();
  shutdown(conn.fd, SHUT_WR);
  conn.draining = true;
  conn.drain_until = Clock::now() + kDrainLimit;
}

bool TvucMgr::Sendable(uint64_t id) const {
  auto it = conns.find(id);
  return it != conns.end() && !it->second.draining && it->second.judge == nullptr;
}

bool TvucMgr::Flush(Conn &conn) {
  for (;;) {
    while (conn.out_done < conn.out.size()) {
      ssize_t n = send(conn.fd, conn.out.data() + conn.out_done, conn.out.size() - conn.out_done, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      conn.out_done += static_cast<size_t>(n);
      if (conn.accepted) {
        conn.last = Clock::now();
      }
    }
    std::vector<uint8_t>().swap(conn.out);  // a large frame's buffer is not kept once written
    conn.out_done = 0;
    auto next = std::find_if(conn.waiting.rbegin(), conn.waiting.rend(), [](const auto &q) { return !q.empty(); });
    if (next == conn.waiting.rend()) {
      return true;
    }
    conn.out = std::move(next->front());
    next->pop_front();
  }
}

void TvucMgr::Queue(uint64_t id, std::vector<uint8_t> frame, uint32_t prio) {
  Conn &conn = conns[id];
  conn.waiting[std::min<uint32_t>(prio, TVUC_PRIO_MAX)].push_back(std::move(frame));
  if (conn.out.empty() && !Flush(conn)) {
    Close(id, TVUC_ERR_PEER_LOST);
  }
}

void TvucMgr::RunOp(Op &op) {
  if (auto *req = std::get_if<RequestOp>(&op)) {
    if (req->until == Clock::time_point{}) req->until = Clock::now() + std::chrono::milliseconds(req->timeout_ms);
    uint64_t id = Connect(req->urls, req->local);
    if (id == 0) {
      PostSendResult(req->cb, TVUC_ERR_CONNECT, req->msg, req->ctx);
      return;
    }
    if (Park(id, op, std::get<RequestOp>(op).until)) return;
    pending[req->msg->request_id] = {req->ctx, req->msg->owner, id, req->until};
    std::vector<uint8_t> frame = Frame(req->msg, TVUC_MSG_REQUEST, req->msg->request_id);
    uint32_t prio = req->msg->prio;
    // The send result goes out first, so the response function always follows it.
    PostSendResult(req->cb, TVUC_OK, req->msg, req->ctx);
    Queue(id, std::move(frame), prio);
  } else if (auto *rsp = std::get_if<ResponseOp>(&op)) {
    auto found = inbound.find({rsp->msg->dst, rsp->request_id});
    int32_t result = TVUC_ERR_PEER_LOST;
    uint64_t id = 0;
    std::vector<uint8_t> frame;
    if (found != inbound.end()) {
      id = found->second;
      inbound.erase(found);
      frame = Frame(rsp->msg, TVUC_MSG_RESPONSE, rsp->request_id);
      result = TVUC_OK;
    }
    uint32_t prio = rsp->msg->prio;
    if (rsp->post_cb != nullptr) {
      PostPostResult(rsp->post_cb, result, rsp->msg, rsp->ctx);
    } else {
      PostSendResult(rsp->cb, result, rsp->msg, rsp->ctx);
    }
    if (id != 0) {
      Queue(id, std::move(frame), prio);
    }
  } else if (auto *post = std::get_if<PostOp>(&op)) {
    // A reply is lost with its connection; an addressed post whose addresses were all refused, those
    // refused while it waited for the accept among them (none left to try), could not connect.
    const bool reply = post->via != 0;
    uint64_t id = reply ? (Sendable(post->via) ? post->via : 0) : Connect(post->urls, post->local);
    if (id == 0) {
      PostPostResult(post->cb, reply ? TVUC_ERR_PEER_LOST : TVUC_ERR_CONNECT, post->msg, post->ctx);
      return;
    }
    if (Judging(id)) {
      if (post->until == Clock::time_point{}) {
        post->until = Clock::now() + std::chrono::milliseconds(post_accept_ms.load());
      }
      Park(id, op, post->until);
      return;
    }
    std::vector<uint8_t> frame = Frame(post->msg, TVUC_MSG_POST, post->msg->request_id);
    uint32_t prio = post->msg->prio;
    PostPostResult(post->cb, TVUC_OK, post->msg, post->ctx);
    Queue(id, std::move(frame), prio);
  } else if (auto *cl = std::get_if<CloseLinksOp>(&op)) {
    std::vector<uint64_t> ids;
    for (const auto &[id, conn] : conns) {
      const size_t bar = conn.key.find('|');
      if (bar == std::string::npos) continue;
      const std::string url = conn.key.substr(bar + 1);
      for (const std::string &u : cl->urls) {
        if (u == url) ids.push_back(id);
      }
    }
    // A link not judged yet carried nothing: it is closed, its sends fail.
    for (uint64_t id : ids) {
      if (Judging(id)) {
        Close(id, TVUC_ERR_PEER_LOST);
      } else {
        Drain(id);
      }
    }
  } else if (std::holds_alternative<RecheckPeersOp>(op)) {
    RecheckPeers();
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
    for (int fd : lop.fds) {
      listeners[fd] = lop.obj;
    }
  }
}

void TvucMgr::Fail(Op &op, int32_t why) {
  if (auto *req = std::get_if<RequestOp>(&op)) {
    PostSendResult(req->cb, why, req->msg, req->ctx);
  } else if (auto *post = std::get_if<PostOp>(&op)) {
    PostPostResult(post->cb, why, post->msg, post->ctx);
  }
}

// A send whose limit passed while its link waited for the accept. A request ends as one queued on a
// slow link does, by its time-out; a post fails.
void TvucMgr::Expired(Op &op) {
  if (auto *req = std::get_if<RequestOp>(&op)) {
    TvucEidObj *const obj = req->msg->owner;
    void *const ctx = req->ctx;
    PostSendResult(req->cb, TVUC_OK, req->msg, ctx);
    PostResponse(obj, TVUC_ERR_TIMEOUT, nullptr, ctx);
  } else {
    Fail(op, TVUC_ERR_CONNECT);
  }
}

void TvucMgr::Stop(Op &op) {
  if (std::holds_alternative<RequestOp>(op) || std::holds_alternative<PostOp>(op)) {
    Fail(op, TVUC_ERR_STOPPED);
  } else if (auto *rsp = std::get_if<ResponseOp>(&op)) {
    if (rsp->post_cb != nullptr) {
      PostPostResult(rsp->post_cb, TVUC_ERR_STOPPED, rsp->msg, rsp->ctx);
    } else {
      PostSendResult(rsp->cb, TVUC_ERR_STOPPED, rsp->msg, rsp->ctx);
    }
  } else if (auto *lop = std::get_if<ListenOp>(&op)) {
    for (int fd : lop->fds) {
      close(fd);
    }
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
  std::shared_ptr<TvucEidObj> obj;
  TvucReactor *reactor = nullptr;
  // A message on a dropped link is delivered, but nothing goes back on it: no answer, no post.
  const bool draining = conns.at(id).draining;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!draining) peer_conn[src_eid] = id;
    auto found = eids.find(dst_eid);
    if (found != eids.end()) {
      obj = found->second;
      reactor = obj->reactor.get();
    }
  }
  if (obj == nullptr || obj->funcs.request == nullptr) {
    return;  // no such endpoint here: a requester's time-out answers it
  }
  TvucMsg *msg = tvuc_msg_take(obj.get(), true, head.data_len);
  if (msg == nullptr) {
    tvuc_log(__func__, __LINE__, "no receive message of %u bytes left", head.data_len);
    return;
  }
  memcpy(msg->data.get(), data, head.data_len);
  msg->msg_type = head.kind;
  msg->prio = head.prio;
  msg->opcode = head.opcode;
  msg->request_id = head.request_id;
  msg->src = head.src_eid;
  msg->dst = head.dst_eid;
  if (head.kind == TVUC_MSG_REQUEST && !draining) {
    inbound[{src_eid, request_id}] = id;
  }
  auto run = [obj, msg] {
    tvuc_deliver_msg(obj.get(), msg, [&](uint32_t *free_mode) { obj->funcs.request(msg, free_mode); });
  };
  if (reactor != nullptr) {
    reactor->Post(src_eid, std::move(run));
  } else {
    Post(std::move(run));
  }
}

uint32_t TvucMgr::FrameLimit() const {
  const uint32_t largest = max_recv.load();
  return largest == 0 ? TVUC_MAX_DATA : largest;
}

bool TvucMgr::ReadFrames(uint64_t id, Conn &conn) {
  const uint32_t limit = FrameLimit();
  // The head of the frame in hand is checked as soon as it is whole, so that a frame too long for any
  // receive class is refused with at most one read of its data behind it, never buffered whole.
  size_t checked = 0;  // bytes of conn.in whose frame heads passed the checks
  uint8_t chunk[16384];
  bool open = true;
  for (;;) {
    ssize_t n = recv(conn.fd, chunk, sizeof(chunk), 0);
    if (n == 0) {
      open = false;
      break;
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
    if (conn.accepted) {
      conn.last = Clock::now();
    }
    conn.in.insert(conn.in.end(), chunk, chunk + n);
    tvuc_frame_status status;
    checked += tvuc_frame_scan(conn.in.data() + checked, conn.in.size() - checked, limit, &status);
    if (status == TVUC_FRAME_BAD) {
      tvuc_log(__func__, __LINE__, "malformed frame, connection closed");
      return false;
    }
    if (status == TVUC_FRAME_LONG) {
      tvuc_log(__func__, __LINE__, "frame longer than %u data bytes, connection closed", limit);
      return false;
    }
    // A short read drained the socket; a full buffer holds a whole frame at least, and the rest waits
    // for the next round, so a fast sender cannot grow it past one frame and a chunk.
    if (static_cast<size_t>(n) < sizeof(chunk) || conn.in.size() >= TVUC_FRAME_HEAD_LEN + limit + sizeof(chunk)) {
      break;
    }
  }
  size_t at = 0;
  while (at < checked) {
    tvuc_frame_head head;
    (void)tvuc_frame_parse(conn.in.data() + at, conn.in.size() - at, &head);
    Deliver(id, head, conn.in.data() + at + TVUC_FRAME_HEAD_LEN);
    if (conns.find(id) == conns.end()) {
      return true;
    }
    at += TVUC_FRAME_HEAD_LEN + head.data_len;
  }
  if (at == conn.in.size()) {
    std::vector<uint8_t>().swap(conn.in);  // nothing half-read: no buffer kept at its peak size
  } else {
    conn.in.erase(conn.in.begin(), conn.in.begin() + static_cast<long>(at));
  }
  return open;
}

void TvucMgr::Refuse(int fd, const char *why, uint32_t uid) {
  close(fd);
  ++refused;
  // One line per ten seconds at most: a flood of refused connections must not flood the log.
  const Clock::time_point now = Clock::now();
  if (refusal_logged != Clock::time_point{} && now - refusal_logged < std::chrono::seconds(10)) {
    return;
  }
  const std::string user = uid == kUnknownUser ? "unknown" : std::to_string(uid);
  tvuc_log(__func__, __LINE__, "connection refused (%s, peer user %s); %llu refusals since the last such line", why,
           user.c_str(), static_cast<unsigned long long>(refused));
  refused = 0;
  refusal_logged = now;
}

void TvucMgr::Accept(int fd) {
  const uint32_t own = own_uid.load();
  bool (*const owner_of)(int, uint32_t *) = owner.load() != nullptr ? owner.load() : tvuc_peer_owner;
  bool (*const rule)(uint32_t) = admit.load();
  const uint32_t cap = io_bounds.max_conns;
  const uint32_t pool = cap - std::min(cap, io_bounds.reserve);
  const uint32_t share = std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{pool} * io_bounds.peer_share / 100));
  for (;;) {
    int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      return;
    }
    uint32_t uid = 0;
    if (!owner_of(c, &uid)) {
      Refuse(c, "its user cannot be told", kUnknownUser);
      continue;
    }
    if (!tvuc_peer_allowed(uid, own, rule)) {
      Refuse(c, "neither root, the process's user nor an admitted one", uid);
      continue;
    }
    if (accepted >= cap) {
      Refuse(c, "connection bound reached", uid);
      continue;
    }
    // Root's and the process's own peers are the node's components, which may all run as one of them:
    // the bound alone holds them, and the reserve is theirs.
    const bool shared = tvuc_peer_shared(uid, own);
    if (shared && accepted_shared >= pool) {
      Refuse(c, "the other users' pool reached, the rest kept for root and the process's user", uid);
      continue;
    }
    if (shared && per_uid[uid] >= share) {
      Refuse(c, "the peer user's share reached", uid);
      continue;
    }
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    Conn &conn = conns[++next_conn];
    conn.fd = c;
    conn.accepted = true;
    conn.shared = shared;
    conn.uid = uid;
    conn.last = Clock::now();
    ++accepted;
    if (shared) ++accepted_shared;
    ++per_uid[uid];
  }
}

void TvucMgr::RecheckPeers() {
  const uint32_t own = own_uid.load();
  bool (*const rule)(uint32_t) = admit.load();
  std::vector<uint64_t> gone;
  std::set<uint32_t> users;
  for (const auto &[id, conn] : conns) {
    // A link made to a local peer is held for later frames: it goes too when its peer's user leaves.
    if ((conn.accepted || conn.owned) && !tvuc_peer_allowed(conn.uid, own, rule)) {
      gone.push_back(id);
      users.insert(conn.uid);
    }
  }
  if (gone.empty()) return;
  std::string named;
  for (uint32_t uid : users) named += (named.empty() ? "" : ", ") + std::to_string(uid);
  tvuc_log(__func__, __LINE__, "%zu connection(s) of peer users no longer admitted closed (users %s)", gone.size(),
           named.c_str());
  for (uint64_t id : gone) Close(id, TVUC_ERR_PEER_LOST);
}

void TvucMgr::CloseIdle(Clock::time_point now) {
  const auto idle = std::chrono::milliseconds(io_bounds.idle_ms);
  std::vector<uint64_t> silent;
  for (const auto &[id, conn] : conns) {
    if (conn.accepted && now - conn.last >= idle) {
      silent.push_back(id);
    }
  }
  if (silent.empty()) {
    return;
  }
  // A connection waiting for an answer, ours or its peer's, or with frames to write is not idle.
  std::set<uint64_t> busy;
  for (const auto &[rid, p] : pending) busy.insert(p.conn);
  for (const auto &[key, id] : inbound) busy.insert(id);
  for (uint64_t id : silent) {
    Conn &conn = conns[id];
    const bool writing = !conn.out.empty() ||
                         std::any_of(conn.waiting.begin(), conn.waiting.end(), [](const auto &q) { return !q.empty(); });
    if (busy.count(id) == 0 && !writing) {
      Close(id, TVUC_ERR_PEER_LOST);
    } else {
      conn.last = now;  // looked at again one idle time from now
    }
  }
}

void TvucMgr::CloseDrained(Clock::time_point now) {
  std::vector<uint64_t> late;
  for (const auto &[id, conn] : conns) {
    if (conn.draining && now >= conn.drain_until) late.push_back(id);
  }
  for (uint64_t id : late) Close(id, TVUC_ERR_PEER_LOST);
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

void TvucMgr::RoundEnd() {
  size_t buffered = 0;
  for (const auto &[id, conn] : conns) {
    buffered += conn.in.capacity() + conn.out.capacity();
  }
  accepted_seen = accepted;
  buffered_seen = buffered;
  {
    std::lock_guard<std::mutex> lock(round_mu);
    rounds.fetch_add(1);
  }
  round_cv.notify_all();
}

void TvucMgr::IoLoop() {
  pthread_setname_np(pthread_self(), "tvuc_io");
  std::vector<pollfd> &fds = io_fds;
  std::vector<uint64_t> &ids = io_ids;
  bool stop = false;
  while (!stop) {
    fds.clear();
    ids.clear();
    fds.push_back({wake_fd, POLLIN, 0});
    for (const auto &[fd, obj] : listeners) {
      if (!hold_accepts.load()) fds.push_back({fd, POLLIN, 0});
    }
    size_t first_conn = fds.size();
    const bool reading = !hold_reads.load();
    for (const auto &[id, conn] : conns) {
      // A connect in progress ends with POLLOUT: looked at then, not only at its next pause.
      if (conn.judge != nullptr && conn.judge->connecting()) {
        fds.push_back({conn.fd, POLLOUT, 0});
        ids.push_back(id);
        continue;
      }
      if (conn.judge != nullptr || (!reading && conn.out.empty())) continue;
      fds.push_back({conn.fd, static_cast<short>((reading ? POLLIN : 0) | (conn.out.empty() ? 0 : POLLOUT)), 0});
      ids.push_back(id);
    }
    // Ops and the stop come through wake_fd: without a pending request's deadline there is nothing to
    // look at until something arrives.
    int wait_ms = -1;
    Clock::time_point now = Clock::now();
    auto until = [&](Clock::time_point deadline) {
      auto left = std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
      wait_ms = static_cast<int>(wait_ms < 0 ? std::min<long long>(left, INT32_MAX) : std::min<long long>(wait_ms, left));
    };
    for (const auto &[rid, p] : pending) {
      until(p.deadline);
    }
    for (const auto &[id, conn] : conns) {
      if (conn.accepted) {
        until(conn.last + std::chrono::milliseconds(io_bounds.idle_ms));
      }
      if (conn.draining) {
        until(conn.drain_until);
      }
      if (conn.judge != nullptr) {
        until(conn.look_at);
      }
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
      stop = stopping;
      io_bounds = bounds;
      if (!hold || stop) {
        taken.swap(ops);
      }
    }
    // A batch leaves by priority; within one priority in the order it was sent.
    std::stable_sort(taken.begin(), taken.end(), [](const Op &a, const Op &b) { return OpPrio(a) > OpPrio(b); });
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
      if (it->second.judge != nullptr) {
        Judged(id, Clock::now());  // its connect ended
        continue;
      }
      bool ok = true;
      if (reading && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        ok = ReadFrames(id, it->second);
      }
      it = conns.find(id);
      if (ok && it != conns.end() && (fds[i].revents & POLLOUT)) {
        ok = Flush(it->second);
      }
      if (!ok) {
        Close(id, TVUC_ERR_PEER_LOST);
      }
    }
    LookAgain(Clock::now());
    Expire();
    CloseIdle(Clock::now());
    CloseDrained(Clock::now());
    bool empty = std::all_of(conns.begin(), conns.end(), [](const auto &c) {
      return c.second.out.empty() && c.second.parked.empty() &&
             std::all_of(c.second.waiting.begin(), c.second.waiting.end(), [](const auto &q) { return q.empty(); });
    });
    std::function<void()> gate;
    {
      std::lock_guard<std::mutex> lock(mu);
      empty = empty && ops.empty();
      gate = round_gate;
    }
    if (gate) gate();
    drained.store(empty);
    RoundEnd();
  }
  for (auto &[rid, p] : pending) {
    PostResponse(p.obj, TVUC_ERR_STOPPED, nullptr, p.ctx);
  }
  pending.clear();
  inbound.clear();
  for (auto &[id, conn] : conns) {
    for (Parked &p : conn.parked) Stop(p.op);
    close(conn.fd);
  }
  conns.clear();
  by_key.clear();
  for (auto &[fd, obj] : listeners) {
    close(fd);
  }
  listeners.clear();
}

namespace {

TvucMgr *StartMgr(const tagTvucCommMgrParam &param, const char *func, int line) {
  auto *mgr = new TvucMgr;
  mgr->param = param;
  mgr->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (mgr->wake_fd < 0) {
    tvuc_log(func, line, "eventfd: %s", strerror(errno));
    delete mgr;
    return nullptr;
  }
  mgr->cb = std::thread([mgr] { mgr->CallbackLoop(); });
  mgr->io = std::thread([mgr] { mgr->IoLoop(); });
  std::lock_guard<std::mutex> lock(g_mgrs_mu);
  g_mgrs.insert(mgr);
  return mgr;
}

// The URLs of 0 to 6 address records, each a loop-back address (or, for the addresses connections are
// made from, one of this machine's own); false (logged) for another.
bool ParseUrls(const tagTvucEidAddr *addr, uint32_t count, std::vector<std::string> *urls, const char *func,
               int line, bool from = false) {
  for (uint32_t i = 0; addr != nullptr && i < count; ++i) {
    urls->emplace_back(addr[i].Url, strnlen(addr[i].Url, TVUC_URL_LEN));
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!(from ? tvuc_url_parse_local : tvuc_url_parse)(urls->back().c_str(), &ss, &len)) {
      tvuc_log(func, line, from ? "address %s is neither loop-back nor this machine's" : "address %s is not loop-back",
               urls->back().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

TvucMgr *tvuc_all_init(const tagTvucCommMgrParam *param, const char *func, int line) {
  if (param == nullptr) {
    tvuc_log(func, line, "no manager parameters");
    return nullptr;
  }
  return StartMgr(*param, func, line);
}

TvucMgr *tvuc_reg_instance(const tvuc_necessary_cfg *cfg, const void *reserved, const tvuc_instance_param *param,
                           const char *func, int line) {
  if (cfg == nullptr || reserved != nullptr || param == nullptr) {
    tvuc_log(func, line, "bad instance parameters");
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_instances_mu);
  if (!g_instances.insert({param->pid, param->serviceId}).second) {
    tvuc_log(func, line, "an instance of pid %u, service id %u exists already", param->pid, param->serviceId);
    return nullptr;
  }
  tagTvucCommMgrParam mp{param->recvQueueSize, param->rstQueueSize, param->pid, param->serviceId, param->mode};
  TvucMgr *mgr = StartMgr(mp, func, line);
  if (mgr == nullptr) {
    g_instances.erase({param->pid, param->serviceId});
    return nullptr;
  }
  mgr->max_eids = cfg->maxEidNum;
  mgr->instance = true;
  return mgr;
}

int tvuc_all_fini(TvucMgr *mgr, const char *func, int line) {
  if (mgr == nullptr) {
    tvuc_log(func, line, "no manager");
    return TVUC_ERR_PARA;
  }
  {
    std::lock_guard<std::mutex> lock(g_mgrs_mu);
    g_mgrs.erase(mgr);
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
  // Reactors run what they hold (each frees its message), then end. A request function running on one
  // may unregister its endpoint meanwhile, which moves it between the tables under the lock: the
  // endpoints are taken under it, and stopped off it, as that function may be waiting for it.
  {
    std::vector<std::shared_ptr<TvucEidObj>> objs;
    {
      std::lock_guard<std::mutex> lock(mgr->mu);
      for (auto &[eid, obj] : mgr->eids) objs.push_back(obj);
      objs.insert(objs.end(), mgr->retired.begin(), mgr->retired.end());
    }
    for (auto &obj : objs) {
      if (obj->reactor) obj->reactor->Stop();
    }
  }
  {
    std::lock_guard<std::mutex> lock(mgr->cb_mu);
    mgr->cb_stop = true;
  }
  mgr->cb_cv.notify_one();
  mgr->cb.join();
  close(mgr->wake_fd);
  if (mgr->instance) {
    std::lock_guard<std::mutex> lock(g_instances_mu);
    g_instances.erase({mgr->param.usPid, mgr->param.uiServiceId});
  }
  delete mgr;
  return TVUC_OK;
}

int tvuc_flush_sends(uint32_t timeout_ms) {
  const auto deadline = tvuc_detail::Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<TvucMgr *> mgrs;
  {
    std::lock_guard<std::mutex> lock(g_mgrs_mu);
    mgrs.assign(g_mgrs.begin(), g_mgrs.end());
  }
  // The wait polls: a crash notifier calls this from its signal handler, where no condition variable
  // may be waited on.
  for (TvucMgr *mgr : mgrs) {
    const uint64_t start = mgr->rounds.load();
    mgr->flushes.fetch_add(1);
    // The round running now may have looked at the handed-over sends before they came, and still end
    // "drained": only the one after it has taken them. Each round is woken, as an idle loop waits.
    for (uint64_t n = 1;; ++n) {
      mgr->Wake();
      while (mgr->rounds.load() < start + n) {
        if (tvuc_detail::Clock::now() > deadline) return TVUC_ERR_TIMEOUT;
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
      }
      if (n >= 2 && mgr->drained.load()) break;
    }
  }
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

uint32_t tvuc_get_type_from_eid(uint64_t eid) { return static_cast<uint32_t>(eid >> 56); }
uint32_t tvuc_get_pid_from_eid(uint64_t eid) { return static_cast<uint32_t>((eid >> 40) & 0xFFFF); }
uint32_t tvuc_get_subpid_from_eid(uint64_t eid) { return static_cast<uint32_t>((eid >> 24) & 0xFFFF); }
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
  if (mgr->max_eids != 0 && mgr->eids.size() >= mgr->max_eids) {
    tvuc_log(func, line, "the instance holds %u endpoints already", mgr->max_eids);
    return TVUC_ERR_NO_MEM;
  }
  auto made = std::make_shared<TvucEidObj>();
  made->mgr = mgr;
  made->eid = eid;
  made->funcs = *funcs;
  *obj = made.get();
  mgr->eids[eid] = std::move(made);
  return TVUC_OK;
}

int tvuc_eid_unreg(TvucEidObj *obj, const char *func, int line) {
  if (obj == nullptr) {
    tvuc_log(func, line, "no endpoint");
    return TVUC_ERR_PARA;
  }
  TvucMgr *mgr = obj->mgr;
  {
    std::lock_guard<std::mutex> lock(mgr->mu);
    auto found = mgr->eids.find(obj->eid);
    if (found == mgr->eids.end() || found->second.get() != obj) {
      tvuc_log(func, line, "EID %llu is not registered", static_cast<unsigned long long>(obj->eid));
      return TVUC_ERR_PARA;
    }
    mgr->retired.push_back(std::move(found->second));
    mgr->eids.erase(found);
    if (!mgr->stopping) {
      mgr->ops.push_back(ListenOp{obj, {}});
    }
  }
  mgr->Wake();
  obj->listen_port = 0;
  const auto self = static_cast<uint32_t>(std::count(t_delivering.begin(), t_delivering.end(), obj));
  {
    std::unique_lock<std::mutex> lock(obj->deliver_mu);
    obj->alive = false;
    obj->deliver_cv.wait(lock, [&] { return obj->active <= self; });
  }
  if (obj->reactor) {
    obj->reactor->Stop();
  }
  return TVUC_OK;
}

int tvuc_set_sched_info(TvucEidObj *obj, const char *reactor, const tvuc_sched_info *info, const char *func,
                        int line) {
  if (obj == nullptr || reactor == nullptr || info == nullptr || info->thread_num == 0 ||
      info->thread_num > TVUC_REACTOR_MAX_THREADS) {
    tvuc_log(func, line, "bad reactor");
    return TVUC_ERR_PARA;
  }
  std::lock_guard<std::mutex> lock(obj->mgr->mu);
  if (obj->reactor) {
    tvuc_log(func, line, "the endpoint has its reactor already");
    return TVUC_ERR_EXIST;
  }
  obj->reactor = std::make_unique<TvucReactor>(reactor, info->thread_num);
  return TVUC_OK;
}

int tvuc_set_src_eid_addr(TvucEidObj *obj, const tagTvucEidAddr *addr, uint32_t count, uint32_t role,
                          const char *func, int line) {
  if (obj == nullptr || (addr != nullptr && (count == 0 || count > TVUC_MAX_ADDRS))) {
    tvuc_log(func, line, "bad source address");
    return TVUC_ERR_PARA;
  }
  TvucMgr *mgr = obj->mgr;
  std::vector<std::string> urls;
  if (!ParseUrls(addr, count, &urls, func, line, role == TVUC_ROLE_CLIENT)) {
    return TVUC_ERR_ADDR;
  }
  if (addr != nullptr && role == TVUC_ROLE_CLIENT) {
    std::lock_guard<std::mutex> lock(mgr->mu);
    obj->client_url = urls.front();
    return TVUC_OK;
  }
  std::vector<int> fds;
  uint16_t first_port = 0;
  for (const std::string &url : urls) {
    uint16_t port = 0;
    int fd = MakeListener(url, &port);
    if (fd < 0) {
      tvuc_log(func, line, "cannot listen on %s: %s", url.c_str(), tvuc_listen_failure(url.c_str(), errno).c_str());
      for (int made : fds) close(made);
      return TVUC_ERR_ADDR;
    }
    if (fds.empty()) first_port = port;
    fds.push_back(fd);
  }
  {
    std::lock_guard<std::mutex> lock(mgr->mu);
    if (addr == nullptr) {
      obj->client_url.clear();
    }
    if (mgr->stopping) {
      for (int fd : fds) close(fd);
      return TVUC_ERR_STOPPED;
    }
    obj->listen_port = first_port;
    mgr->ops.push_back(ListenOp{obj, std::move(fds)});
  }
  mgr->Wake();
  return TVUC_OK;
}

uint16_t tvuc_listen_port_get(const TvucEidObj *obj) { return obj == nullptr ? 0 : obj->listen_port.load(); }

int tvuc_set_dst_eid_addr(TvucMgr *mgr, uint64_t eid, const tagTvucEidAddr *addr, uint32_t count, const char *func,
                          int line) {
  if (mgr == nullptr || (addr != nullptr && (count == 0 || count > TVUC_MAX_ADDRS))) {
    tvuc_log(func, line, "bad destination address");
    return TVUC_ERR_PARA;
  }
  std::vector<std::string> urls;
  if (!ParseUrls(addr, count, &urls, func, line)) {
    return TVUC_ERR_ADDR;
  }
  std::lock_guard<std::mutex> lock(mgr->mu);
  if (urls.empty()) {
    mgr->dst_url.erase(eid);
  } else {
    mgr->dst_url[eid] = std::move(urls);
  }
  return TVUC_OK;
}

int tvuc_request_send(TvucMsg *msg, uint32_t timeout_ms, TvucSendCallback cb, void *ctx, const char *func,
                      int line) {
  if (msg == nullptr || msg->msg_type != TVUC_MSG_REQUEST || timeout_ms == 0 || msg->owner == nullptr ||
      msg->taken) {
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
    msg->request_id = mgr->NewRequestId();
    mgr->ops.push_back(RequestOp{msg, timeout_ms, cb, ctx, found->second, msg->owner->client_url, Clock::time_point{}});
  }
  mgr->Wake();
  return TVUC_OK;
}

int tvuc_msg_send(TvucMsg *msg, TvucPostCallback cb, void *ctx, const char *func, int line) {
  if (msg == nullptr || msg->msg_type != TVUC_MSG_POST || msg->owner == nullptr || msg->taken) {
    tvuc_log(func, line, "bad post");
    return TVUC_ERR_PARA;
  }
  TvucMgr *mgr = msg->owner->mgr;
  {
    std::lock_guard<std::mutex> lock(mgr->mu);
    if (mgr->stopping) {
      return TVUC_ERR_STOPPED;
    }
    std::vector<std::string> urls;
    uint64_t via = 0;
    auto found = mgr->dst_url.find(msg->dst);
    if (found != mgr->dst_url.end()) {
      urls = found->second;
    } else {
      auto peer = mgr->peer_conn.find(msg->dst);
      if (peer == mgr->peer_conn.end()) {
        tvuc_log(func, line, "no address for EID %llu and no connection from it",
                 static_cast<unsigned long long>(msg->dst));
        return TVUC_ERR_NO_ADDR;
      }
      via = peer->second;
    }
    msg->request_id = mgr->NewRequestId();
    mgr->ops.push_back(PostOp{msg, cb, ctx, std::move(urls), msg->owner->client_url, via, Clock::time_point{}});
  }
  mgr->Wake();
  return TVUC_OK;
}

namespace {

int ResponseCheck(TvucMsg *msg, uint64_t request_id, const char *func, int line) {
  // A post-type message may answer too (the CM builds every message as a post).
  if (msg == nullptr || (msg->msg_type != TVUC_MSG_RESPONSE && msg->msg_type != TVUC_MSG_POST) ||
      request_id == 0 || msg->owner == nullptr || msg->taken) {
    tvuc_log(func, line, "bad response");
    return TVUC_ERR_PARA;
  }
  return TVUC_OK;
}

int QueueResponse(TvucMsg *msg, uint64_t request_id, TvucSendCallback cb, TvucPostCallback post_cb, void *ctx) {
  TvucMgr *mgr = msg->owner->mgr;
  {
    std::lock_guard<std::mutex> lock(mgr->mu);
    if (mgr->stopping) {
      return TVUC_ERR_STOPPED;
    }
    msg->request_id = request_id;
    mgr->ops.push_back(ResponseOp{msg, request_id, cb, post_cb, ctx});
  }
  mgr->Wake();
  return TVUC_OK;
}

}  // namespace

int tvuc_response_send(TvucMsg *msg, uint64_t request_id, TvucSendCallback cb, void *ctx, const char *func,
                       int line) {
  int ret = ResponseCheck(msg, request_id, func, line);
  return ret != TVUC_OK ? ret : QueueResponse(msg, request_id, cb, nullptr, ctx);
}

int tvuc_response_send(TvucMsg *msg, uint64_t request_id, TvucPostCallback cb, void *ctx, const char *func,
                       int line) {
  int ret = ResponseCheck(msg, request_id, func, line);
  if (ret != TVUC_OK) {
    return ret;
  }
  // A null callback still takes the post form: the library frees the message.
  return cb == nullptr ? QueueResponse(msg, request_id, nullptr, nullptr, ctx)
                       : QueueResponse(msg, request_id, nullptr, cb, ctx);
}

void tvuc_test_round_gate(TvucMgr *mgr, std::function<void()> gate) {
  std::lock_guard<std::mutex> lock(mgr->mu);
  mgr->round_gate = std::move(gate);
}

uint64_t tvuc_test_flushes(TvucMgr *mgr) { return mgr->flushes.load(); }

void tvuc_test_hold_sends(TvucMgr *mgr, bool hold) {
  {
    std::lock_guard<std::mutex> lock(mgr->mu);
    mgr->hold = hold;
  }
  mgr->Wake();
}

int tvuc_conn_bounds_set(TvucMgr *mgr, const tvuc_conn_bounds *bounds, const char *func, int line) {
  if (mgr == nullptr || bounds == nullptr || bounds->max_conns == 0 || bounds->peer_share == 0 ||
      bounds->peer_share > 100 || bounds->idle_ms == 0 || bounds->reserve >= bounds->max_conns) {
    tvuc_log(func, line, "bad connection bounds");
    return TVUC_ERR_PARA;
  }
  {
    std::lock_guard<std::mutex> lock(mgr->mu);
    mgr->bounds = *bounds;
  }
  mgr->Wake();
  return TVUC_OK;
}

void tvuc_note_recv_classes(TvucMgr *mgr, uint32_t largest) {
  uint32_t seen = mgr->max_recv.load();
  while (largest > seen && !mgr->max_recv.compare_exchange_weak(seen, largest)) {
  }
}

void tvuc_peer_rule_set(TvucMgr *mgr, bool (*admit)(uint32_t uid)) {
  if (mgr != nullptr) mgr->admit = admit;
}

void tvuc_peer_rule_recheck(TvucMgr *mgr) {
  if (mgr == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(mgr->mu);
    if (mgr->stopping) return;
    mgr->ops.push_back(RecheckPeersOp{});
  }
  mgr->Wake();
}

void tvuc_test_post_accept_limit(TvucMgr *mgr, uint32_t ms) { mgr->post_accept_ms = ms; }

void tvuc_test_peer_owner(TvucMgr *mgr, bool (*owner)(int fd, uint32_t *uid), uint32_t own_uid) {
  mgr->owner = owner;
  mgr->own_uid = own_uid;
}

namespace {

// Runs fn on the I/O thread's state once a round begun after this call has ended; that round has seen
// every connection made before the call.
template <typename Fn>
auto AfterRound(TvucMgr *mgr, Fn fn) {
  std::unique_lock<std::mutex> lock(mgr->round_mu);
  const uint64_t start = mgr->rounds.load();
  // The round running now may have polled before the call: the one after it has not.
  for (uint64_t n = 1; n <= 2; ++n) {
    mgr->Wake();
    mgr->round_cv.wait(lock, [&] { return mgr->rounds.load() >= start + n; });
  }
  return fn();
}

}  // namespace

void tvuc_test_hold_reads(TvucMgr *mgr, bool hold) {
  mgr->hold_reads = hold;
  AfterRound(mgr, [] { return 0; });
}

void tvuc_test_hold_accepts(TvucMgr *mgr, bool hold) {
  mgr->hold_accepts = hold;
  // A round that was polling when the flag changed may still take what is waiting; the one after it
  // builds its poll set anew.
  AfterRound(mgr, [] { return 0; });
}

uint32_t tvuc_test_accepted(TvucMgr *mgr) {
  return AfterRound(mgr, [mgr] { return mgr->accepted_seen.load(); });
}

size_t tvuc_test_buffered(TvucMgr *mgr) {
  return AfterRound(mgr, [mgr] { return mgr->buffered_seen.load(); });
}

int tvuc_qlink_close(uint32_t ls_id, uint32_t disconn_type, uint32_t reason, const char *caller) {
  if (disconn_type != TVUC_DISCONNS_LINK && disconn_type != TVUC_DESTROY_LINK) {
    tvuc_log(caller != nullptr ? caller : "tvuc_qlink_close", 0, "bad disconnect type %u", disconn_type);
    return TVUC_ERR_PARA;
  }
  (void)reason;
  // The manager list's lock is held throughout, so no manager is freed while an op is queued.
  std::lock_guard<std::mutex> all(g_mgrs_mu);
  for (TvucMgr *mgr : g_mgrs) {
    CloseLinksOp op;
    {
      std::lock_guard<std::mutex> lock(mgr->mu);
      if (mgr->stopping) continue;
      for (const auto &[eid, urls] : mgr->dst_url) {
        if (tvuc_get_serviceid_from_eid(eid, "tvuc_qlink_close") != ls_id) continue;
        op.urls.insert(op.urls.end(), urls.begin(), urls.end());
      }
      if (op.urls.empty()) continue;
      mgr->ops.push_back(std::move(op));
    }
    mgr->Wake();
  }
  return TVUC_OK;
}
