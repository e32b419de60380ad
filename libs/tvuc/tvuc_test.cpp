/*
 * Drives the messaging library over real loop-back sockets, mostly with a serving and a requesting
 * manager in one process. A request leaves through TvucLink::Send and reaches OnRequest, which
 * echoes, holds or delays it by the mode of the Server behind g_server; the outcome comes back
 * through OnSent and OnResponse into a Call that the test waits on. A Call has to outlive its
 * request, because the callbacks write to it through a plain pointer. Other tests check frame
 * parsing, address rules, log lines and message memory without that fixture, and one forks a
 * serving process in order to kill it.
 */
#include "tvuc.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "peerowner/peer_owner_fixture.h"
#include "program_copy.h"
#include "tvuc_frame.h"
#include "tvuc_internal.h"
#include "tvuc_own_address_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 20s;  // upper bound for an awaited event on a loaded machine

// Pairs the two arrays by index, so i = 2 gives a 1024-byte send class and a 16384-byte receive
// class. max goes into all eight entries; the memory test passes 2 to use a class up quickly.
tagTvucCtrlMsgReg Classes(uint32_t max = 100) {
  tagTvucCtrlMsgReg reg{};
  const uint32_t send[] = {128, 256, 1024, 16384};
  const uint32_t recv[] = {256, 1024, 16384, 65536};
  reg.sendNum = 4;
  reg.recvNum = 4;
  for (int i = 0; i < 4; ++i) {
    reg.send[i] = {send[i], 10, max};
    reg.recv[i] = {recv[i], 10, max};
  }
  return reg;
}

// snprintf cuts a URL that is longer than the field and still terminates it; the remaining fields
// are zero.
tagTvucEidAddr Addr(const std::string &url) {
  tagTvucEidAddr a{};
  a.PlaneType = 1;
  snprintf(a.Url, sizeof(a.Url), "%s", url.c_str());
  return a;
}

// What one request saw of its callbacks.
struct Call {
  // Guards the counters and results below, which the callbacks write while a test waits or reads.
  std::mutex mu;
  std::condition_variable cv;
  int sends = 0;
  int responses = 0;
  // Stays -1 until a callback stores its result. It cannot start at 0, the value the tests expect
  // for success.
  int32_t send_result = -1;
  int32_t response_result = -1;
  std::string answer;
  // Set when a response finds sends still at 0, which records a wrong order that the final counts
  // alone would not show.
  bool response_before_send = false;

  // The predicate looks at the counter, so a response that came before this call is seen at once.
  // False means that the limit passed.
  bool AwaitResponse(std::chrono::seconds limit = kWait) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, limit, [this] { return responses > 0; });
  }
  bool AwaitSend() {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, kWait, [this] { return sends > 0; });
  }
};

// Once tvuc_request_send has accepted a message, this is the place that frees it; Send frees only
// a refused one. The notify happens under the lock, so a woken test cannot destroy the Call while
// cv is still in use here.
void OnSent(int32_t result, TvucMsg *msg, void *ctx) {
  auto *call = static_cast<Call *>(ctx);
  tvuc_msg_free(msg);
  std::lock_guard<std::mutex> lock(call->mu);
  ++call->sends;
  call->send_result = result;
  call->cv.notify_all();
}

// A request that timed out or lost its peer ends here too, so msg may be null and answer then
// stays empty. The bytes are copied out because the test reads them after this call, and msg is
// not freed here.
int32_t OnResponse(int32_t result, TvucMsg *msg, void *ctx, uint32_t *) {
  auto *call = static_cast<Call *>(ctx);
  std::lock_guard<std::mutex> lock(call->mu);
  if (call->sends == 0) {
    call->response_before_send = true;
  }
  ++call->responses;
  call->response_result = result;
  if (msg != nullptr) {
    call->answer.assign(static_cast<char *>(tvuc_data_addr_get(msg)), tvuc_msglen_get(msg));
  }
  call->cv.notify_all();
  return 0;
}

// For responses, whose send result no test looks at; the message still has to be freed.
void FreeSent(int32_t, TvucMsg *msg, void *) { tvuc_msg_free(msg); }

// The serving side: how it answers what reaches it.
enum class Mode { kEcho, kSilent, kDelayed };
struct Server {
  // Atomic because a test switches the mode while the library may be calling OnRequest.
  std::atomic<Mode> mode{Mode::kEcho};
  std::atomic<int> delay_us{0};
  TvucEidObj *obj = nullptr;
  uint64_t eid = 0;
  std::mutex mu;
  std::condition_variable kept_cv;
  // Messages in here were taken over with TVUC_SELF_FREE. Whoever takes them out frees them, and
  // TearDown frees those that are left.
  std::vector<TvucMsg *> kept;  // requests held for a late answer
  // One thread for each delayed answer. They use obj, so they are joined before the server's
  // manager ends.
  std::vector<std::thread> late;

  // The held requests, once n have arrived (a requester's time-out can come first).
  std::vector<TvucMsg *> TakeKept(size_t n) {
    std::vector<TvucMsg *> out;
    std::unique_lock<std::mutex> lock(mu);
    // On a time-out the result is empty, which fails the caller's size check, and the messages
    // stay in kept for TearDown. On success the caller gets all that are held, possibly more than
    // n, and owns them.
    if (kept_cv.wait_for(lock, kWait, [&] { return kept.size() >= n; })) {
      out.swap(kept);
    }
    return out;
  }
};
// The receive function gets no context argument, so it finds its server through this pointer. It
// has to be set before a request can arrive.
Server *g_server = nullptr;

