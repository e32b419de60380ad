// Sequence generators against a master that grants disjoint segments (tests/fake_cms's grants): the
// walk through a first segment and its spare, a refused spare request, the argument checks, failed and late answers, reuse of a
// closed generator's slot, named generators on the server, and eight threads drawing across segment
// switches while the last close races.
#include "cm_seq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cm_client_adapter_send.h"
#include "cm_client_test_util.h"
#include "common/cm_test_util.h"
#include "fake_cms/fake_cm_seq.h"
#include "msg/cm_msg_head.h"
#include "tvax_await.h"

namespace seq_test {

using namespace cmc_test;
using nrv_test::FakeSeqGrants;

// The requests handed to the adapter, waiting for the test (or its answering thread) to end them.
struct Request {
  msg_adapter_send_req_s req;
  u32 cmd;
  u64 length;
  std::string name;
  std::string body;
};
std::mutex g_mu;
std::deque<Request> g_queue;
size_t g_sent = 0;
int g_refuse = 0;  // sends the adapter still refuses

s32 CaptureSend(msg_adapter_send_req_s *req, const void *) {
  cm_seq_msg_req_info_t body{};
  EXPECT_EQ(sizeof body, req->buf_len);
  memcpy(&body, req->pMsg_buf, std::min<size_t>(sizeof body, req->buf_len));
  std::lock_guard<std::mutex> l(g_mu);
  if (g_refuse > 0) {
    --g_refuse;
    return 1;
  }
  Request r{*req, req->ma_cmd_type, body.pre_buf_len,
            std::string(body.seq_gen_name, strnlen(body.seq_gen_name, sizeof body.seq_gen_name)),
            std::string(req->pMsg_buf, req->buf_len)};
  r.req.pMsg_buf = nullptr;
  g_queue.push_back(r);
  ++g_sent;
  return 0;
}
size_t sent() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_sent;
}

struct Opened {
  std::atomic<int> calls{0};
  std::atomic<int32> result{-1};
  std::atomic<u32> handle{0};
  std::atomic<bool> locked{false};
};
bool held() { return cm_test::holds_big_lock(); }
void OnOpen(void *ctx, int32 result, CM_SEQ_HANDLE handle) {
  auto *o = static_cast<Opened *>(ctx);
  o->result = result;
  o->handle = handle;
  o->locked = held();
  ++o->calls;
}
void OnResult(void *ctx, int32 result) {
  auto *o = static_cast<Opened *>(ctx);
  o->result = result;
  o->locked = held();
  ++o->calls;
}

