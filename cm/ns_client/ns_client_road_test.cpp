// Requests against three fake name-service servers over real loop-back messaging: the real engine,
// adapter and timers, time on the fake clock. Which server answers how decides the result and where
// the master index goes; late, duplicate and cancelled answers find no request.
#include <atomic>
#include <memory>

#include "common/cm_test_util.h"
#include "fake_ns/fake_ns_server.h"
#include "ns_client_test_util.h"
#include "tvax_fake_clock.h"

namespace {

using namespace ns_test;
using nrv_test::FakeNsMode;
using nrv_test::FakeNsReply;
using nrv_test::FakeNsServer;
using nrv_test::FakeNsTree;

constexpr FakeNsReply kSlave{FakeNsMode::kCode, -109};
// Has two readings: with node requests it counts like a slave, with existence checks and namespace
// creation it is the master's answer.
constexpr FakeNsReply kUnstable{FakeNsMode::kCode, -118};
// Counts as the master's answer although the caller is told 5, as if there were no master.
constexpr FakeNsReply kLoading{FakeNsMode::kCode, -117};
constexpr FakeNsReply kNever{FakeNsMode::kNever, 0};
// Held back until ReleaseLate sends it, which lets a test choose the moment of arrival.
constexpr FakeNsReply kLate{FakeNsMode::kLate, 0};
constexpr FakeNsReply kTwice{FakeNsMode::kTwice, 0};
constexpr FakeNsReply kGarbage{FakeNsMode::kGarbage, 0};

// The adapter's send as the fan-out makes it: the LS id of each send in order, and a result that
// replaces the next sends' (the adapter is then not called).
struct SendLog {
  // Everything is static because the hook is a plain function pointer and has no object to carry
  // state.
  static inline std::mutex mu;
  static inline std::vector<u32> dst;
  static inline std::vector<s32> refuse;
  static s32 send(msg_adapter_send_req_s *req, bool is_sync, uint64_t *id, msg_adapter_handle_rsp_fn h,
                  const void *obj, bool retry, bool fwd) {
    {
      std::lock_guard<std::mutex> g(mu);
      // Logged before the refusal is looked at, so refused sends appear in sent() too.
      dst.push_back(req->dst_ls_id);
      if (!refuse.empty()) {
        const s32 r = refuse.front();
        // Each planned refusal is used up by one send: {-1, -1, -1} refuses the next three.
        refuse.erase(refuse.begin());
        return r;
      }
    }
    return msg_adapter_send_req(req, is_sync, id, h, obj, retry, fwd);
  }
  static std::vector<u32> sent() {
    std::lock_guard<std::mutex> g(mu);
    return dst;
  }
};

// Three servers share one tree, so whichever plays the master sees the same nodes. The
// process-wide indexes, the send log and the hook are set afresh for each test.
class NsRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so that each test gets its own LS ids: 610 to 612 for the first, 620 to 622 for the
    // next. An answer left over from one test cannot match a server of another.
    static u32 base = 600;
    base += 10;
    std::string hosts;
    for (u32 i = 0; i < 3; ++i) {
      servers_.push_back(std::make_unique<FakeNsServer>(tree_));
      ASSERT_TRUE(servers_.back()->Start(base + i));
      // Builds a list of the form "id:url,id:url,id:url"; the order in it is the index order used
      // by the master index.
      hosts += (i > 0 ? "," : "") + std::to_string(base + i) + ":" + servers_.back()->url();
    }
    h_ = OpenHandle(hosts);
    ASSERT_NE(0u, h_);
    {
      BigLock lock;
      // The indexes belong to the process, so they still hold what the previous test left.
      cm_ns_set_master_index(0);
      cm_ns_set_candidate_index(0);
    }
    {
      std::lock_guard<std::mutex> g(SendLog::mu);
      SendLog::dst.clear();
      SendLog::refuse.clear();
    }
    cm_ns_set_adapter_send_fn(SendLog::send);
  }
  void TearDown() override {
    // A test that closes the handle itself sets h_ to 0, which keeps it from being closed twice.
    if (h_ != 0) {
      EXPECT_EQ(0, ns_close(h_));
    }
    // Taken out after the close, so sends made up to then still go through the log.
    cm_ns_set_adapter_send_fn(nullptr);
    for (auto &s : servers_) s->Stop();
  }
  u32 ls(size_t i) { return servers_[i]->ls_id(); }
  u32 master() {
    BigLock lock;
    return cm_ns_get_master_index();
  }
  void set_master(u32 index) {
    BigLock lock;
    cm_ns_set_master_index(index);
  }
  // Moves the clock past a time-out once the timer thread is parked on it.
  void pass_us(u64 us) {
    // If the clock moved before the timer thread slept on it, the time-out could be missed. A
    // failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_TRUE(clock_.wait_sleepers(1));
    clock_.advance_us(us);
  }
  // Answers go to the servers in index order, at most three of them; {} means the normal answer.
  void replies(std::initializer_list<FakeNsReply> r) {
    size_t i = 0;
    for (const FakeNsReply &x : r) servers_[i++]->ReplyAll(x);
  }

  // One clock for the whole process: time moved forward in one test stays so for the next.
  tvax_test::FakeClock &clock_ = ProcessClock();
  std::shared_ptr<FakeNsTree> tree_ = std::make_shared<FakeNsTree>();
  std::vector<std::unique_ptr<FakeNsServer>> servers_;
  ns_hdl_t h_ = 0;
};

