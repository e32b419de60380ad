// Inner records of the library, shared by its sources.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tvuc.h"
#include "tvuc_frame.h"

struct TvucPool {
  struct Class {
    uint32_t size;
    uint32_t max;
    uint32_t live;
  };
  std::mutex mu;
  std::vector<Class> send;
  std::vector<Class> recv;
};

struct TvucMsg {
  std::shared_ptr<TvucPool> pool;
  bool recv_class = false;
  size_t class_index = 0;
  std::unique_ptr<uint8_t[]> data;
  uint32_t len = 0;
  uint8_t data_type = TVUC_DATA_CTRL;
  uint8_t msg_type = TVUC_MSG_REQUEST;
  uint8_t prio = 0;
  uint16_t opcode = 0;
  int32_t result = 0;
  uint64_t request_id = 0;
  uint64_t src = 0;
  uint64_t dst = 0;
  TvucEidObj *owner = nullptr;
  bool taken = false;  // its data went to a tvuc_copy_msg copy: an empty shell the library releases
};

// Threads of an endpoint that run its request functions; a function queued under a key always goes to
// the same thread, so one sender's messages keep their order.
class TvucReactor {
 public:
  TvucReactor(const std::string &name, uint32_t threads);
  ~TvucReactor();  // runs what is queued, then joins
  void Post(uint64_t key, std::function<void()> fn);
  void Stop();     // as the destructor; from one of its own threads it only asks them to end
  bool OnOwnThread() const;

 private:
  struct Worker {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool stop = false;
    std::thread thread;
  };
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<bool> joined_{false};
};

struct TvucEidObj {
  TvucMgr *mgr = nullptr;
  uint64_t eid = 0;
  tagTvucRecvFuncs funcs{};
  std::shared_ptr<TvucPool> pool = std::make_shared<TvucPool>();
  std::atomic<bool> mem_registered{false};
  std::atomic<uint16_t> listen_port{0};
  std::string client_url;  // under the manager's mutex

  // Delivery guard: a function of the endpoint runs only while alive, counted in active.
  std::mutex deliver_mu;
  std::condition_variable deliver_cv;
  bool alive = true;
  uint32_t active = 0;
  std::unique_ptr<TvucReactor> reactor;  // set before the endpoint receives
};

// Runs fn for obj unless obj was unregistered; unregistration waits for a running fn.
void tvuc_deliver(TvucEidObj *obj, const std::function<void()> &fn);
// Hands msg to a handler through fn (which may set the free mode) and releases it unless the handler
// kept it: TVUC_SELF_FREE without a take-over (tvuc_copy_msg mode 2) while fn ran. A shell taken over
// after fn returned stays with the handler.
void tvuc_deliver_msg(TvucEidObj *obj, TvucMsg *msg, const std::function<void(uint32_t *)> &fn);
// Marks msg taken over for the delivery that handed it to the calling thread, if any.
void tvuc_note_taken(TvucMsg *msg);

// The user owning the other end of a connected socket: SO_PEERCRED for a UNIX socket, the kernel's
// socket table for a loop-back TCP one. False when it cannot be told (the connection is then refused).
bool tvuc_peer_owner(int fd, uint32_t *uid);
// The same from the kernel's socket table text alone (what a kernel without socket diagnosis leaves).
bool tvuc_peer_owner_in_table(int fd, uint32_t *uid);
// Whether a peer of that user may stay on a listener of a process running as own_uid: root, own_uid, or
// a user admit (may be null) admits.
bool tvuc_peer_allowed(uint32_t peer_uid, uint32_t own_uid, bool (*admit)(uint32_t uid));
// Whether the share per peer user limits a peer of that user: every user but root and own_uid.
bool tvuc_peer_shared(uint32_t peer_uid, uint32_t own_uid);
// The largest receive size class an endpoint of mgr registered: frames longer than the largest one seen
// on the manager are refused.
void tvuc_note_recv_classes(TvucMgr *mgr, uint32_t largest);

// Tests: replaces how the manager tells a peer's user (null: tvuc_peer_owner again) and its own user.
void tvuc_test_peer_owner(TvucMgr *mgr, bool (*owner)(int fd, uint32_t *uid), uint32_t own_uid);
// Tests: how long a post waits for its link to a local peer to be connected and accepted (10 s until then).
void tvuc_test_post_accept_limit(TvucMgr *mgr, uint32_t ms);
// Tests: the accepted connections held once the I/O thread has finished a round begun after this call.
uint32_t tvuc_test_accepted(TvucMgr *mgr);
// Tests: bytes of connection buffers held (input and output) at the same point.
size_t tvuc_test_buffered(TvucMgr *mgr);

// Tests: gate runs on the I/O thread in every round, after the round's look at the queued sends and before
// its end is counted (null: none).
void tvuc_test_round_gate(TvucMgr *mgr, std::function<void()> gate);
// Tests: how many flushes have taken their starting round on the manager.
uint64_t tvuc_test_flushes(TvucMgr *mgr);
// Tests: while held, the I/O thread leaves queued sends where they are (reads go on).
void tvuc_test_hold_sends(TvucMgr *mgr, bool hold);
// Tests: while held, the I/O thread reads no connection (sends, listeners and ops go on). Holding returns
// once no round of the I/O thread reads any more.
void tvuc_test_hold_reads(TvucMgr *mgr, bool hold);
// Tests: while held, connections wait on the listeners, unaccepted. Holding returns once no round of the
// I/O thread looks at the listeners any more.
void tvuc_test_hold_accepts(TvucMgr *mgr, bool hold);

// A message taken from a pool of the endpoint, or null when its classes have none left.
TvucMsg *tvuc_msg_take(TvucEidObj *obj, bool recv_class, uint32_t size);

// A loop-back URL ("127.0.0.1:port", "[::1]:port") as a socket address; false for anything else.
bool tvuc_url_parse(const char *url, sockaddr_storage *addr, socklen_t *addr_len);
// The same, or an address one of this machine's interfaces holds: for the address a connection is made
// from.
bool tvuc_url_parse_local(const char *url, sockaddr_storage *addr, socklen_t *addr_len);
// Why a listener on url could not be made, from the errno of its bind or listen: the error's text and,
// for an address in use, who holds the port where that can be told.
std::string tvuc_listen_failure(const char *url, int err);

void tvuc_log(const char *func, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// The same at the debug level: to the sink only.
void tvuc_log_debug(const char *func, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
