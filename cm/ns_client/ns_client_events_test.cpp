// Connection events: handles opened with an event callback, the OM cluster-manager client resource
// against the fake OM side of three fake servers ("ns_global" created and expanded), and the relay
// that tells each such handle connect or disconnect once per change; a close while the relay calls
// back waits for its handle's callback under way and skips one not yet begun.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <set>

#include "client/cm_client_fsm.h"
#include "client/cm_client_handle_msg.h"
#include "client/cm_client_inner_msg.h"
#include "client/cm_client_layer_calls.h"
#include "client/cm_norvane_client.h"
#include "common/cm_protobuf.h"
#include "common/cm_setup.h"
#include "dbg.h"
#include "fake_ns/fake_ns_server.h"
#include "ns_client_test_util.h"

namespace {

using namespace ns_test;
using nrv_test::FakeCmsAnswer;
using nrv_test::FakeCmServer;
using nrv_test::FakeNsServer;
using nrv_test::FakeNsTree;

struct HeardEvent {
  std::mutex mu;
  std::vector<std::pair<ns_hdl_t, s32>> events;
  static void fn(ns_hdl_t h, s32 event, void *ctx) {
    auto *self = static_cast<HeardEvent *>(ctx);
    std::lock_guard<std::mutex> g(self->mu);
    self->events.emplace_back(h, event);
  }
  std::vector<std::pair<ns_hdl_t, s32>> got() {
    std::lock_guard<std::mutex> g(mu);
    return events;
  }
  bool await(size_t n) {
    return AwaitTrue([&] { return got().size() >= n; });
  }
};

void SendCmEvent(s32 type) {
  CM_EVENT_S e = {type, 0, nullptr};
  ns_L_ns_global_handle_event(&e);
}

u32 OmState() {
  BigLock lock;
  FSM_INSTANCE_S *instance = get_ns_client_global()->omcmc_res.instance;
  return instance == nullptr ? 99u : fsmGetState(instance);
}

// The CM client library's start-up as a program would run it (its own bring-up step is not built yet):
// the runtime of the name-service client first, then the client's layer user, handlers and machines.
bool BringUpCmClient() {
  const ns_hdl_t h = OpenHandle("1:127.0.0.1:1");
  if (h == 0 || ns_close(h) != 0) return false;
  if (cm_msg_communicate_init(kClientLs, 392, cm_client_fill_msg_head, nullptr, CM_MSG_USER_TYPE_CMC, 0) != 0) {
    return false;
  }
  if (cm_client_reg_msg_handle() != 0 || cm_regClientInnerMsg() != 0 || cm_init_hb_pb_unpacking_allocator() != 0 ||
      cm_initClientHbFsm() != 0 || cm_initClientRoleFsm() != 0) {
    return false;
  }
  cmc_set_msg_calls(cmc_layer_msg_calls());
  cm_client_set_common_init(1);
  return true;
}

constexpr u32 kExpand = 235;
constexpr u32 kCreate = 233;
constexpr u32 kStateExpand = 1;
constexpr u32 kStateWork = 3;
constexpr u32 kStateInit = 0;

class NsEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)ProcessClock();
    static const bool up = BringUpCmClient();
    ASSERT_TRUE(up);
    static u32 base = 800;
    base += 10;
    for (u32 i = 0; i < 3; ++i) {
      servers_.push_back(std::make_unique<FakeNsServer>(tree_));
      ASSERT_TRUE(servers_.back()->Start(base + i));
      hosts_ += (i > 0 ? "," : "") + std::to_string(base + i) + ":" + servers_.back()->url();
    }
    // The OM side: every server answers alike; "ns_global" exists once created.
    for (auto &s : servers_) {
      s->cms().SetAnswerFn(kExpand, [this](const nrv_test::FakeCmsRequest &) -> std::optional<FakeCmsAnswer> {
        if (expand_silent_) return std::nullopt;
        return FakeCmsAnswer{FakeCmServer::DsAnswer(created_ ? 0 : 1)};
      });
      s->cms().SetAnswerFn(kCreate, [this](const nrv_test::FakeCmsRequest &) -> std::optional<FakeCmsAnswer> {
        created_ = true;
        return FakeCmsAnswer{FakeCmServer::DsAnswer(0)};
      });
    }
  }
  void TearDown() override {
    for (ns_hdl_t h : opened_) EXPECT_EQ(0, close(h));
    EXPECT_TRUE(AwaitTrue([] { return OmState() == kStateInit || OmState() == 99u; }));
    for (auto &s : servers_) s->Stop();
  }
  FakeCmServer &om() { return servers_[0]->cms(); }
  // Closing the last event-carrying handle closes the CM client, whose stop polls on the clock: move
  // the clock until the close is through.
  int close(ns_hdl_t h) {
    std::atomic<bool> done{false};
    int ret = -1;
    std::thread closer([&] {
      ret = ns_close(h);
      done = true;
    });
    while (!done) {
      ProcessClock().advance_us(100000);
      std::this_thread::sleep_for(1ms);
    }
    closer.join();
    return ret;
  }
  size_t om_count(u32 cmd) {
    size_t n = 0;
    for (const auto &r : om().Requests()) n += r.cmd == cmd ? 1 : 0;
    return n;
  }
  ns_hdl_t open_ex(HeardEvent *heard) {
    ns_hdl_t h = 0;
    if (ns_openEx(&h, hosts_.c_str(), kClientLs, "127.0.0.1", HeardEvent::fn, heard) != 0) return 0;
    opened_.push_back(h);
    return h;
  }

  std::shared_ptr<FakeNsTree> tree_ = std::make_shared<FakeNsTree>();
  std::vector<std::unique_ptr<FakeNsServer>> servers_;
  std::string hosts_;
  std::vector<ns_hdl_t> opened_;
  std::atomic<bool> created_{false};
  std::atomic<bool> expand_silent_{false};
};