// Starting from index 2 of three servers the order wraps round: 2, 0, 1.
TEST_F(NsRoad, ServersTriedFromTheMasterIndex) {
  tree_->Put("/k", "v");
  set_master(2);
  Heard heard;
  ASSERT_EQ(0, ns_getAsyn(h_, "/k", HearGet, &heard));
  ASSERT_TRUE(heard.await(1));
  EXPECT_EQ((std::vector<u32>{ls(2), ls(0), ls(1)}), SendLog::sent());
  EXPECT_EQ(0, heard.got()[0]);
  EXPECT_EQ("/k=v", heard.said()[0]);
}

// Answers that arrive at once: which one decides, the result and the master index after it.
TEST_F(NsRoad, WhoseAnswerDecides) {
  struct Case {
    const char *name;
    std::vector<FakeNsReply> replies;
    u32 master_before;
    s32 want;
    u32 master_after;
  } cases[] = {
      {"-117 is a master's answer", {kSlave, kLoading, kSlave}, 0, 5, 1},
      {"only slaves give 5 and the candidate", {kSlave, kSlave, kUnstable}, 1, 5, 0},
      {"the master's code", {kSlave, kSlave, {FakeNsMode::kCode, 204}}, 0, 3, 2},
  };
  // The cases share servers and handle, so each sets all three replies and the master index first.
  // In the last one server 2 answers 204: the caller gets 3 and the index moves from 0 to 2.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < 3; ++i) servers_[i]->ReplyAll(c.replies[i]);
    set_master(c.master_before);
    Heard heard;
    ASSERT_EQ(0, ns_getAsyn(h_, "/k", HearGet, &heard));
    ASSERT_TRUE(heard.await(1));
    EXPECT_EQ(c.want, heard.got()[0]);
    EXPECT_EQ("", heard.said()[0]) << "a node only with 0";
    EXPECT_EQ(c.master_after, master());
  }
}

// One slave's answer is not enough to say that there is no master while the others stay silent, so
// the result is 4 and not 5.
TEST_F(NsRoad, ASlaveThenSilenceTimesOut) {
  replies({kSlave, kNever, kNever});
  Heard heard;
  ASSERT_EQ(0, ns_getAsyn(h_, "/k", HearGet, &heard));
  // With the master index at 0, server 2 is asked last; once it has the request, all three do.
  ASSERT_TRUE(servers_[2]->cms().WaitForRequests(1));
  ASSERT_TRUE(AwaitTrue([&] { return AdapterOutstanding(ls(0)) == 0; })) << "the slave's answer handled first";
  // 6.1 s, a little more than the request is given.
  pass_us(6100000);
  ASSERT_TRUE(heard.await(1));
  EXPECT_EQ(4, heard.got()[0]);
}

TEST_F(NsRoad, ASlaveAfterAFailureGivesNoMaster) {
  // Server 0's answer cannot be decoded, server 2 is a slave, and server 1's slave answer is held
  // back to come last.
  replies({kGarbage, {FakeNsMode::kLateCode, -109}, kSlave});
  Heard heard;
  ASSERT_EQ(0, ns_getAsyn(h_, "/k", HearGet, &heard));
  ASSERT_TRUE(servers_[1]->cms().WaitForRequests(1));
  // Both other answers handled before the held one goes out.
  ASSERT_TRUE(AwaitTrue([&] { return AdapterOutstanding(ls(0)) + AdapterOutstanding(ls(2)) == 0; }));
  // One answer is still outstanding, so nothing may be decided yet.
  EXPECT_EQ(0u, heard.count());
  EXPECT_EQ(1u, servers_[1]->ReleaseLate());
  ASSERT_TRUE(heard.await(1));
  EXPECT_EQ(5, heard.got()[0]);
}