// Builds a response of the request's own length with the same bytes, addressed back to the
// request's source. The request id ties it to the waiting request, even a late one. req is only
// read; freeing it is left to the caller.
void Answer(TvucMsg *req) {
  tagTvucMsgAllocParam p{g_server->obj, nullptr, tvuc_msglen_get(req), TVUC_DATA_CTRL, TVUC_MSG_RESPONSE};
  TvucMsg *rsp = tvuc_msg_alloc(&p);
  ASSERT_NE(nullptr, rsp);
  memcpy(tvuc_data_addr_get(rsp), tvuc_data_addr_get(req), tvuc_msglen_get(req));
  tvuc_msgparam_set(rsp, g_server->eid, tvuc_src_eid_get(req), tvuc_opcode_get(req));
  tvuc_result_set(rsp, 0);
  // FreeSent takes the response over only if the send was accepted; a refused one is freed here.
  if (tvuc_response_send(rsp, tvuc_requestid_get(req), FreeSent, nullptr) != TVUC_OK) {
    tvuc_msg_free(rsp);
  }
}

// In kEcho the request is finished on return, so *free_mode stays as it came in. The other two
// modes need the request after the return and set TVUC_SELF_FREE, which makes this side
// responsible for freeing it.
int32_t OnRequest(TvucMsg *req, uint32_t *free_mode) {
  switch (g_server->mode.load()) {
    case Mode::kEcho:
      Answer(req);
      break;
    case Mode::kSilent: {
      std::lock_guard<std::mutex> lock(g_server->mu);
      g_server->kept.push_back(req);
      g_server->kept_cv.notify_all();
      *free_mode = TVUC_SELF_FREE;
      break;
    }
    case Mode::kDelayed: {
      *free_mode = TVUC_SELF_FREE;
      // Read once and captured by value, so a later change of delay_us does not alter an answer
      // already under way.
      int us = g_server->delay_us;
      std::lock_guard<std::mutex> lock(g_server->mu);
      // The sleep has its own thread, so that one delayed answer does not hold up the requests
      // behind it.
      g_server->late.emplace_back([req, us] {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        Answer(req);
        tvuc_msg_free(req);
      });
      break;
    }
  }
  return 0;
}

// Joins two managers in this process: the server listens on a port the system picks, and the
// client is then given that port as the address of the server's EID. Tests send with Send and
// steer the answers through server_.mode.
class TvucLink : public ::testing::Test {
 protected:
  void SetUp() override {
    g_server = &server_;
    tagTvucCommMgrParam param{2048, 2048, 1, 0x90000, 0};
    server_mgr_ = tvuc_all_init(&param);
    client_mgr_ = tvuc_all_init(&param);
    // A failed check ends only SetUp. TearDown still runs, which is why it tests both managers for
    // null.
    ASSERT_NE(nullptr, server_mgr_);
    ASSERT_NE(nullptr, client_mgr_);
    ASSERT_EQ(TVUC_OK, tvuc_eid_make(2, 7, 0, 20, &server_.eid));
    tagTvucRecvFuncs sfuncs{OnRequest, nullptr};
    ASSERT_EQ(TVUC_OK, tvuc_eid_reg(server_mgr_, server_.eid, &sfuncs, &server_.obj));
    tagTvucCtrlMsgReg reg = Classes();
    ASSERT_EQ(TVUC_OK, tvuc_msgmem_reg_integrate(server_.obj, &reg, nullptr));
    // Port 0 asks the system for a free port, so parallel runs do not collide. The real number is
    // read back below and has to be known before the client's destination is set.
    tagTvucEidAddr listen = Addr(url_host_ + ":0");
    ASSERT_EQ(TVUC_OK, tvuc_set_src_eid_addr(server_.obj, &listen, 1, TVUC_ROLE_SERVER));
    port_ = tvuc_listen_port_get(server_.obj);
    ASSERT_NE(0, port_);

    ASSERT_EQ(TVUC_OK, tvuc_eid_make(2, 1, 1, 0x90000, &client_eid_));
    tagTvucRecvFuncs cfuncs{nullptr, OnResponse};
    ASSERT_EQ(TVUC_OK, tvuc_eid_reg(client_mgr_, client_eid_, &cfuncs, &client_));
    ASSERT_EQ(TVUC_OK, tvuc_msgmem_reg_integrate(client_, &reg, nullptr));
    tagTvucEidAddr dst = Addr(url_host_ + ":" + std::to_string(port_));
    ASSERT_EQ(TVUC_OK, tvuc_set_dst_eid_addr(client_mgr_, server_.eid, &dst, 1));
  }
  // The order matters. The client ends first, so it sends nothing more; then the delayed answers
  // are joined, since they still use the server's endpoint; only then does the server's manager
  // end. Held requests that no test took are freed last.
  void TearDown() override {
    if (client_mgr_ != nullptr) {
      tvuc_all_fini(client_mgr_);
    }
    std::vector<std::thread> late;
    {
      std::lock_guard<std::mutex> lock(server_.mu);
      // Swapped out so that the joins run without the lock, which OnRequest needs.
      late.swap(server_.late);
    }
    for (std::thread &t : late) {
      t.join();
    }
    if (server_mgr_ != nullptr) {
      tvuc_all_fini(server_mgr_);
    }
    for (TvucMsg *m : server_.kept) {
      tvuc_msg_free(m);
    }
    g_server = nullptr;
  }
  // Sends `text` to the server; the send's own return.
  int Send(const std::string &text, Call *call, uint32_t timeout_ms = 20000, uint64_t dst = 0) {
    tagTvucMsgAllocParam p{client_, nullptr, static_cast<uint32_t>(text.size()), TVUC_DATA_CTRL,
                           TVUC_MSG_REQUEST};
    TvucMsg *msg = tvuc_msg_alloc(&p);
    if (msg == nullptr) {
      return -1;
    }
    memcpy(tvuc_data_addr_get(msg), text.data(), text.size());
    tvuc_msg_set_prio(msg, TVUC_PRIO_2);
    // A dst of 0 stands for the fixture's own server; other values let a test aim at an EID
    // without an address or without a listener.
    tvuc_msgparam_set(msg, client_eid_, dst == 0 ? server_.eid : dst, 0x21);
    int rc = tvuc_request_send(msg, timeout_ms, OnSent, call);
    // A refused message still belongs to the caller, and OnSent does not run for it. Without this
    // free it would leak.
    if (rc != TVUC_OK) {
      tvuc_msg_free(msg);
    }
    return rc;
  }