// A working client of the main virtual DS on LS 5 (its master the first server) and a client whose LS
// is not connected; the generator table is emptied after each case.
class Seq : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    {
      std::lock_guard<std::mutex> l(g_mu);
      g_queue.clear();
      g_sent = 0;
      g_refuse = 0;
    }
    cmc_set_adapter_send(CaptureSend);
    base_ = next_server_base();
    auto cms = cluster("seq" + std::to_string(base_), hosts(base_, 3));
    ASSERT_NE(nullptr, cms);
    main_ = open(cms, CM_DEFAULT_GROUP_NAME, 5, reg(5, CM_MAIN_VIRTUAL_DS_NAME, CM_CLIENT_TYPE_VIRTUAL));
    ASSERT_NE(nullptr, main_);
    idle_ = open(cms, CM_DEFAULT_GROUP_NAME, 6, reg(6, CM_MAIN_VIRTUAL_DS_NAME, CM_CLIENT_TYPE_VIRTUAL));
    ASSERT_NE(nullptr, idle_);
    BigLock lock;
    ASSERT_EQ(0, main_->get_local_service()->update_master_address(base_ + 1));
    main_->get_local_service()->get_hb_inst()->state = CM_CLIENT_HB_STATE_WORK;
  }
  void TearDown() override {
    stop_answering();
    answer_all();  // requests still held end (their contexts are freed)
    for (u32 h = 0; h < CM_SEQ_MAX_GENERATORS; ++h) {
      for (int i = 0; i < 8 && cm_seq_open_count() > 0; ++i) (void)CM_closeSeqGenerator(h);
    }
    EXPECT_EQ(0u, cm_seq_open_count());
    if (HasFailure()) {
      for (const std::string &t : log_.texts()) printf("log: %s\n", t.c_str());
    }
    cmc_set_adapter_send(nullptr);
    main_.reset();
    idle_.reset();
    ClientTree::TearDown();
  }
  u32 id() const { return main_->get_client_id(); }

  // Ends the oldest request held with payload (null: no answer body, as at the adapter's time-out).
  Request answer(const std::string *payload) {
    Request r;
    {
      std::lock_guard<std::mutex> l(g_mu);
      EXPECT_FALSE(g_queue.empty());
      if (g_queue.empty()) return r;
      r = g_queue.front();
      g_queue.pop_front();
    }
    BigLock lock;
    r.req.pCb(payload != nullptr ? 0 : 1605635, r.req.pCtx, payload != nullptr ? payload->data() : nullptr,
              payload != nullptr ? static_cast<u32>(payload->size()) : 0);
    return r;
  }
  // Ends the oldest request with the fake master's answer.
  Request grant() {
    Request r;
    {
      std::lock_guard<std::mutex> l(g_mu);
      if (g_queue.empty()) return r;
      r = g_queue.front();
    }
    const std::string payload = grants_.Answer(r.cmd, r.body);
    return answer(&payload);
  }
  void answer_all() {
    while (true) {
      {
        std::lock_guard<std::mutex> l(g_mu);
        if (g_queue.empty()) return;
      }
      (void)grant();
    }
  }
  // A thread that grants every request as it comes.
  void start_answering() {
    answering_ = true;
    answerer_ = std::thread([this] {
      while (answering_) {
        bool any = false;
        {
          std::lock_guard<std::mutex> l(g_mu);
          any = !g_queue.empty();
        }
        if (any) {
          (void)grant();
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  void stop_answering() {
    answering_ = false;
    if (answerer_.joinable()) answerer_.join();
  }
  // Opens the default generator of the main client and grants its first segment: the handle.
  CM_SEQ_HANDLE open_ready(Opened *o) {
    EXPECT_EQ(0, CM_openSeqGenerator(id(), CM_SEQ_DEFAULT_GENERATOR, OnOpen, o));
    (void)grant();
    EXPECT_EQ(1, o->calls.load());
    EXPECT_EQ(0, o->result.load());
    return o->handle;
  }

  u32 base_ = 0;
  std::shared_ptr<cm_client> main_, idle_;
  cm_test::CmLog log_;
  FakeSeqGrants grants_{5000};
  std::atomic<bool> answering_{false};
  std::thread answerer_;
};

// One number per call, then runs of 5000: the spare is asked for at half use, a segment's last number
// is never handed out, and an exhausted segment fails until its spare has come.
TEST_F(Seq, WalkThroughASegmentAndItsSpare) {
  const struct {
    u64 step;
    u64 spare_after;  // takes before the spare request
  } cases[] = {{1, 10000}, {5000, 2}};
  for (const auto &c : cases) {
    Opened o;
    ASSERT_EQ(0, CM_openSeqGenerator(id(), CM_SEQ_DEFAULT_GENERATOR, OnOpen, &o));
    u64 n = 7;
    EXPECT_EQ(1, CM_getSeq(0, 1, &n)) << "no segment yet";
    const Request first = grant();
    EXPECT_EQ(257u, first.cmd);
    EXPECT_EQ(20000u, first.length);
    EXPECT_EQ(CM_SEQ_DEFAULT_GENERATOR, first.name);
    EXPECT_EQ(392u, first.req.dst_mid);
    EXPECT_EQ(0u, first.req.dst_sub_mid);
    EXPECT_EQ(base_ + 1, first.req.dst_ls_id);
    ASSERT_EQ(1, o.calls.load());
    EXPECT_EQ(0, o.result.load());
    EXPECT_FALSE(o.locked.load());
    const CM_SEQ_HANDLE h = o.handle;
    const u64 s = grants_.Grants(CM_SEQ_DEFAULT_GENERATOR).back().first;

    const size_t before = sent();
    u64 want = s;
    for (u64 i = 0; i < c.spare_after; ++i, want += c.step) {
      EXPECT_EQ(sent(), before) << c.step;
      ASSERT_EQ(0, CM_getSeq(h, c.step, &n));
      ASSERT_EQ(want, n);
    }
    EXPECT_EQ(before + 1, sent()) << "the spare is asked for at half use";
    for (; want + c.step <= s + 20000 - 1; want += c.step) {
      ASSERT_EQ(0, CM_getSeq(h, c.step, &n));
      ASSERT_EQ(want, n);
    }
    EXPECT_EQ(before + 1, sent()) << "one spare request";
    n = 7;
    EXPECT_EQ(1, CM_getSeq(h, c.step, &n)) << "exhausted before the spare came";
    EXPECT_EQ(7u, n) << "nothing handed out";
    const Request spare = grant();
    EXPECT_EQ(10000u, spare.length);
    const u64 t = grants_.Grants(CM_SEQ_DEFAULT_GENERATOR).back().first;
    ASSERT_EQ(0, CM_getSeq(h, c.step, &n));
    EXPECT_EQ(t, n);
    EXPECT_EQ(0, CM_closeSeqGenerator(h));
    EXPECT_EQ(0u, cm_seq_open_count());
  }
}

// A spare request the adapter refuses leaves no asker behind: the next take asks again, once.
TEST_F(Seq, RefusedSpareRequestIsAskedAgain) {
  Opened o;
  const CM_SEQ_HANDLE h = open_ready(&o);
  const size_t before = sent();
  {
    std::lock_guard<std::mutex> l(g_mu);
    g_refuse = 1;
  }
  u64 n = 0;
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(0, CM_getSeq(h, 1, &n));
  {
    std::lock_guard<std::mutex> l(g_mu);
    EXPECT_EQ(0, g_refuse) << "the take at half use asked";
  }
  EXPECT_EQ(before, sent());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, CM_getSeq(h, 1, &n));
  EXPECT_EQ(before + 1, sent()) << "asked again by the next take, by one taker";
  const Request spare = grant();
  EXPECT_EQ(10000u, spare.length);
  for (int i = 0; i < 10000 - 4; ++i) ASSERT_EQ(0, CM_getSeq(h, 1, &n));
  EXPECT_EQ(0, CM_getSeq(h, 1, &n)) << "the spare follows the first segment";
  EXPECT_EQ(grants_.Grants(CM_SEQ_DEFAULT_GENERATOR).back().first, n);
}

TEST_F(Seq, ArgumentsAndHandles) {
  Opened o;
  const CM_SEQ_HANDLE h = open_ready(&o);
  u64 n = 0, m = 1;
  EXPECT_EQ(0, CM_getSeq(h, 0, &n));
  EXPECT_EQ(0, CM_getSeq(h, 0, &m));
  EXPECT_EQ(n, m) << "a run of none takes nothing";
  EXPECT_EQ(0, CM_getSeq(h, 9999, &n));
  EXPECT_EQ(1605634, CM_getSeq(h, 10000, &n));
  EXPECT_EQ(1605634, CM_getSeq(h, 1, nullptr));
  EXPECT_EQ(1605636, CM_getSeq(16, 1, &n));
  EXPECT_EQ(1605636, CM_getSeq(h + 1, 1, &n));
  EXPECT_EQ(1605634, CM_closeSeqGenerator(16));
  EXPECT_EQ(0, CM_closeSeqGenerator(h + 1)) << "an empty slot";

  Opened bad;
  EXPECT_EQ(1605634, CM_openSeqGenerator(id(), nullptr, OnOpen, &bad));
  EXPECT_EQ(1605634, CM_openSeqGenerator(id(), CM_SEQ_DEFAULT_GENERATOR, nullptr, &bad));
  EXPECT_EQ(1605634, CM_openSeqGenerator(id(), "other_generator", OnOpen, &bad));
  EXPECT_EQ(0, bad.calls.load());

  // A second open of the ready generator is answered during the call; the first close leaves it.
  Opened again;
  ASSERT_EQ(0, CM_openSeqGenerator(id(), CM_SEQ_DEFAULT_GENERATOR, OnOpen, &again));
  EXPECT_EQ(1, again.calls.load());
  EXPECT_EQ(0, again.result.load());
  EXPECT_EQ(h, again.handle.load());
  EXPECT_EQ(0, CM_closeSeqGenerator(h));
  EXPECT_EQ(1u, cm_seq_open_count());
  EXPECT_EQ(0, CM_getSeq(h, 1, &n));
  EXPECT_EQ(0, CM_closeSeqGenerator(h));
  EXPECT_EQ(0u, cm_seq_open_count());
}

TEST_F(Seq, SixteenGeneratorsFillTheTable) {
  // Clients that are not connected keep their generator (and its open) though their open fails.
  Opened o;
  for (u32 i = 0; i < CM_SEQ_MAX_GENERATORS; ++i) {
    EXPECT_EQ(1, CM_openSeqGenerator(1000 + i, CM_SEQ_DEFAULT_GENERATOR, OnOpen, &o)) << i;
  }
  EXPECT_EQ(16u, cm_seq_open_count());
  EXPECT_EQ(1, CM_openSeqGenerator(id(), CM_SEQ_DEFAULT_GENERATOR, OnOpen, &o));
  EXPECT_EQ(1, CM_openSeqGenerator(idle_->get_client_id(), CM_SEQ_DEFAULT_GENERATOR, OnOpen, &o));
  EXPECT_EQ(0, o.calls.load());
  EXPECT_EQ(0u, sent());
}

// Every failed first answer reports the time-out code with no handle; the generator waits, and the
// next open of the same client asks again.
TEST_F(Seq, FailedFirstAnswers) {
  const std::string refused_701 = FakeSeqGrants::Body(1, -701), refused_702 = FakeSeqGrants::Body(1, -702),
                    refused_703 = FakeSeqGrants::Body(1, -703), short_answer = FakeSeqGrants::Body(1, 0).substr(0, 12);
  const struct {
    const char *what;
    const std::string *payload;
  } cases[] = {{"-701", &refused_701}, {"-702", &refused_702}, {"-703", &refused_703},
               {"12 bytes", &short_answer}, {"time-out", nullptr}};
  for (const auto &c : cases) {
    Opened o;
    ASSERT_EQ(0, CM_openSeqGenerator(id(), CM_SEQ_DEFAULT_GENERATOR, OnOpen, &o)) << c.what;
    (void)answer(c.payload);
    ASSERT_EQ(1, o.calls.load()) << c.what;
    EXPECT_EQ(1605635, o.result.load()) << c.what;
    EXPECT_EQ(0xFFFFFFFFu, o.handle.load()) << c.what;
    EXPECT_FALSE(o.locked.load()) << c.what;
    u64 n = 0;
    EXPECT_EQ(1, CM_getSeq(0, 1, &n)) << c.what;
    EXPECT_EQ(1u, cm_seq_open_count()) << c.what;
  }
  Opened ok;
  EXPECT_EQ(0, CM_openSeqGenerator(id(), CM_SEQ_DEFAULT_GENERATOR, OnOpen, &ok));
  (void)grant();
  EXPECT_EQ(0, ok.result.load());
  u64 n = 0;
  EXPECT_EQ(0, CM_getSeq(ok.handle, 1, &n));
}

// An answer for a generator closed meanwhile touches nothing, also when its slot holds a new one.
TEST_F(Seq, AnswerForAClosedGeneratorIsDropped) {
  Opened first;
  ASSERT_EQ(0, CM_openSeqGenerator(id(), CM_SEQ_DEFAULT_GENERATOR, OnOpen, &first));
  EXPECT_EQ(0, CM_closeSeqGenerator(0));
  Opened second;
  ASSERT_EQ(0, CM_openSeqGenerator(id(), CM_SEQ_DEFAULT_GENERATOR, OnOpen, &second));
  (void)grant();  // the first open's answer
  EXPECT_EQ(1605635, first.result.load());
  EXPECT_EQ(0, second.calls.load());
  u64 n = 0;
  EXPECT_EQ(1, CM_getSeq(0, 1, &n)) << "the new generator took no segment of the old one";
  (void)grant();
  EXPECT_EQ(0, second.result.load());
  EXPECT_EQ(0, CM_getSeq(0, 1, &n));
  EXPECT_EQ(grants_.Grants(CM_SEQ_DEFAULT_GENERATOR).back().first, n);

  // A spare answer after the last close is dropped as well.
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(0, CM_getSeq(0, 1, &n));
  ASSERT_EQ(3u, sent());
  EXPECT_EQ(0, CM_closeSeqGenerator(0));
  (void)grant();
  EXPECT_EQ(0u, cm_seq_open_count());
}

TEST_F(Seq, NamedGeneratorsOnTheServer) {
  const std::string n128(128, 'g'), n129(129, 'g');
  Opened o;
  EXPECT_EQ(0, CM_createSeqGenerator(id(), CM_SEQ_DEFAULT_GENERATOR, OnResult, &o));
  EXPECT_EQ(1, o.calls.load()) << "nothing to create";
  EXPECT_EQ(0, CM_deleteSeqGenerator(id(), CM_SEQ_DEFAULT_GENERATOR));
  EXPECT_EQ(0u, sent());
  EXPECT_EQ(1605634, CM_createSeqGenerator(id(), n129.c_str(), OnResult, &o));
  EXPECT_EQ(1605634, CM_createSeqGenerator(id(), "x", nullptr, &o));
  EXPECT_EQ(1605634, CM_deleteSeqGeneratorAsyn(id(), nullptr, OnResult, &o));
  EXPECT_EQ(1605634, CM_deleteSeqGenerator(id(), nullptr));
  EXPECT_EQ(1, CM_createSeqGenerator(idle_->get_client_id(), "x", OnResult, &o));
  EXPECT_EQ(0u, sent());

  const std::string refused = FakeSeqGrants::Body(0, -702);
  const struct {
    const char *what;
    std::function<int32(Opened *)> call;
    u32 cmd;
    std::string name;
    const std::string *payload;  // null: the fake master's answer
    int32 want;
  } cases[] = {
      {"create 128", [&](Opened *r) { return CM_createSeqGenerator(id(), n128.c_str(), OnResult, r); }, 258,
       n128.substr(0, 127), nullptr, 0},
      {"create refused", [&](Opened *r) { return CM_createSeqGenerator(id(), "g1", OnResult, r); }, 258, "g1",
       &refused, 1605635},
      {"delete default", [&](Opened *r) { return CM_deleteSeqGeneratorAsyn(id(), CM_SEQ_DEFAULT_GENERATOR, OnResult, r); },
       259, CM_SEQ_DEFAULT_GENERATOR, nullptr, 0},
      {"delete timed out", [&](Opened *r) { return CM_deleteSeqGeneratorAsyn(id(), "g1", OnResult, r); }, 259, "g1",
       nullptr, 1605635},
  };
  for (const auto &c : cases) {
    Opened r;
    ASSERT_EQ(0, c.call(&r)) << c.what;
    EXPECT_EQ(0, r.calls.load()) << c.what;
    const bool timed_out = c.payload == nullptr && c.want != 0;
    const Request q = timed_out ? answer(nullptr) : c.payload != nullptr ? answer(c.payload) : grant();
    EXPECT_EQ(c.cmd, q.cmd) << c.what;
    EXPECT_EQ(0u, q.length) << c.what;
    EXPECT_EQ(c.name, q.name) << c.what;
    ASSERT_EQ(1, r.calls.load()) << c.what;
    EXPECT_EQ(c.want, r.result.load()) << c.what;
    EXPECT_FALSE(r.locked.load()) << c.what;
  }

  // The synchronous delete waits for the answer.
  start_answering();
  EXPECT_EQ(0, CM_deleteSeqGenerator(id(), "g1"));
  stop_answering();
}

// Eight threads draw a million numbers across segment switches: none twice, none outside a grant and
// no segment's last number; then the last close races with the drawers.
TEST_F(Seq, EightThreadsDrawWithoutDuplicates) {
  Opened o;
  const CM_SEQ_HANDLE h = open_ready(&o);
  start_answering();
  constexpr int kThreads = 8;
  constexpr size_t kEach = 125000;
  std::vector<std::vector<u64>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      drawn[t].reserve(kEach);
      u64 n = 0;
      while (drawn[t].size() < kEach) {
        const int32 ret = CM_getSeq(h, 1, &n);
        if (ret == 0) {
          drawn[t].push_back(n);
        } else {
          ASSERT_EQ(1, ret);  // the spare has not come yet
          std::this_thread::yield();
        }
      }
    });
  }
  for (auto &t : threads) t.join();
  threads.clear();
  std::vector<u64> all;
  for (const auto &d : drawn) all.insert(all.end(), d.begin(), d.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end())) << "a number handed out twice";
  const auto grants = grants_.Grants(CM_SEQ_DEFAULT_GENERATOR);
  EXPECT_GT(grants.size(), 90u) << "segment switches";
  for (u64 n : all) {
    auto g = std::upper_bound(grants.begin(), grants.end(), std::pair<uint64_t, uint64_t>(n, ~uint64_t{0}));
    ASSERT_NE(grants.begin(), g) << n;
    --g;
    ASSERT_LT(n, g->first + g->second - 1) << n << " outside a grant or a segment's last number";
  }

  // The last close while eight threads draw: they see the generator go, nothing else.
  std::atomic<u64> taken{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      u64 n = 0;
      int32 ret = 0;
      while ((ret = CM_getSeq(h, 3, &n)) != 1605636) {
        EXPECT_TRUE(ret == 0 || ret == 1) << ret;
        taken += ret == 0 ? 1 : 0;
      }
    });
  }
  ASSERT_TRUE(tvax_test::await([&] { return taken.load() > 20000; }));
  EXPECT_EQ(0, CM_closeSeqGenerator(h));
  for (auto &t : threads) t.join();
  stop_answering();
  EXPECT_EQ(0u, cm_seq_open_count());
}

}  // namespace seq_test