// Server 1 is the master here while the other two hold their answers. The request must end with
// the master's answer, and the held ones must change nothing when they come later.
TEST_F(NsRoad, AMasterAnswerCancelsTheOthers) {
  tree_->Put("/k", "v");
  replies({kLate, {}, kLate});
  Heard heard;
  ASSERT_EQ(0, ns_getAsyn(h_, "/k", HearGet, &heard));
  ASSERT_TRUE(heard.await(1));
  EXPECT_EQ(0, heard.got()[0]);
  EXPECT_EQ(1u, master());
  EXPECT_EQ(0u, AdapterOutstanding(ls(0)) + AdapterOutstanding(ls(2))) << "the other sends were cancelled";
  // An answer can be held just for a request that has arrived, so this wait makes the two counts
  // of 1 below certain.
  ASSERT_TRUE(servers_[0]->cms().WaitForRequests(1));
  ASSERT_TRUE(servers_[2]->cms().WaitForRequests(1));
  EXPECT_EQ(1u, servers_[0]->ReleaseLate());
  EXPECT_EQ(1u, servers_[2]->ReleaseLate());
  // A twice-answered request after them shows the late answers were read (and dropped) first.
  servers_[0]->ReplyAll(kTwice);
  servers_[1]->ReplyAll(kNever);
  servers_[2]->ReplyAll(kNever);
  set_master(0);
  Heard again;
  ASSERT_EQ(0, ns_getAsyn(h_, "/k", HearGet, &again));
  ASSERT_TRUE(again.await(1));
  // Server 0 has then sent three answers: the one released late and the two for the second
  // request.
  ASSERT_TRUE(servers_[0]->cms().WaitForAnswersSent(3));
  EXPECT_EQ(1u, heard.count());
  EXPECT_EQ(1u, again.count());
  // Nothing further may come from the clock: the cancelled sends left no adapter record behind.
  pass_us(6100000);
  Heard last;
  replies({{}, {}, {}});
  ASSERT_EQ(0, ns_getAsyn(h_, "/k", HearGet, &last));
  ASSERT_TRUE(last.await(1));
  EXPECT_EQ(1u, heard.count());
  EXPECT_EQ(1u, again.count());
}

TEST_F(NsRoad, AnAllocationFailureAtTheFirstServerEndsAfterTheFallbackTimer) {
  set_master(1);
  {
    std::lock_guard<std::mutex> g(SendLog::mu);
    // The code of a failed allocation. It stops the fan-out at the first server, unlike the -1 of
    // the next test, after which the others are still tried.
    SendLog::refuse = {-101};
  }
  Heard heard;
  ASSERT_EQ(0, ns_getAsyn(h_, "/k", HearGet, &heard));
  EXPECT_EQ((std::vector<u32>{ls(1)}), SendLog::sent()) << "no other server is tried";
  EXPECT_EQ(0u, heard.count());
  // 2.1 s, enough for the fallback timer and well short of the 6.1 s used for a silent server.
  pass_us(2100000);
  ASSERT_TRUE(heard.await(1));
  EXPECT_EQ(4, heard.got()[0]);
  EXPECT_EQ(2u, master()) << "the candidate after the first server tried";
}

// With no request on its way nothing could answer, so the call itself returns 1 and the callback
// stays silent.
TEST_F(NsRoad, EverySendRefusedRefusesTheRequest) {
  {
    std::lock_guard<std::mutex> g(SendLog::mu);
    SendLog::refuse = {-1, -1, -1};
  }
  Heard heard;
  EXPECT_EQ(1, ns_getAsyn(h_, "/k", HearGet, &heard));
  EXPECT_EQ(3u, SendLog::sent().size());
  EXPECT_EQ(0u, heard.count());
}