  std::string url_host_ = "127.0.0.1";
  Server server_;
  TvucMgr *server_mgr_ = nullptr;
  TvucMgr *client_mgr_ = nullptr;
  TvucEidObj *client_ = nullptr;
  uint64_t client_eid_ = 0;
  uint16_t port_ = 0;
};

// Each row starts from a copy of the good head and changes at most one thing, so a refusal can be
// put down to that field. The limits are tried on both sides: priority 7 and 8, TVUC_MAX_DATA and
// one more. A head one byte short gives TVUC_FRAME_MORE, not an error, since the rest may still
// arrive.
TEST(TvucFrame, ParseTable) {
  tvuc_frame_head good{};
  good.magic = TVUC_FRAME_MAGIC;
  good.version = TVUC_FRAME_VERSION;
  good.kind = TVUC_MSG_REQUEST;
  // Not 0, which the parser refuses as a request id.
  good.request_id = 5;
  // The ten bytes are never supplied, yet the good row passes: the parser judges the head alone.
  good.data_len = 10;
  struct Case {
    const char *name;
    void (*edit)(tvuc_frame_head &);
    size_t len;
    tvuc_frame_status want;
  } cases[] = {
      {"good", [](tvuc_frame_head &) {}, TVUC_FRAME_HEAD_LEN, TVUC_FRAME_OK},
      {"short head", [](tvuc_frame_head &) {}, TVUC_FRAME_HEAD_LEN - 1, TVUC_FRAME_MORE},
      {"magic", [](tvuc_frame_head &h) { h.magic ^= 1; }, TVUC_FRAME_HEAD_LEN, TVUC_FRAME_BAD},
      {"version", [](tvuc_frame_head &h) { h.version = 2; }, TVUC_FRAME_HEAD_LEN, TVUC_FRAME_BAD},
      {"kind 0", [](tvuc_frame_head &h) { h.kind = 0; }, TVUC_FRAME_HEAD_LEN, TVUC_FRAME_BAD},
      {"kind 4", [](tvuc_frame_head &h) { h.kind = 4; }, TVUC_FRAME_HEAD_LEN, TVUC_FRAME_BAD},
      {"post", [](tvuc_frame_head &h) { h.kind = TVUC_MSG_POST; }, TVUC_FRAME_HEAD_LEN, TVUC_FRAME_OK},
      {"priority 7", [](tvuc_frame_head &h) { h.prio = 7; }, TVUC_FRAME_HEAD_LEN, TVUC_FRAME_OK},
      {"priority 8", [](tvuc_frame_head &h) { h.prio = 8; }, TVUC_FRAME_HEAD_LEN, TVUC_FRAME_BAD},
      {"response", [](tvuc_frame_head &h) { h.kind = TVUC_MSG_RESPONSE; }, TVUC_FRAME_HEAD_LEN, TVUC_FRAME_OK},
      {"request id 0", [](tvuc_frame_head &h) { h.request_id = 0; }, TVUC_FRAME_HEAD_LEN, TVUC_FRAME_BAD},
      {"largest data", [](tvuc_frame_head &h) { h.data_len = TVUC_MAX_DATA; }, TVUC_FRAME_HEAD_LEN,
       TVUC_FRAME_OK},
      {"oversized", [](tvuc_frame_head &h) { h.data_len = TVUC_MAX_DATA + 1; }, TVUC_FRAME_HEAD_LEN,
       TVUC_FRAME_BAD},
  };
  for (const Case &c : cases) {
    tvuc_frame_head h = good;
    c.edit(h);
    tvuc_frame_head out;
    EXPECT_EQ(c.want, tvuc_frame_parse(reinterpret_cast<const uint8_t *>(&h), c.len, &out)) << c.name;
  }
}

// A manager with endpoint EID 1 and no receive functions, for the address rules.
void MakeOneEndpoint(TvucMgr **mgr, TvucEidObj **obj) {
  tagTvucCommMgrParam param{16, 16, 1, 1, 0};
  *mgr = tvuc_all_init(&param);
  // A failed ASSERT returns from this helper only. Callers wrap it in ASSERT_NO_FATAL_FAILURE so
  // that they stop as well and do not go on with a null manager.
  ASSERT_NE(nullptr, *mgr);
  tagTvucRecvFuncs funcs{nullptr, nullptr};
  ASSERT_EQ(TVUC_OK, tvuc_eid_reg(*mgr, 1, &funcs, obj));
}