TEST_F(NsEvents, CreatedThenExpandedThenEachHandleHearsConnectOnce) {
  HeardEvent a, b;
  const ns_hdl_t ha = open_ex(&a);
  ASSERT_NE(0u, ha);
  ASSERT_TRUE(AwaitTrue([] { return OmState() == kStateWork; }));
  EXPECT_TRUE(a.got().empty()) << "nothing is told before the CM client connects";

  SendCmEvent(CM_EVENT_TYPE_CONNECT);
  ASSERT_TRUE(a.await(1));
  ASSERT_TRUE(AwaitTrue([] { return OmState() == kStateWork; }));
  const ns_hdl_t hb = open_ex(&b);
  ASSERT_NE(0u, hb);
  ASSERT_TRUE(b.await(1));
  SendCmEvent(CM_EVENT_TYPE_CONNECT);  // no change for anyone
  SendCmEvent(CM_EVENT_TYPE_DISCONNECT);
  ASSERT_TRUE(a.await(2));
  ASSERT_TRUE(b.await(2));
  ASSERT_TRUE(AwaitTrue([] { return OmState() == kStateWork; })) << "expanded again after the disconnect pass";
  SendCmEvent(CM_EVENT_TYPE_CONNECT);
  ASSERT_TRUE(a.await(3));
  ASSERT_TRUE(b.await(3));
  ASSERT_TRUE(AwaitTrue([] { return OmState() == kStateWork; }));
  using E = std::vector<std::pair<ns_hdl_t, s32>>;
  EXPECT_EQ((E{{ha, NS_EVENT_CONNECT}, {ha, NS_EVENT_DISCONNECT}, {ha, NS_EVENT_CONNECT}}), a.got());
  EXPECT_EQ((E{{hb, NS_EVENT_CONNECT}, {hb, NS_EVENT_DISCONNECT}, {hb, NS_EVENT_CONNECT}}), b.got());
}

TEST_F(NsEvents, DepartInWorkExpandsAgainAndTellsNobody) {
  created_ = true;
  HeardEvent a;
  ASSERT_NE(0u, open_ex(&a));
  ASSERT_TRUE(AwaitTrue([] { return OmState() == kStateWork; }));
  const size_t before = om_count(kExpand);
  ns_omcmc_recv_depart();
  ASSERT_TRUE(AwaitTrue([&] { return om_count(kExpand) > before && OmState() == kStateWork; }));
  EXPECT_TRUE(a.got().empty());
}