TEST_F(NsRoad, ChildrenInSlotsOfTheirNames) {
  tree_->Put("/d", "");
  tree_->Put("/d/a", "1");
  tree_->Put("/d/b", "2");
  // A grandchild of "/d": the expected list holds just a and b.
  tree_->Put("/d/b/deeper", "3");
  Heard heard;
  ASSERT_EQ(0, ns_getChildrenAsyn(h_, "/d", HearChildren, &heard));
  ASSERT_TRUE(heard.await(1));
  EXPECT_EQ(0, heard.got()[0]);
  EXPECT_EQ("2/256:a:b", heard.said()[0]);
  replies({kSlave, kSlave, kSlave});
  Heard slaves;
  ASSERT_EQ(0, ns_getChildrenAsyn(h_, "/d", HearChildren, &slaves));
  ASSERT_TRUE(slaves.await(1));
  EXPECT_EQ(5, slaves.got()[0]);
  EXPECT_EQ("", slaves.said()[0]);
}

// The handle has the namespace "/ns/sp", yet "/x" is found at the top of the tree, so the paths
// were sent as given.
TEST_F(NsRoad, ExistenceCheckPathsAreNotNamespaced) {
  tree_->Put("/x", "");
  ASSERT_EQ(0, ns_inst_set_namespace(h_, "sp"));
  ns_info_s entries[] = {{"/x", 0}, {"/y", 0}};
  ns_multi_info_s ask = {3, 2, entries};
  Heard heard;
  ASSERT_EQ(0, ns_checkExistAsyn(h_, &ask, HearCheck, &heard));
  ASSERT_TRUE(heard.await(1));
  EXPECT_EQ(0, heard.got()[0]);
  EXPECT_EQ("/x=1,/y=0", heard.said()[0]);
  replies({kSlave, kSlave, kSlave});
  Heard slaves;
  ASSERT_EQ(0, ns_checkExistAsyn(h_, &ask, HearCheck, &slaves));
  ASSERT_TRUE(slaves.await(1));
  EXPECT_EQ(4, slaves.got()[0]) << "the existence check counts slaves as no answer";
  EXPECT_EQ("", slaves.said()[0]);
  replies({kUnstable, kSlave, kSlave});
  Heard unstable;
  ASSERT_EQ(0, ns_checkExistAsyn(h_, &ask, HearCheck, &unstable));
  ASSERT_TRUE(unstable.await(1));
  EXPECT_EQ(5, unstable.got()[0]) << "-118 is the master's answer here";
}

TEST_F(NsRoad, NamespacesCreatedOnceAndKeysRelativeToThem) {
  // Summed over all servers, because one request goes to each of them.
  auto sent = [&] { return servers_[0]->Count(261) + servers_[1]->Count(261) + servers_[2]->Count(261); };
  replies({{}, kSlave, kSlave});  // one master: the tree changes once per request
  EXPECT_EQ(0, ns_create_namespace(h_, "alpha"));
  EXPECT_EQ(1u, tree_->Namespaces().count("/ns/alpha"));
  EXPECT_EQ(2, ns_inst_check_namespace(h_));
  // The handle is free again as soon as the master has answered, perhaps before the slaves got
  // their copy; without this wait a late arrival would spoil the count taken next.
  for (auto &s : servers_) ASSERT_TRUE(s->cms().WaitForRequests(1));
  const size_t before = sent();
  EXPECT_EQ(2, ns_create_namespace(h_, "beta")) << "the handle has one already";
  Heard never;
  EXPECT_EQ(2, ns_create_namespace_async(h_, "beta", HearResult, &never));
  EXPECT_EQ(before, sent()) << "nothing sent";
  // Stored under its full path but asked for and reported as "node": the namespace is added on the
  // way out and taken off on the way back.
  tree_->Put("/ns/alpha/node", "v");
  Heard heard;
  ASSERT_EQ(0, ns_getAsyn(h_, "node", HearGet, &heard));
  ASSERT_TRUE(heard.await(1));
  EXPECT_EQ("node=v", heard.said()[0]);

  // Forgets the namespace in the handle alone. The servers still have "alpha", so creating it
  // again gives 2 and gives the handle its namespace back.
  ASSERT_EQ(0, ns_inst_clean_namespace(h_));
  EXPECT_EQ(2, ns_create_namespace(h_, "alpha")) << "the servers had it: recorded all the same";
  EXPECT_EQ(2, ns_inst_check_namespace(h_));
  struct Case {
    const char *name;
    FakeNsReply first;
  } refused[] = {{"only slaves", kSlave}, {"-118 is the master's, mapped", kUnstable}};
  // A creation that ends in 4 must leave the handle without namespace, which the check for 0 after
  // it shows.
  for (const Case &c : refused) {
    ASSERT_EQ(0, ns_inst_clean_namespace(h_));
    replies({c.first, kSlave, kSlave});
    EXPECT_EQ(4, ns_create_namespace(h_, "eps")) << c.name;
    EXPECT_EQ(0, ns_inst_check_namespace(h_)) << c.name;
  }
  EXPECT_EQ(0u, never.count());
}