TEST(TvucAddress, OnlyLoopBack) {
  // The refused rows cover wildcard and outside addresses, a host name, a port that is missing,
  // empty or followed by a letter, 70000 as above the largest port 65535, and IPv6 without its
  // brackets or the colon after them. Port 0 is accepted, since it asks for a free one.
  struct Case {
    const char *url;
    bool ok;
  } cases[] = {
      {"127.0.0.1:10517", true}, {"[::1]:10517", true},   {"127.0.0.1:0", true},
      {"0.0.0.0:10517", false},  {"[::]:10517", false},   {"10.1.2.3:10517", false},
      {"localhost:1", false},    {"127.0.0.1", false},    {"127.0.0.1:70000", false},
      {"127.0.0.1:", false},     {"[::1]10517", false},   {"127.0.0.1:1x", false},
      {"::1:10517", false},
  };
  for (const Case &c : cases) {
    sockaddr_storage ss;
    socklen_t len;
    EXPECT_EQ(c.ok, tvuc_url_parse(c.url, &ss, &len)) << c.url;
  }
  TvucMgr *mgr = nullptr;
  TvucEidObj *obj = nullptr;
  ASSERT_NO_FATAL_FAILURE(MakeOneEndpoint(&mgr, &obj));
  tagTvucRecvFuncs funcs{nullptr, nullptr};
  // EID 1 is already taken by MakeOneEndpoint. obj is used again below, so the refused call must
  // leave a usable handle in it.
  EXPECT_EQ(TVUC_ERR_EXIST, tvuc_eid_reg(mgr, 1, &funcs, &obj));
  tagTvucEidAddr wild = Addr("0.0.0.0:0");
  EXPECT_EQ(TVUC_ERR_ADDR, tvuc_set_src_eid_addr(obj, &wild, 1, TVUC_ROLE_SERVER));
  // The refused address must not leave a listener behind; 0 means that there is none.
  EXPECT_EQ(0, tvuc_listen_port_get(obj));
  EXPECT_EQ(TVUC_ERR_ADDR, tvuc_set_dst_eid_addr(mgr, 2, &wild, 1));
  EXPECT_EQ(TVUC_OK, tvuc_all_fini(mgr));
}

// The library's lines: on standard error until a sink is set, then only to the sink, and back on
// standard error once it is cleared. A listener refused for an address in use names who holds the port
// (here another endpoint of this process).
std::vector<std::string> g_sunk;
// A sink is a plain function without a context argument, so the lines go to a global. Debug lines
// get a prefix, so one of them would show up in the exact comparison below.
void Sink(const char *func, int line, bool debug, const char *text) {
  g_sunk.push_back(std::string(debug ? "debug " : "") + func + ":" + std::to_string(line) + ": " + text);
}

TEST(TvucLog, ALineGoesToTheSinkWhileOneIsSetAndNamesWhoHoldsAPortInUse) {
  TvucMgr *mgr = nullptr;
  TvucEidObj *holder = nullptr;
  ASSERT_NO_FATAL_FAILURE(MakeOneEndpoint(&mgr, &holder));
  TvucEidObj *obj = nullptr;
  tagTvucRecvFuncs funcs{nullptr, nullptr};
  ASSERT_EQ(TVUC_OK, tvuc_eid_reg(mgr, 2, &funcs, &obj));
  const tagTvucEidAddr any = Addr("127.0.0.1:0");
  ASSERT_EQ(TVUC_OK, tvuc_set_src_eid_addr(holder, &any, 1, TVUC_ROLE_SERVER));
  // The holder's real port, read back after it listened on port 0. The second endpoint then asks
  // for the same one.
  const std::string url = "127.0.0.1:" + std::to_string(tvuc_listen_port_get(holder));
  // The kernel's name for this process, which the log line should give for the holder. The file
  // ends it with a newline, which is cut off below.
  char comm[64] = {};
  FILE *f = fopen("/proc/self/comm", "re");
  ASSERT_NE(nullptr, f);
  ASSERT_NE(nullptr, fgets(comm, sizeof(comm), f));
  fclose(f);
  comm[strcspn(comm, "\n")] = '\0';
  const std::string said = "cannot listen on " + url + ": " + strerror(EADDRINUSE) + ", held by pid " +
                           std::to_string(getpid()) + " (" + comm + ")";
  const tagTvucEidAddr taken = Addr(url);
  struct Step {
    const char *name;
    tvuc_log_sink_t sink;
    bool on_stderr;
  };
  // The sink belongs to the process and not to a manager, so the steps build on one another. The
  // last one clears it, which also leaves standard error in place for later tests.
  const Step steps[] = {{"no sink yet", nullptr, true}, {"sink set", Sink, false}, {"sink cleared", nullptr, true}};
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    tvuc_set_log_sink(s.sink);
    g_sunk.clear();
    ::testing::internal::CaptureStderr();
    // The sink is expected to get the line of the calling statement, so the call has to stay
    // directly below this one. TestBody is the function name googletest gives to the body of a
    // test.
    const int line = __LINE__ + 1;
    EXPECT_EQ(TVUC_ERR_ADDR, tvuc_set_src_eid_addr(obj, &taken, 1, TVUC_ROLE_SERVER));
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (s.on_stderr) {
      EXPECT_NE(std::string::npos, err.find(said)) << err;
      EXPECT_TRUE(g_sunk.empty());
    } else {
      EXPECT_EQ("", err);
      EXPECT_EQ(std::vector<std::string>{"TestBody:" + std::to_string(line) + ": " + said}, g_sunk);
    }
  }
  // None of the three refusals left the endpoint listening.
  EXPECT_EQ(0, tvuc_listen_port_get(obj));
  EXPECT_EQ(TVUC_OK, tvuc_all_fini(mgr));
}