TEST_F(NsEvents, CloseWithAnExpansionOutstandingStartsOverOnTheNextOpen) {
  created_ = true;
  expand_silent_ = true;
  HeardEvent a;
  const ns_hdl_t h = open_ex(&a);
  ASSERT_NE(0u, h);
  ASSERT_TRUE(AwaitTrue([&] { return om_count(kExpand) == 1; }));
  EXPECT_EQ(kStateExpand, OmState());
  FSM_INSTANCE_S *machine = get_ns_client_global()->omcmc_res.instance;
  opened_.clear();
  ASSERT_EQ(0, close(h));
  ASSERT_TRUE(AwaitTrue([] { return OmState() == kStateInit; }));
  expand_silent_ = false;
  ASSERT_NE(0u, open_ex(&a));
  ASSERT_TRUE(AwaitTrue([] { return OmState() == kStateWork; }));
  EXPECT_EQ(machine, get_ns_client_global()->omcmc_res.instance) << "the machine is kept";
}

TEST_F(NsEvents, AFailedResourceStartLeavesNoHandle) {
  const s32 handles = tvax_atomic_read(&get_ns_client_global()->ns_instance_num);
  ns_hdl_t h = 0;
  HeardEvent a;
  // Entries of two fields name no cluster: the resource's CM client cannot open.
  EXPECT_EQ(1, ns_openEx(&h, "901:127.0.0.1", kClientLs, "127.0.0.1", HeardEvent::fn, &a));
  EXPECT_EQ(handles, tvax_atomic_read(&get_ns_client_global()->ns_instance_num));
  EXPECT_EQ(0, tvax_atomic_read(&get_ns_client_global()->ns_global_instance_num));
  HeardEvent b;
  ASSERT_NE(0u, open_ex(&b)) << "a later open starts the resource";
  ASSERT_TRUE(AwaitTrue([] { return OmState() == kStateWork; }));
}

// The debug shell's global open: a handle with the debug command's event callback, whose line returns
// with the handle once that handle hears its connect.
TEST_F(NsEvents, DebugGlobalOpenReturnsOnConnect) {
  created_ = true;
  const bool own = initNsDiagnose() == 0;  // else the process's first open registered the command
  std::string out;
  std::atomic<bool> done{false};
  std::thread shell([&] {
    out = dbg::run_line(false, "ns ns_global open " + std::to_string(kClientLs) + " " + hosts_ + " 127.0.0.1");
    done = true;
  });
  EXPECT_TRUE(AwaitTrue([] { return OmState() == kStateWork; }));
  EXPECT_FALSE(done.load()) << "nothing connected yet";
  SendCmEvent(CM_EVENT_TYPE_CONNECT);
  const bool returned = AwaitTrue([&] { return done.load(); });
  if (!returned) SendCmEvent(CM_EVENT_TYPE_CONNECT);  // a hang shows as this failure, not a stuck case
  shell.join();
  EXPECT_TRUE(returned);
  ASSERT_EQ(0u, out.find("ns_hdl: ")) << out;
  const ns_hdl_t h = static_cast<ns_hdl_t>(std::stoul(out.substr(8)));
  opened_.push_back(h);
  EXPECT_EQ("ns_hdl: " + std::to_string(h) + " \n", out);
  EXPECT_EQ(1, tvax_atomic_read(&get_ns_client_global()->ns_global_instance_num));
  if (own) finitNsDiagnose();
}

// The event callbacks of a relay pass: the first one called is held until released; every call and
// every finish of the client's seam, by handle, kept apart from the contexts, which go with their close.
struct EventHold {
  std::mutex mu;
  std::condition_variable cv;
  ns_hdl_t held = 0;
  bool released = false;
  std::map<ns_hdl_t, int> calls;
  std::map<ns_hdl_t, int> finishes;  // called or skipped
  std::set<ns_hdl_t> close_waits;

  template <typename F>
  auto read(F f) {
    std::lock_guard<std::mutex> g(mu);
    return f();
  }
  void release() {
    std::lock_guard<std::mutex> g(mu);
    released = true;
    cv.notify_all();
  }
};
std::atomic<EventHold *> g_hold{nullptr};

struct EventCtx {
  int heard = 0;
};

void HeldEvent(ns_hdl_t h, s32, void *ctx) {
  EventHold *hold = g_hold.load();
  if (hold == nullptr) return;
  {
    std::unique_lock<std::mutex> g(hold->mu);
    hold->calls[h]++;
    if (hold->held == 0) {
      hold->held = h;
      (void)hold->cv.wait_for(g, kLimit, [hold] { return hold->released; });
    }
  }
  static_cast<EventCtx *>(ctx)->heard++;  // its owner frees it once the handle's ns_close has returned
}