// One request of each of four kinds, all unanswered, so each server has received four when the
// handle closes. None of them may call back, neither at the close nor when the time-out passes.
TEST_F(NsRoad, CloseWithPendingRequestsCallsNothingBack) {
  replies({kNever, kNever, kNever});
  Heard heard;
  ns_info_s entries[] = {{"/x", 0}};
  ns_multi_info_s ask = {1, 1, entries};
  ASSERT_EQ(0, ns_getAsyn(h_, "/a", HearGet, &heard));
  ASSERT_EQ(0, ns_getChildrenAsyn(h_, "/a", HearChildren, &heard));
  ASSERT_EQ(0, ns_checkExistAsyn(h_, &ask, HearCheck, &heard));
  ASSERT_EQ(0, ns_create_namespace_async(h_, "pending", HearResult, &heard));
  for (auto &s : servers_) ASSERT_TRUE(s->cms().WaitForRequests(4));
  ASSERT_EQ(0, ns_close(h_));
  h_ = 0;
  pass_us(6100000);
  // A request on another handle after the time-out shows the clock's pass is over.
  replies({{}, {}, {}});
  // The first handle is gone, so a new one with a single server carries the closing request.
  const ns_hdl_t other = OpenHandle(std::to_string(ls(0)) + ":" + servers_[0]->url());
  ASSERT_NE(0u, other);
  Heard after;
  ASSERT_EQ(0, ns_getAsyn(other, "/a", HearGet, &after));
  ASSERT_TRUE(after.await(1));
  EXPECT_EQ(0u, heard.count());
  EXPECT_EQ(0, ns_close(other));
}

}  // namespace