// A listener refused because the root's own agent holds its port (a second start of a root whose agent
// runs: the components' port) says that this agent runs, where the holder is proven it (an agent of this
// root, by its environment), beside the holder's pid and name; a norvane_agent of another root is named
// only. (A copy of sleep named norvane_agent holds the listening socket.)
TEST(TvucLog, APortInUseByTheRootsAgentSaysThatItRuns) {
  std::string error;
  const std::string agent = NrvSleepCopyNamed("norvane_agent", -1, -1, &error);
  ASSERT_FALSE(agent.empty()) << error;
  const std::string root = NrvMakeTempDir("root.");
  const std::string other = NrvMakeTempDir("other.");
  ASSERT_FALSE(root.empty() || other.empty());
  // The variable is removed at the end, so a value set from outside would be lost for the tests
  // that follow.
  ASSERT_EQ(nullptr, getenv("NORVANE_ROOT"));
  // Tells this process which root it belongs to; the holder gets its own value through its
  // environment below.
  ASSERT_EQ(0, setenv("NORVANE_ROOT", root.c_str(), 1));
  for (const bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "the root's agent" : "another root's agent");
    uint16_t port = 0;
    const int held = peer_test::ListenAs(geteuid(), &port);
    ASSERT_GE(held, 0);
    peer_test::ProgramKeeper holder(agent, {"NORVANE_ROOT=" + (ours ? root : other)}, {held});
    // The test gives up its own descriptor, so the started program is the only holder left and the
    // message can name no other pid.
    close(held);
    ASSERT_GT(holder.pid(), 0) << holder.why();
    const std::string pid = std::to_string(holder.pid());
    const std::string held_by = std::string(strerror(EADDRINUSE)) + ", held by pid " + pid + " (norvane_agent)";
    // With pid 4242 both rounds expect "held by pid 4242 (norvane_agent)"; only the round with the
    // same root goes on with "; the root's agent (pid 4242) runs". The program's name alone is
    // thus not enough for the second part.
    EXPECT_EQ(held_by + (ours ? "; the root's agent (pid " + pid + ") runs" : ""),
              tvuc_listen_failure(("127.0.0.1:" + std::to_string(port)).c_str(), EADDRINUSE));
  }
  unsetenv("NORVANE_ROOT");
}

// The address connections are made from may be one this machine holds (a node's service address); an
// endpoint still listens only on loop-back.
TEST(TvucAddress, AClientsSourceMayBeAnAddressOfThisMachine) {
  sockaddr_storage ss;
  socklen_t len;
  EXPECT_TRUE(tvuc_url_parse_local("127.0.0.1:0", &ss, &len));
  // The wider parser still refuses the wildcard, which names no single address of this machine.
  EXPECT_FALSE(tvuc_url_parse_local("0.0.0.0:0", &ss, &len));
  const std::string own = TvucTestOwnAddress();
  // A container without a network of its own has only loop-back: nothing to try the own address with.
  if (own.empty()) GTEST_SKIP() << "this machine holds no IPv4 address but loop-back";
  const std::string url = own + ":0";
  // The same URL goes through both parsers: the local one accepts it, the loop-back one does not.
  EXPECT_TRUE(tvuc_url_parse_local(url.c_str(), &ss, &len)) << url;
  EXPECT_FALSE(tvuc_url_parse(url.c_str(), &ss, &len)) << url;
  TvucMgr *mgr = nullptr;
  TvucEidObj *obj = nullptr;
  ASSERT_NO_FATAL_FAILURE(MakeOneEndpoint(&mgr, &obj));
  tagTvucEidAddr from = Addr(url.c_str());
  // Only the client role may use this address. As a listening address or as a destination the same
  // value is refused.
  EXPECT_EQ(TVUC_OK, tvuc_set_src_eid_addr(obj, &from, 1, TVUC_ROLE_CLIENT));
  EXPECT_EQ(TVUC_ERR_ADDR, tvuc_set_src_eid_addr(obj, &from, 1, TVUC_ROLE_SERVER));
  EXPECT_EQ(TVUC_ERR_ADDR, tvuc_set_dst_eid_addr(mgr, 2, &from, 1));
  EXPECT_EQ(TVUC_OK, tvuc_all_fini(mgr));
}

TEST(TvucMemory, SizeClassesAndLimits) {
  tagTvucCommMgrParam param{16, 16, 1, 1, 0};
  TvucMgr *mgr = tvuc_all_init(&param);
  ASSERT_NE(nullptr, mgr);
  TvucEidObj *obj = nullptr;
  tagTvucRecvFuncs funcs{nullptr, nullptr};
  ASSERT_EQ(TVUC_OK, tvuc_eid_reg(mgr, 9, &funcs, &obj));
  tagTvucMsgAllocParam p{obj, nullptr, 100, TVUC_DATA_CTRL, TVUC_MSG_REQUEST};
  EXPECT_EQ(nullptr, tvuc_msg_alloc(&p)) << "no classes registered yet";
  // At most 2 messages in a class, so a few allocations are enough to reach the limits.
  tagTvucCtrlMsgReg reg = Classes(2);
  ASSERT_EQ(TVUC_OK, tvuc_msgmem_reg_integrate(obj, &reg, nullptr));
  // Two of the 128-byte class, then the next class up, then the 1024 class takes a 300-byte message.
  TvucMsg *a = tvuc_msg_alloc(&p);
  // All four messages ask for 100 bytes. The 128-byte class can give only two, so the others have
  // to come from a larger class.
  TvucMsg *b = tvuc_msg_alloc(&p);
  TvucMsg *c = tvuc_msg_alloc(&p);
  TvucMsg *d = tvuc_msg_alloc(&p);
  ASSERT_TRUE(a && b && c && d);
  // The length is the 100 bytes asked for, not the size of the class that served it.
  EXPECT_EQ(100u, tvuc_msglen_get(a));
  EXPECT_EQ(0, *static_cast<uint8_t *>(tvuc_data_addr_get(a)));
  p.size = 16384;
  TvucMsg *e = tvuc_msg_alloc(&p);
  TvucMsg *f = tvuc_msg_alloc(&p);
  ASSERT_TRUE(e && f);
  // e and f hold both messages of the 16384-byte class, and there is no larger send class to turn
  // to.
  EXPECT_EQ(nullptr, tvuc_msg_alloc(&p)) << "the largest class is used up";
  p.size = 16385;
  // One byte too many for sending. The 65536-byte class is registered for receiving only and does
  // not help.
  EXPECT_EQ(nullptr, tvuc_msg_alloc(&p)) << "larger than every send class";
  tvuc_msg_free(e);
  p.size = 16384;
  TvucMsg *g = tvuc_msg_alloc(&p);
  EXPECT_NE(nullptr, g) << "a freed message returns to its class";
  // e is not in the list because it was freed above; its place went to g.
  for (TvucMsg *m : {a, b, c, d, f, g}) {
    tvuc_msg_free(m);
  }
  EXPECT_EQ(TVUC_ERR_PARA, tvuc_eid_make(0, 0x10000, 0, 0, nullptr));
  uint64_t eid = 0;
  // The same numbers with a valid pointer: the refusal comes from 0x10000, one more than 16 bits
  // can hold, and not only from the null pointer above.
  EXPECT_EQ(TVUC_ERR_PARA, tvuc_eid_make(0, 0x10000, 0, 0, &eid));
  EXPECT_EQ(TVUC_OK, tvuc_eid_make(0, 560, 0, 0x90000, &eid));
  uint64_t other = 0;
  EXPECT_EQ(TVUC_OK, tvuc_eid_make(2, 560, 0, 0x90000, &other));
  // Only the first argument differs, 0 against 2, and that alone has to give another EID.
  EXPECT_NE(eid, other);
  EXPECT_EQ(0x90000u, tvuc_get_serviceid_from_eid(other)) << "the service id comes back whatever the other parts";
  tvuc_all_fini(mgr);
}