void EventSeam(ns_hdl_t h, ns_callback_seam_e at) {
  EventHold *hold = g_hold.load();
  if (hold == nullptr) return;
  std::lock_guard<std::mutex> g(hold->mu);
  if (at == NS_SEAM_CLOSE_WAITS) hold->close_waits.insert(h);
  if (at == NS_SEAM_CALLBACK_DONE) hold->finishes[h]++;
}

// Three event-carrying handles hear one connect: while the first callback called is held, one of the
// two collected behind it is closed, then the held one's close waits on another thread until the
// callback returns; the closed one's callback is skipped, the third's runs. A caller frees a context
// once its handle's close has returned (a callback touching it after that is a use after free).
TEST_F(NsEvents, ACloseWaitsForItsEventCallbackUnderWayAndSkipsOneNotBegun) {
  created_ = true;
  EventHold hold;
  g_hold = &hold;
  cm_ns_set_callback_seam(EventSeam);
  struct Unhook {
    EventHold &hold;
    ~Unhook() {
      hold.release();
      cm_ns_set_callback_seam(nullptr);
      g_hold = nullptr;
    }
  } unhook{hold};
  std::map<ns_hdl_t, std::unique_ptr<EventCtx>> ctx;
  for (int i = 0; i < 3; ++i) {
    auto c = std::make_unique<EventCtx>();
    ns_hdl_t h = 0;
    ASSERT_EQ(0, ns_openEx(&h, hosts_.c_str(), kClientLs, "127.0.0.1", HeldEvent, c.get()));
    opened_.push_back(h);
    ctx[h] = std::move(c);
  }
  ASSERT_TRUE(AwaitTrue([] { return OmState() == kStateWork; }));
  SendCmEvent(CM_EVENT_TYPE_CONNECT);
  ASSERT_TRUE(AwaitTrue([&] { return hold.read([&] { return hold.held != 0; }); }));
  const ns_hdl_t held = hold.read([&] { return hold.held; });
  std::vector<ns_hdl_t> behind;
  for (ns_hdl_t h : opened_) {
    if (h != held) behind.push_back(h);
  }
  const ns_hdl_t skipped = behind[0];
  const ns_hdl_t runs = behind[1];
  auto forget = [&](ns_hdl_t h) {
    opened_.erase(std::find(opened_.begin(), opened_.end(), h));
    ctx.erase(h);
  };

  EXPECT_EQ(0, ns_close(skipped));
  forget(skipped);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    EXPECT_EQ(0, ns_close(held));
    closed = true;
  });
  EXPECT_TRUE(AwaitTrue([&] { return closed || hold.read([&] { return hold.close_waits.count(held) != 0; }); }));
  EXPECT_FALSE(closed.load()) << "ns_close returned while its handle's event callback ran";
  if (closed) ctx.erase(held);  // as its caller may
  hold.release();
  closer.join();
  forget(held);

  EXPECT_TRUE(AwaitTrue([&] {
    return hold.read([&] { return hold.calls[runs] == 1 && hold.finishes[runs] == 1 && hold.finishes[skipped] == 1; });
  }));
  const std::map<ns_hdl_t, int> calls = hold.read([&] { return hold.calls; });
  EXPECT_EQ((std::map<ns_hdl_t, int>{{held, 1}, {runs, 1}}), calls)
      << "the closed handle's callback ran once its close had returned";
  EXPECT_EQ(1, ctx[runs]->heard);
  EXPECT_EQ(0, close(runs));  // the last event-carrying handle: the resource goes with it
  forget(runs);
}

TEST_F(NsEvents, OpenWithoutCallbackStartsNothing) {
  ns_hdl_t h = 0;
  const std::string addr128(128, '1');
  EXPECT_EQ(1, ns_openEx(&h, hosts_.c_str(), kClientLs, addr128.c_str(), HeardEvent::fn, nullptr));
  ASSERT_EQ(0, ns_openEx(&h, hosts_.c_str(), kClientLs, nullptr, nullptr, nullptr));
  opened_.push_back(h);
  EXPECT_EQ(0, tvax_atomic_read(&get_ns_client_global()->ns_global_instance_num));
  EXPECT_EQ(0u, om_count(kExpand));
}

}  // namespace