namespace {

using namespace ns_test;

// The same servers with server 0 as the one master. All three work on one tree, so with three
// masters a create would be carried out by the first and answered "exists" by the next.
class NsNodes : public NsRoad {
 protected:
  void SetUp() override {
    NsRoad::SetUp();
    replies({{}, kSlave, kSlave});  // one master: each request changes the tree once
  }
};

TEST_F(NsNodes, EachRequestKindsCodes) {
  const std::string v = "value";
  ns_stat_t stat = {};
  EXPECT_EQ(0, ns_create(h_, "/n", 0, v.data(), static_cast<int>(v.size())));
  EXPECT_EQ("value", tree_->Nodes().at("/n").value);
  EXPECT_EQ(2, ns_create(h_, "/n", 0, v.data(), static_cast<int>(v.size()))) << "exists";
  EXPECT_EQ(0, ns_set(h_, "/n", "v2", 2, 0, &stat));
  EXPECT_EQ(1, stat.version);
  EXPECT_NE(0, stat.modify_idx);
  // Filled with sevens to show that a set which the server refuses clears the stat; a set refused
  // at the call leaves it alone.
  stat = {7, 7, 7};
  EXPECT_EQ(1, ns_set(h_, "/n", "v3", 2, 0, &stat)) << "the version moved on";
  EXPECT_EQ(0, stat.version) << "a stat only from a master's 0";
  // The low 32 bits are 1, which is the node's current version, so the set goes through and makes
  // it 2; the delete below relies on that.
  EXPECT_EQ(0, ns_set(h_, "/n", "v3", 2, (1L << 32) + 1, &stat)) << "the low 32 bits travel";
  EXPECT_EQ(3, ns_set(h_, "/missing", "x", 1, 0, &stat));
  EXPECT_EQ(1, ns_delete(h_, "/n", 0)) << "wrong version";
  EXPECT_EQ(0, ns_delete(h_, "/n", 2));
  EXPECT_EQ(0u, tree_->Nodes().count("/n"));
  EXPECT_EQ(3, ns_delete(h_, "/n", -1));
  // The asynchronous forms call back once each.
  Heard heard;
  ASSERT_EQ(0, ns_createAsyn(h_, "/m", 5, v.data(), 1, HearResult, &heard));
  ASSERT_TRUE(heard.await(1));
  ASSERT_EQ(0, ns_setAsyn(h_, "/m", "zz", 2, -1, HearStat, &heard));
  ASSERT_TRUE(heard.await(2));
  ASSERT_EQ(0, ns_deleteAsyn(h_, "/m", -1, HearResult, &heard));
  ASSERT_TRUE(heard.await(3));
  EXPECT_EQ((std::vector<s32>{0, 0, 0}), heard.got());
  EXPECT_EQ("", heard.said()[0]);
  EXPECT_NE("", heard.said()[1]);
}

TEST_F(NsNodes, ValueLimitsAndArguments) {
  // No server answers, so an accepted request stays pending and the cases check nothing but the
  // return value of the call.
  replies({kNever, kNever, kNever});
  // One byte over the limit, so the same buffer serves each length up to 524289.
  const std::string big(NS_MAX_VALUE_SIZE + 1, 'x');
  Heard heard;
  struct Case {
    const char *name;
    std::function<int()> call;
    int want;
  } cases[] = {
      {"length 0", [&] { return ns_createAsyn(h_, "/a", 0, big.data(), 0, HearResult, &heard); }, 1},
      {"length 1", [&] { return ns_createAsyn(h_, "/a", 0, big.data(), 1, HearResult, &heard); }, 0},
      {"length 524288, more than one send message holds",
       [&] { return ns_createAsyn(h_, "/a", 0, big.data(), NS_MAX_VALUE_SIZE, HearResult, &heard); }, 1},
      {"length 524289",
       [&] { return ns_createAsyn(h_, "/a", 0, big.data(), NS_MAX_VALUE_SIZE + 1, HearResult, &heard); }, 1},
      {"create without path", [&] { return ns_createAsyn(h_, nullptr, 0, "x", 1, HearResult, &heard); }, 1},
      {"create without value", [&] { return ns_createAsyn(h_, "/a", 0, nullptr, 1, HearResult, &heard); }, 1},
      {"create without callback", [&] { return ns_createAsyn(h_, "/a", 0, "x", 1, nullptr, &heard); }, 1},
      {"set of 524289", [&] { return ns_setAsyn(h_, "/a", big.data(), NS_MAX_VALUE_SIZE + 1, 0, HearStat, &heard); }, 1},
      {"set without callback", [&] { return ns_setAsyn(h_, "/a", "x", 1, 0, nullptr, &heard); }, 1},
      {"delete without path", [&] { return ns_deleteAsyn(h_, nullptr, 0, HearResult, &heard); }, 1},
      {"delete without callback", [&] { return ns_deleteAsyn(h_, "/a", 0, nullptr, &heard); }, 1},
      {"create on a closed handle", [&] { return ns_createAsyn(h_ + 1000, "/a", 0, "x", 1, HearResult, &heard); }, 1},
      {"sync create refused", [&] { return ns_create(h_ + 1000, "/a", 0, "x", 1); }, 1},
      {"sync delete refused", [&] { return ns_delete(h_, nullptr, 0); }, 1},
  };
  // Handles such as h_ + 1000 were not opened, so they stand for a closed one.
  for (const Case &c : cases) EXPECT_EQ(c.want, c.call()) << c.name;
  // Distinct values show that a set refused at the call does not write to the caller's stat.
  ns_stat_t untouched = {1, 2, 3};
  EXPECT_EQ(1, ns_set(h_ + 1000, "/a", "x", 1, 0, &untouched));
  EXPECT_EQ(3, untouched.version);
  ASSERT_EQ(0, ns_close(h_));
  h_ = 0;
  // An accepted request whose every send failed has finished with its one callback; the others ended
  // silently with the handle.
  EXPECT_LE(heard.count(), 2u);
  for (s32 r : heard.got()) EXPECT_EQ(4, r);
}

// A request travels in one message of the endpoint's largest send size class (4,096 bytes): a value that
// fits is created and set; one that cannot is refused at the call, nothing sent and no callback.
TEST_F(NsNodes, AValueLargerThanOneSendMessageIsRefusedAtTheCall) {
  const std::string fits(3072, 'f');
  // As long as the whole message, so nothing is left for the path and the other fields.
  const std::string past(4096, 'p');
  cm_test::CmLog log;
  ASSERT_EQ(0, ns_create(h_, "/big", 0, fits.data(), static_cast<int>(fits.size())));
  EXPECT_EQ(fits, tree_->Nodes().at("/big").value);
  ns_stat_t stat = {};
  ASSERT_EQ(0, ns_set(h_, "/big", fits.data(), static_cast<int>(fits.size()), 0, &stat));
  EXPECT_EQ(1, stat.version);
  Heard heard;
  EXPECT_EQ(1, ns_createAsyn(h_, "/past", 0, past.data(), static_cast<int>(past.size()), HearResult, &heard));
  EXPECT_EQ(1, ns_setAsyn(h_, "/big", past.data(), static_cast<int>(past.size()), 1, HearStat, &heard));
  EXPECT_EQ(1, ns_create(h_, "/past", 0, past.data(), static_cast<int>(past.size())));
  stat = {7, 7, 7};
  EXPECT_EQ(1, ns_set(h_, "/big", past.data(), static_cast<int>(past.size()), 1, &stat));
  EXPECT_EQ(7, stat.version) << "untouched";
  // One line for each of the four refused calls, in both the asynchronous and the blocking forms.
  EXPECT_EQ(4u, log.count("bad input, value_len=4096 is larger than ns max value size="));
  EXPECT_EQ(0u, tree_->Nodes().count("/past"));
  EXPECT_EQ(fits, tree_->Nodes().at("/big").value);
  // A closing handle finishes whatever it still holds: the refused requests were never taken.
  ASSERT_EQ(0, ns_close(h_));
  h_ = 0;
  EXPECT_EQ(0u, heard.count());
}

// The same kinds of request twice: answered by slaves alone they give 5, left unanswered they give
// 4.
TEST_F(NsNodes, OnlySlavesOrSilence) {
  replies({kSlave, kSlave, kUnstable});
  EXPECT_EQ(5, ns_create(h_, "/s", 0, "x", 1));
  EXPECT_EQ(5, ns_delete(h_, "/s", -1));
  ns_stat_t stat = {};
  EXPECT_EQ(5, ns_set(h_, "/s", "x", 1, 0, &stat));
  replies({kNever, kNever, kNever});
  Heard heard;
  ASSERT_EQ(0, ns_createAsyn(h_, "/s", 0, "x", 1, HearResult, &heard));
  ASSERT_EQ(0, ns_deleteAsyn(h_, "/s", 0, HearResult, &heard));
  // Three blocking requests from the first part and two from the second make five for each server.
  for (auto &s : servers_) ASSERT_TRUE(s->cms().WaitForRequests(5));
  pass_us(6100000);
  ASSERT_TRUE(heard.await(2));
  EXPECT_EQ((std::vector<s32>{4, 4}), heard.got());
}

// Two threads block in create and delete while two asynchronous requests are pending. The close
// must wake the threads with 4 and leave the callbacks of the other two uncalled.
TEST_F(NsNodes, CloseWakesSynchronousWaitersAndCallsNoCallback) {
  replies({kLate, kNever, kNever});
  std::atomic<int> created{-1};
  std::atomic<int> deleted{-1};
  std::thread create([&] { created = ns_create(h_, "/w", 0, "x", 1); });
  std::thread del([&] { deleted = ns_delete(h_, "/w", 0); });
  Heard heard;
  // Both threads are surely waiting for an answer before the asynchronous requests follow.
  ASSERT_TRUE(servers_[0]->cms().WaitForRequests(2));
  ASSERT_EQ(0, ns_setAsyn(h_, "/w", "y", 1, 0, HearStat, &heard));
  ASSERT_EQ(0, ns_createAsyn(h_, "/w2", 0, "y", 1, HearResult, &heard));
  ASSERT_TRUE(servers_[0]->cms().WaitForRequests(4));
  ASSERT_EQ(0, ns_close(h_));
  h_ = 0;
  create.join();
  del.join();
  EXPECT_EQ(4, created.load());
  EXPECT_EQ(4, deleted.load());
  // The answers held back arrive after the close and find nothing.
  EXPECT_EQ(4u, servers_[0]->ReleaseLate());
  ASSERT_TRUE(AwaitTrue([&] { return AdapterOutstanding(ls(0)) == 0; }));
  pass_us(6100000);
  const ns_hdl_t other = OpenHandle(std::to_string(ls(1)) + ":" + servers_[1]->url());
  // Server 1 was silent up to now and must answer normally for the last request.
  servers_[1]->ClearReplies();
  Heard after;
  ASSERT_EQ(0, ns_getAsyn(other, "/w", HearGet, &after));
  ASSERT_TRUE(after.await(1));
  EXPECT_EQ(0u, heard.count());
  EXPECT_EQ(0, ns_close(other));
}

// Requests from several threads while handles close and answers land around the time-outs: every
// callback comes once or never, and the sanitizers see no leak and no use after free.
TEST_F(NsNodes, RequestsRaceClosesAndTimeOuts) {
  // One server answers twice, one holds its slave answers back and one is silent, so duplicates,
  // late answers and time-outs all meet the closes.
  replies({kTwice, {FakeNsMode::kLateCode, -109}, kNever});
  constexpr int kThreads = 4;
  constexpr int kRounds = 12;
  std::mutex mu;
  std::map<int, int> calls;  // request number -> callbacks heard
  // Carries pointers to the mutex and the map because the callback captures nothing, which lets it
  // convert to a plain function pointer.
  struct Tag {
    std::mutex *mu;
    std::map<int, int> *calls;
    int id;
  };
  // Owns the tags until the test ends, long after the last close, so even a callback that came too
  // late would write to live memory and be counted.
  std::vector<std::unique_ptr<Tag>> tags;
  std::mutex tags_mu;
  auto hear = [](s32, void *p) {
    auto *t = static_cast<Tag *>(p);
    std::lock_guard<std::mutex> g(*t->mu);
    (*t->calls)[t->id] += 1;
  };
  std::atomic<int> next{0};
  const std::string hosts = std::to_string(ls(0)) + ":" + servers_[0]->url() + "," + std::to_string(ls(1)) + ":" +
                            servers_[1]->url() + "," + std::to_string(ls(2)) + ":" + servers_[2]->url();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const ns_hdl_t h = OpenHandle(hosts);
        if (h == 0) continue;
        for (int k = 0; k < 3; ++k) {
          auto tag = std::make_unique<Tag>(Tag{&mu, &calls, next++});
          Tag *raw = tag.get();
          {
            std::lock_guard<std::mutex> g(tags_mu);
            tags.push_back(std::move(tag));
          }
          const std::string path = "/r" + std::to_string(raw->id);
          int ret = 0;
          // Mixes the kinds over threads and rounds: thread 0 in round 0 creates, deletes and
          // makes a namespace, and thread 1 starts with the delete.
          switch ((t + r + k) % 3) {
            case 0:
              ret = ns_createAsyn(h, path.c_str(), 0, "v", 1, hear, raw);
              break;
            case 1:
              ret = ns_deleteAsyn(h, path.c_str(), -1, hear, raw);
              break;
            default:
              ret = ns_create_namespace_async(h, ("s" + std::to_string(raw->id)).c_str(), hear, raw);
              break;
          }
          if (ret != 0) {
            std::lock_guard<std::mutex> g(mu);
            // A refused request ends at -100; a callback in spite of the refusal would make it
            // -99, which the last check rejects.
            calls[raw->id] -= 100;  // refused: no callback may follow
          }
        }
        // Rounds 0, 3, 6 and 9 let held answers go, and rounds 1, 5 and 9 move the clock by 2 s,
        // in each thread. The four threads together move it by 24 s, so time-outs fall among
        // running requests.
        if (r % 3 == 0) servers_[1]->ReleaseLate();
        if (r % 4 == 1) clock_.advance_us(2000000);
        (void)ns_close(h);
      }
    });
  }
  for (auto &th : threads) th.join();
  // Lets go what was still held after the last round, so no adapter record has to wait for it.
  servers_[1]->ReleaseLate();
  pass_us(6100000);
  // Every request's handle is closed: nothing is outstanding any more.
  ASSERT_TRUE(AwaitTrue([&] { return AdapterOutstanding(ls(0)) + AdapterOutstanding(ls(1)) + AdapterOutstanding(ls(2)) == 0; }));
  std::lock_guard<std::mutex> g(mu);
  for (const auto &[id, n] : calls) {
    // 1 is a single callback and -100 a refusal without one. A value such as 2 would mean that the
    // doubled answer was delivered twice.
    EXPECT_TRUE(n == 0 || n == 1 || n == -100) << "request " << id << " heard " << n;
  }
}

}  // namespace