TEST_F(TvucLink, AnswerArrivesOnceAfterTheSendResult) {
  // Sized once and not grown: a Call holds a mutex and cannot be moved, and the library keeps the
  // address of each element.
  std::vector<Call> calls(20);
  for (size_t i = 0; i < calls.size(); ++i) {
    ASSERT_EQ(TVUC_OK, Send("request " + std::to_string(i), &calls[i]));
  }
  for (size_t i = 0; i < calls.size(); ++i) {
    ASSERT_TRUE(calls[i].AwaitResponse());
    std::lock_guard<std::mutex> lock(calls[i].mu);
    EXPECT_EQ(1, calls[i].sends);
    EXPECT_EQ(0, calls[i].send_result);
    EXPECT_EQ(1, calls[i].responses);
    EXPECT_EQ(0, calls[i].response_result);
    EXPECT_FALSE(calls[i].response_before_send);
    // The texts differ by index, so an answer handed to the wrong request would be noticed.
    EXPECT_EQ("request " + std::to_string(i), calls[i].answer);
  }
}

TEST_F(TvucLink, SendFailuresAreSynchronousOrOnce) {
  Call no_addr;
  // EID 12345 was given no address and the next line uses a time-out of 0. Both fail in the call
  // itself, so no callback has to be awaited for this Call.
  EXPECT_EQ(TVUC_ERR_NO_ADDR, Send("x", &no_addr, 1000, 12345));
  EXPECT_EQ(TVUC_ERR_PARA, Send("x", &no_addr, 0));
  // A destination with an address but nobody listening: one send result, no response.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(sa);
  // Bound to a port the system picks but not put to listen, so a connection to it is refused. The
  // socket stays open until the send result is in, which keeps others from taking the port
  // meanwhile.
  ASSERT_EQ(0, bind(probe, reinterpret_cast<sockaddr *>(&sa), len));
  ASSERT_EQ(0, getsockname(probe, reinterpret_cast<sockaddr *>(&sa), &len));
  tagTvucEidAddr dead = Addr("127.0.0.1:" + std::to_string(ntohs(sa.sin_port)));
  ASSERT_EQ(TVUC_OK, tvuc_set_dst_eid_addr(client_mgr_, 777, &dead, 1));
  Call refused;
  ASSERT_EQ(TVUC_OK, Send("x", &refused, 1000, 777));
  ASSERT_TRUE(refused.AwaitSend());
  close(probe);
  // The response function would come right after the send result on the one callback thread; an echo
  // answered after it proves the queue moved past.
  Call after;
  ASSERT_EQ(TVUC_OK, Send("after", &after));
  ASSERT_TRUE(after.AwaitResponse());
  std::lock_guard<std::mutex> lock(refused.mu);
  EXPECT_EQ(TVUC_ERR_CONNECT, refused.send_result);
  EXPECT_EQ(0, refused.responses);
}

TEST_F(TvucLink, TimeOutThenTheLateAnswerIsDropped) {
  // A first echo makes the connection: made by the short request itself, the link could still wait for
  // the server's accept (a loaded machine) when the time-out passes, and the request would never leave.
  Call first;
  ASSERT_EQ(TVUC_OK, Send("one", &first));
  ASSERT_TRUE(first.AwaitResponse());
  // Switched only after the first echo, so that the next request is held and its 50 ms run out.
  server_.mode = Mode::kSilent;
  Call call;
  ASSERT_EQ(TVUC_OK, Send("late", &call, 50));
  ASSERT_TRUE(call.AwaitResponse());
  {
    std::lock_guard<std::mutex> lock(call.mu);
    EXPECT_EQ(TVUC_ERR_TIMEOUT, call.response_result);
    EXPECT_TRUE(call.answer.empty());
  }
  // The held request is answered now, after its time-out; then a fresh echo on the same connection.
  std::vector<TvucMsg *> kept = server_.TakeKept(1);
  ASSERT_EQ(1u, kept.size());
  // The parser refuses a request id of 0, so an answer needs a real one to be matched with its
  // request.
  EXPECT_NE(0u, tvuc_requestid_get(kept[0]));
  Answer(kept[0]);
  // Answer only reads the request, and TakeKept passed it to this test, so it is freed here.
  tvuc_msg_free(kept[0]);
  server_.mode = Mode::kEcho;
  Call next;
  ASSERT_EQ(TVUC_OK, Send("next", &next));
  ASSERT_TRUE(next.AwaitResponse());
  std::lock_guard<std::mutex> lock(call.mu);
  // The answer to "next" was sent after the late one, so the late one had its chance to arrive. A
  // count of 2 would mean that it was delivered as well.
  EXPECT_EQ(1, call.responses);
  EXPECT_EQ("next", next.answer);
}

TEST_F(TvucLink, MalformedFrameClosesOnlyItsConnection) {
  // A first echo makes the client's connection.
  Call first;
  ASSERT_EQ(TVUC_OK, Send("one", &first));
  ASSERT_TRUE(first.AwaitResponse());
  struct Bad {
    const char *name;
    std::vector<uint8_t> bytes;
  };
  tvuc_frame_head big{};
  big.magic = TVUC_FRAME_MAGIC;
  big.version = TVUC_FRAME_VERSION;
  big.kind = TVUC_MSG_REQUEST;
  big.request_id = 1;
  // One byte above the limit, in a head that is otherwise well formed.
  big.data_len = TVUC_MAX_DATA + 1;
  tvuc_frame_head zero_id = big;
  zero_id.request_id = 0;
  // Back to an allowed length, so that the request id is the only thing wrong in this head.
  zero_id.data_len = 0;
  auto bytes_of = [](const tvuc_frame_head &h) {
    const auto *b = reinterpret_cast<const uint8_t *>(&h);
    return std::vector<uint8_t>(b, b + sizeof(h));
  };
  std::vector<Bad> bad = {
      {"garbage", std::vector<uint8_t>(64, 0xAB)},
      {"oversized", bytes_of(big)},
      {"request id 0", bytes_of(zero_id)},
  };
  for (const Bad &b : bad) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port_);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa))) << b.name;
    // Without MSG_NOSIGNAL, writing to a connection the server has already closed would raise
    // SIGPIPE and end the test program.
    ASSERT_EQ(static_cast<ssize_t>(b.bytes.size()), send(fd, b.bytes.data(), b.bytes.size(), MSG_NOSIGNAL));
    // Bounds the recv below: a server that kept the connection open would give -1 after 20 seconds
    // in place of a hang.
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char c;
    // 0 is the end of the stream, so the server closed the connection and sent no byte before
    // that.
    EXPECT_EQ(0, recv(fd, &c, 1, 0)) << b.name << ": the server closes this connection";
    close(fd);
  }
  Call again;
  ASSERT_EQ(TVUC_OK, Send("two", &again));
  ASSERT_TRUE(again.AwaitResponse());
  EXPECT_EQ("two", again.answer);
}

TEST_F(TvucLink, StopEndsRequestsInFlight) {
  server_.mode = Mode::kSilent;
  Call call;
  // Ten minutes, far longer than the test waits, so a time-out cannot be what ends the request.
  ASSERT_EQ(TVUC_OK, Send("held", &call, 600000));
  ASSERT_TRUE(call.AwaitSend());
  ASSERT_EQ(TVUC_OK, tvuc_all_fini(client_mgr_));
  // Keeps TearDown from ending the same manager a second time.
  client_mgr_ = nullptr;
  std::lock_guard<std::mutex> lock(call.mu);
  // Read without waiting first: tvuc_all_fini must have delivered the last callback by the time it
  // returns.
  EXPECT_EQ(1, call.responses);
  EXPECT_EQ(TVUC_ERR_STOPPED, call.response_result);
}

// Answers racing their time-outs: each request still ends exactly once, and nothing leaks (the
// sanitizer build checks that at exit).
TEST_F(TvucLink, AnswersRacingTimeOuts) {
  server_.mode = Mode::kDelayed;
  // Answers come after about 4 ms and the time-outs below run from 1 to 8 ms. A remainder of 0
  // gives 1 ms, which should pass before the answer; 7 gives 8 ms, which leaves it some room.
  server_.delay_us = 4000;
  std::vector<Call> calls(300);
  // A fixed seed gives the same time-outs in each run; only the timing of the threads varies.
  std::mt19937 rnd(7);
  for (Call &c : calls) {
    ASSERT_EQ(TVUC_OK, Send("race", &c, 1 + rnd() % 8));
  }
  for (Call &c : calls) {
    ASSERT_TRUE(c.AwaitResponse());
  }
  // Late answers still arriving must find nothing to call.
  std::vector<std::thread> late;
  {
    std::lock_guard<std::mutex> lock(server_.mu);
    late.swap(server_.late);
  }
  // calls is still alive here, so an answer wrongly delivered after its time-out would raise
  // responses to 2 and fail the check below.
  for (std::thread &t : late) {
    t.join();
  }
  Call last;
  server_.mode = Mode::kEcho;
  ASSERT_EQ(TVUC_OK, Send("last", &last));
  ASSERT_TRUE(last.AwaitResponse());
  int answered = 0;
  for (Call &c : calls) {
    std::lock_guard<std::mutex> lock(c.mu);
    EXPECT_EQ(1, c.sends);
    EXPECT_EQ(1, c.responses);
    // Either end is right for a single request, as the winner depends on the load.
    EXPECT_TRUE(c.response_result == 0 || c.response_result == TVUC_ERR_TIMEOUT) << c.response_result;
    // Adds 1 for a request answered in time. The total is only recorded, because no fixed number
    // could be expected.
    answered += c.response_result == 0;
  }
  RecordProperty("answered", answered);
}

// Runs the same fixture over IPv6 by changing the host part of its URLs.
class TvucLinkV6 : public TvucLink {
 protected:
  void SetUp() override {
    int probe = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    // Binding is tried as well, since a socket of this family can exist where the loop-back
    // address does not.
    bool have_v6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0;
    if (probe >= 0) {
      close(probe);
    }
    // A skip returns before the base SetUp has run. TearDown still follows and finds null managers
    // and empty lists.
    if (!have_v6) {
      // Skips on a machine without an IPv6 loop-back address (a container started without IPv6).
      GTEST_SKIP() << "no IPv6 loop-back";
    }
    // Has to come before the base SetUp, which builds the listening and the destination URL from
    // it.
    url_host_ = "[::1]";
    TvucLink::SetUp();
  }
};

TEST_F(TvucLinkV6, EchoOverIpv6) {
  Call call;
  ASSERT_EQ(TVUC_OK, Send("six", &call));
  ASSERT_TRUE(call.AwaitResponse());
  EXPECT_EQ("six", call.answer);
}

// A serving process killed while it holds a request: the requester learns it once, from the lost peer.
TEST(TvucPeer, KilledPeerEndsItsRequests) {
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  // Forked before this test makes a manager: a child gets only the forking thread, so a manager
  // made earlier would have no running threads in it.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    Server server;
    server.mode = Mode::kSilent;
    g_server = &server;
    tagTvucCommMgrParam param{16, 16, 7, 20, 0};
    TvucMgr *mgr = tvuc_all_init(&param);
    tvuc_eid_make(2, 7, 0, 20, &server.eid);
    tagTvucRecvFuncs funcs{OnRequest, nullptr};
    tvuc_eid_reg(mgr, server.eid, &funcs, &server.obj);
    tagTvucCtrlMsgReg reg = Classes();
    tvuc_msgmem_reg_integrate(server.obj, &reg, nullptr);
    tagTvucEidAddr listen = Addr("127.0.0.1:0");
    tvuc_set_src_eid_addr(server.obj, &listen, 1, TVUC_ROLE_SERVER);
    uint16_t port = tvuc_listen_port_get(server.obj);
    // The port is written only after the endpoint listens, so the parent's read also serves as the
    // signal that the server is ready.
    if (write(ready[1], &port, sizeof(port)) != sizeof(port)) {
      _exit(1);
    }
    // Keeps the child from returning into the test program; only the parent's signal ends it.
    for (;;) {
      pause();
    }
  }
  // With the parent's copy of the write end closed, the read ends with 0 if the child exits early,
  // where it would otherwise block.
  close(ready[1]);
  uint16_t port = 0;
  ASSERT_EQ(static_cast<ssize_t>(sizeof(port)), read(ready[0], &port, sizeof(port)));
  close(ready[0]);
  ASSERT_NE(0, port);

  tagTvucCommMgrParam param{16, 16, 1, 1, 0};
  TvucMgr *mgr = tvuc_all_init(&param);
  TvucEidObj *obj = nullptr;
  tagTvucRecvFuncs funcs{nullptr, OnResponse};
  ASSERT_EQ(TVUC_OK, tvuc_eid_reg(mgr, 1, &funcs, &obj));
  tagTvucCtrlMsgReg reg = Classes();
  ASSERT_EQ(TVUC_OK, tvuc_msgmem_reg_integrate(obj, &reg, nullptr));
  uint64_t peer = 0;
  // The same four numbers as in the child give the same EID, so only the port has to cross the
  // pipe.
  tvuc_eid_make(2, 7, 0, 20, &peer);
  tagTvucEidAddr dst = Addr("127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(TVUC_OK, tvuc_set_dst_eid_addr(mgr, peer, &dst, 1));
  std::vector<Call> calls(3);
  for (Call &c : calls) {
    tagTvucMsgAllocParam p{obj, nullptr, 84, TVUC_DATA_CTRL, TVUC_MSG_REQUEST};
    TvucMsg *msg = tvuc_msg_alloc(&p);
    ASSERT_NE(nullptr, msg);
    tvuc_msgparam_set(msg, 1, peer, 0);
    // With ten minutes allowed, only the loss of the peer can end these requests within the wait.
    ASSERT_EQ(TVUC_OK, tvuc_request_send(msg, 600000, OnSent, &c));
    // The request has to have left before the kill; otherwise it could end as a failed send and
    // get no response callback.
    ASSERT_TRUE(c.AwaitSend());
  }
  kill(child, SIGKILL);
  int status = 0;
  // Collects the killed child, so that it does not remain as a zombie.
  waitpid(child, &status, 0);
  for (Call &c : calls) {
    ASSERT_TRUE(c.AwaitResponse());
    std::lock_guard<std::mutex> lock(c.mu);
    EXPECT_EQ(TVUC_ERR_PEER_LOST, c.response_result);
    EXPECT_EQ(1, c.responses);
  }
  tvuc_all_fini(mgr);
}

}  // namespace

namespace {

TEST_F(TvucLink, QuickLinkCloseDropsTheLinkAndTheNextSendOpensAnother) {
  server_.mode = Mode::kSilent;
  Call held;
  ASSERT_EQ(TVUC_OK, Send("held", &held));
  std::vector<TvucMsg *> kept = server_.TakeKept(1);
  // A held request proves that the connection exists, so the close below has something to drop.
  ASSERT_EQ(1u, kept.size()) << "the link is up";
  // The refused type must leave the link alone; the valid call after it uses the same other
  // arguments.
  EXPECT_EQ(TVUC_ERR_PARA, tvuc_qlink_close(20, TVUC_INVALID_DISCONN_TYPE, 3, "test"));
  // 20 is the last part the server's EID was made from, which is what tvuc_get_serviceid_from_eid
  // gives back.
  EXPECT_EQ(TVUC_OK, tvuc_qlink_close(20, TVUC_DESTROY_LINK, 3, "test"));
  ASSERT_TRUE(held.AwaitResponse());
  EXPECT_EQ(TVUC_ERR_PEER_LOST, held.response_result) << "its request ends with the link";

  // Set before the next send, which has to make a new connection and needs an answer.
  server_.mode = Mode::kEcho;
  Call next;
  ASSERT_EQ(TVUC_OK, Send("again", &next));
  ASSERT_TRUE(next.AwaitResponse());
  EXPECT_EQ(0, next.response_result);
  EXPECT_EQ("again", next.answer);
  // TakeKept moved these out of server_.kept, so TearDown no longer frees them. They are not
  // answered, as their request has already ended.
  for (TvucMsg *m : kept) tvuc_msg_free(m);
}

}  // namespace
