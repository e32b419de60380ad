// The request adapter without the network: requests held back at the send trace point, answers handed
// to the 199 handler, time-outs and resends on the fake clock through the sweep.
#include "cm_msg_adapter.h"

#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm_msg_layer_test_util.h"
#include "common/cm_thread.h"
#include "msg/cm_pb_msg.h"
#include "msg/cmc_server_client_codec.h"
#include "tvax_fake_clock.h"

namespace cm_msg_adapter_test {

using cm_layer_test::AwaitTrue;

// What one callback received. null_buf is kept beside bytes because a null buffer and a
// zero-length one both become an empty string, and the tests must tell them apart. Inside the
// Adapter fixture the name Answer means the static method there, not this struct.
struct Answer {
  s32 ret;
  std::string bytes;
  bool null_buf;
};

// What the callbacks of one case saw.
struct Seen {
  // Guards answers and resent: the callback and the resend hook can run on the timer's thread
  // while the test reads.
  std::mutex mu;
  std::vector<Answer> answers;
  std::vector<u64> resent;
  size_t count() {
    std::lock_guard<std::mutex> l(mu);
    return answers.size();
  }
};
// OnResend gets no context pointer from its trace point, so it finds the running case here. SetUp
// points it at the fixture's seen_ and TearDown clears it once the adapter has stopped.
Seen *g_seen = nullptr;

void OnAnswer(s32 ret, void *ctx, const void *buf, u32 len) {
  auto *seen = static_cast<Seen *>(ctx);
  std::lock_guard<std::mutex> l(seen->mu);
  // The bytes are copied during the call, so later checks do not depend on the buffer's lifetime.
  // Building a std::string from a null pointer is undefined, hence the separate case.
  seen->answers.push_back({ret, buf == nullptr ? std::string() : std::string(static_cast<const char *>(buf), len),
                           buf == nullptr});
}

// The hook has nothing to do: having it active on kHold is what keeps a request from going out.
void Noop(HALIX_TRACEP_PARAM_S *, ...) {}

// The resend point's hook: the resend function, then the record's resend state.
void OnResend(HALIX_TRACEP_PARAM_S *param, ...) {
  va_list ap;
  va_start(ap, param);
  (void)va_arg(ap, void *);
  auto *state = va_arg(ap, cm_msg_retry_param_s *);
  va_end(ap);
  std::lock_guard<std::mutex> l(g_seen->mu);
  g_seen->resent.push_back(state->req_id);
}

// ctx is the counter of one request. It is atomic because the answering thread and a sweeping
// thread may both try to end that request.
void CountEnd(s32, void *ctx, const void *, u32) { ++*static_cast<std::atomic<int> *>(ctx); }

// The LS that Req addresses and that Answer speaks for by default; an answer from another LS must
// not complete the request.
constexpr u32 kLs = 11;
const char *const kHold = "CM_ADAPTER_SEND_FAIL_392_0_1";

class Adapter : public ::testing::Test {
 protected:
  // The timer and the message managers are up before the adapter starts, and the send point is
  // armed before a request can be made. A request then stays in the table until a test answers it,
  // lets it expire or stops the adapter.
  void SetUp() override {
    ASSERT_TRUE(mem_.ok());
    ASSERT_EQ(0, cm_timer_init(CM_THREAD_CREATE_WITH_DEFAULT_SIZE));
    ASSERT_EQ(0, cm_msg_mgr_global_init());
    HALIX_ZOV_regTracePoint(392, kHold, kHold, Noop);
    ASSERT_EQ(0, HALIX_ActivateTracePoint(kHold, HALIX_TP_TYPE_CALLBACK, "", 1000000));
    ASSERT_EQ(0, cm_msg_adapter_init());
    g_seen = &seen_;
  }
  void TearDown() override {
    cm_msg_adapter_finit();
    HALIX_ZOV_unregTracePoint(0, kHold);
    cm_msg_mgr_global_fini();
    clock_.run_free();
    EXPECT_EQ(0, cm_timer_exit());
    // Counted after the adapter and the timer have stopped, so a record that some path did not
    // release shows up here, whichever test of the fixture ran.
    EXPECT_EQ(0, mem_.live(CM_MPOOL_adapter_hash_data_s)) << "every record released";
    g_seen = nullptr;
  }
  // time_out_us is in microseconds, one second by default. The request points into payload_ and at
  // seen_, so it is usable only while the fixture lives.
  msg_adapter_send_req_s Req(u32 time_out_us = 1000000) {
    msg_adapter_send_req_s r{};
    r.pMsg_buf = const_cast<char *>(payload_.data());
    r.buf_len = static_cast<u32>(payload_.size());
    r.ma_cmd_type = 240;
    r.src_ls_id = 3;
    r.dst_ls_id = kLs;
    r.dst_mid = 392;
    r.time_out = time_out_us;
    r.pCtx = &seen_;
    r.pCb = OnAnswer;
    return r;
  }
  // Sends without waiting and returns the id the adapter wrote. The check is an EXPECT because a
  // fatal gtest assertion can only stand in a function that returns void.
  u64 SendAsync(u32 time_out_us = 1000000, bool retry = false) {
    msg_adapter_send_req_s r = Req(time_out_us);
    u64 id = 0;
    EXPECT_EQ(0, msg_adapter_send_req(&r, false, &id, nullptr, nullptr, retry, false));
    return id;
  }
  // An answer to id as the 199 handler gets it from LS ls.
  static void Answer(u64 id, const std::string &bytes, u32 ls = kLs) {
    // The response is a header followed by its bytes in one block: the eight characters of "the
    // view" need sizeof(adapter_response_msg_t) + 8. The vector zeroes the block, so fields not
    // set below are 0.
    std::vector<char> raw(sizeof(adapter_response_msg_t) + bytes.size());
    auto *msg = reinterpret_cast<adapter_response_msg_t *>(raw.data());
    msg->req_id = id;
    msg->buf_len = static_cast<u32>(bytes.size());
    memcpy(msg->buf, bytes.data(), bytes.size());
    void *packed = nullptr;
    u32 len = 0;
    ASSERT_EQ(0, encodeAdapterResponseMsg(msg, &packed, &len));
    CM_MSG_HANDLE_CTX_S ctx{};
    ctx.dstLsid = ls;
    // The handler is called on this thread and packed is freed straight after it, so a callback
    // has to take its copy during the call. ctx.dstLsid carries the LS the answer comes from.
    msg_adapter_handle_rsp(static_cast<char *>(packed), len, &ctx);
    freePbMsg(&packed);
  }
  // Runs the time-out check on the calling thread, so a test decides when it happens; the timer
  // may still sweep on its own as the clock moves.
  static void Sweep() { adapter_check_time_out(&g_msg_adapter_global_mgr); }
  static size_t Outstanding() { return cm_layer_test::OutstandingRequests(); }

  // Members are destroyed in reverse order of declaration, so the memory set-up outlasts the
  // clock, the log and seen_.
  cm_layer_test::MsgMemory mem_{};
  tvax_test::FakeClock clock_{cm_test::fresh_clock_start_ns()};
  cm_test::CmLog log_;
  Seen seen_;
  // The explicit length keeps the zero byte inside: 12 characters of text, the zero and the x make
  // 14, where a plain C string would stop at 12.
  std::string payload_ = std::string("view-request\0x", 14);
};

TEST_F(Adapter, AnAnswerIsDeliveredOnceAndLaterAnswersOnlyLog) {
  const u64 id = SendAsync();
  ASSERT_EQ(1u, Outstanding());
  Answer(id, "the view");
  ASSERT_EQ(1u, seen_.count());
  EXPECT_EQ(0, seen_.answers[0].ret);
  EXPECT_EQ("the view", seen_.answers[0].bytes);
  EXPECT_EQ(0u, Outstanding());

  // Three answers that must not reach a callback: a repeat for a finished request, an id that no
  // request here has, and a live request answered by LS 12 instead of 11.
  Answer(id, "again");
  Answer(~0ull, "unknown id");
  Answer(SendAsync(), "from another LS", kLs + 1);
  EXPECT_EQ(1u, seen_.count()) << "one callback per request";
  EXPECT_GE(log_.count("Req is not exist in hash"), 1u) << "limited to one line per refill";
}

TEST_F(Adapter, AnAnswerWithoutBytesIsAnEmptySuccess) {
  const u64 id = SendAsync();
  Answer(id, "");
  ASSERT_EQ(1u, seen_.count());
  EXPECT_EQ(0, seen_.answers[0].ret);
  // An answer without bytes arrives with a null buffer, just as a time-out does, so ret is what
  // tells the two apart.
  EXPECT_TRUE(seen_.answers[0].null_buf);
}

TEST_F(Adapter, MalformedAnswersAreRefusedAndTheRequestStaysOutstanding) {
  const u64 id = SendAsync();
  CM_MSG_HANDLE_CTX_S ctx{};
  ctx.dstLsid = kLs;
  char junk[] = "\xff\xff\xff";
  // One undecodable buffer, then a null buffer, a zero length and a null context. The first gives
  // the decode error and the other three the parameter error, which are the 1 and the 3 counted
  // below.
  msg_adapter_handle_rsp(junk, 3, &ctx);
  msg_adapter_handle_rsp(nullptr, 3, &ctx);
  msg_adapter_handle_rsp(junk, 0, &ctx);
  msg_adapter_handle_rsp(junk, 3, nullptr);
  EXPECT_EQ(1u, log_.count("decode adapter response msg failed."));
  EXPECT_EQ(3u, log_.count("param error"));
  EXPECT_EQ(0u, seen_.count());
  // Shows that the record survived: a good answer to the same id still reaches the callback.
  Answer(id, "ok");
  EXPECT_EQ(1u, seen_.count());
}

// The request times out at the first sweep at which its age is over its time-out; 0 means 6 s.
TEST_F(Adapter, AnUnansweredRequestTimesOutOnceThenItsAnswerOnlyLogs) {
  struct Case {
    u32 time_out;
    u64 expire_after;
  };
  // With a time-out of 1000000 the first sweep sees an age of exactly 1000000 and leaves the
  // request; one microsecond later the age is 1000001 and it ends. With 0 the same happens at
  // 6000000 and 6000001.
  for (Case c : {Case{0, 6000000}, Case{1000000, 1000000}}) {
    SCOPED_TRACE(c.time_out);
    seen_.answers.clear();
    const u64 id = SendAsync(c.time_out);
    clock_.advance_us(c.expire_after);
    Sweep();
    EXPECT_EQ(0u, seen_.count()) << "an age equal to the time-out is not over it";
    clock_.advance_us(1);
    Sweep();
    // The timer's own sweep may have taken the request first and still be on its way to the
    // callback, so the test waits instead of checking at once.
    ASSERT_TRUE(AwaitTrue([&] { return seen_.count() >= 1; }));
    Sweep();
    ASSERT_EQ(1u, seen_.count());
    EXPECT_EQ(CM_ERROR_CODE_TIMEOUT, seen_.answers[0].ret);
    EXPECT_TRUE(seen_.answers[0].null_buf);
    EXPECT_EQ(0u, Outstanding());
    Answer(id, "late");
    EXPECT_EQ(1u, seen_.count());
  }
  EXPECT_GE(log_.count("Req is not exist in hash"), 1u);
}

TEST_F(Adapter, RequestIdsStayUniqueWhenTheClockStandsStill) {
  // Both sends happen at the same fake time, so an id made from the clock alone would repeat.
  const u64 a = SendAsync();
  const u64 b = SendAsync();
  EXPECT_NE(a, b);
  EXPECT_EQ(2u, Outstanding()) << "the second request is not refused by the table";
  // Answered in reverse order, which shows that an answer finds its request by id and not by its
  // place in the list.
  Answer(b, "B");
  Answer(a, "A");
  ASSERT_EQ(2u, seen_.count());
  EXPECT_EQ("B", seen_.answers[0].bytes);
  EXPECT_EQ("A", seen_.answers[1].bytes);
}

TEST_F(Adapter, ASentRequestIsResentEachSweepWithItsIdUntilItTimesOut) {
  const char *kDouble = "CM_ADAPTER_SEND_DOUBLE_392_0_1";
  HALIX_ZOV_regTracePoint(392, kDouble, kDouble, OnResend);
  ASSERT_EQ(0, HALIX_ActivateTracePoint(kDouble, HALIX_TP_TYPE_CALLBACK, "", 1000000));
  // The three sweeps in the loop come at ages 100000, 200000 and 300000, none of them over the
  // time-out of 300000, so each resends. The next one comes at 300001 and ends the request.
  const u64 id = SendAsync(300000, true);
  for (int i = 0; i < 3; ++i) {
    clock_.advance_us(100000);
    Sweep();
  }
  clock_.advance_us(1);
  Sweep();
  ASSERT_TRUE(AwaitTrue([&] { return seen_.count() >= 1; }));
  HALIX_ZOV_unregTracePoint(0, kDouble);
  std::lock_guard<std::mutex> l(seen_.mu);
  // At least three and not exactly three, since the timer may sweep as well.
  ASSERT_GE(seen_.resent.size(), 3u);
  for (u64 r : seen_.resent) EXPECT_EQ(id, r);
  EXPECT_EQ(CM_ERROR_CODE_TIMEOUT, seen_.answers.at(0).ret);
}

TEST_F(Adapter, SynchronousSendsGetTheAnswerOrTheTimeOut) {
  // Static because sync_handle has to become a plain function pointer, which a capturing lambda
  // cannot. On the answer and time-out paths alike, the test reads it only after the sender has
  // been joined.
  static std::string handled;
  handled.clear();
  auto sync_handle = +[](void *, void *buf, u32 len) { handled.assign(static_cast<char *>(buf), len); };
  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    // Starts at a value other than the 0 of success, so a result that was never stored cannot pass
    // for one.
    std::atomic<s32> ret{99};
    std::atomic<u64> id{0};
    // A synchronous send blocks until its request ends, so it needs its own thread while the test
    // answers or sweeps.
    std::thread sender([&] {
      msg_adapter_send_req_s r = Req();
      u64 got = 0;
      ret = msg_adapter_send_req(&r, true, &got, sync_handle, nullptr, false, false);
      id = got;
    });
    ASSERT_TRUE(AwaitTrue([&] { return Outstanding() == 1; }));
    tvax_spinlock_lock(&g_msg_adapter_global_mgr.hash_list_lock);
    // The sender learns its id only when the call returns, so the test reads it from the table.
    // With one request outstanding, the first entry of the time-out list is the right one.
    const u64 req = tvax_list_entry(g_msg_adapter_global_mgr.time_out_list.next, adapter_hash_data_s,
                                    time_out_node)->req_id;
    tvax_spinlock_unlock(&g_msg_adapter_global_mgr.hash_list_lock);
    if (answer) {
      Answer(req, "sync view");
    } else {
      // One microsecond over the default time-out of Req.
      clock_.advance_us(1000001);
      Sweep();
    }
    sender.join();
    EXPECT_EQ(req, id.load());
    EXPECT_EQ(answer ? 0 : CM_ERROR_CODE_TIMEOUT, ret.load());
    EXPECT_EQ(answer ? "sync view" : "", handled);
    EXPECT_EQ(0u, seen_.count()) << "a synchronous request has no callback";
    EXPECT_EQ(0u, Outstanding());
    handled.clear();
  }
}

// A synchronous send that fails after an answer claimed its record during the send: the claimer only
// wakes the sender, so the sender must still wait and release the record (TearDown counts the records).
TEST_F(Adapter, AFailedSyncSendStillReleasesARecordAnAnswerClaimed) {
  ASSERT_EQ(0, HALIX_VAV_deactiveTracePoint(392, kHold));  // the send runs, and fails: no transport
  // The route lookup runs inside the send: the answer arrives there.
  cm_reg_get_route_func(
      +[](u32) -> cm_route_s {
        // The lambda can capture nothing, so it takes the id from the global table. The lock is
        // dropped before Answer, whose handler looks the request up in that same table.
        tvax_spinlock_lock(&g_msg_adapter_global_mgr.hash_list_lock);
        const u64 req = tvax_list_entry(g_msg_adapter_global_mgr.time_out_list.next, adapter_hash_data_s,
                                        time_out_node)->req_id;
        tvax_spinlock_unlock(&g_msg_adapter_global_mgr.hash_list_lock);
        Answer(req, "claimed");
        return {0xFFFFFFFFu, 0};
      },
      +[](u32, u8) { return true; });
  msg_adapter_send_req_s r = Req();
  const s32 ret = msg_adapter_send_req(&r, true, nullptr, nullptr, nullptr, false, true);
  // Taken out before the checks, so that no later send calls the lambda.
  cm_reg_get_route_func(nullptr, nullptr);
  EXPECT_NE(0, ret) << "the send's failure is the result";
  EXPECT_EQ(0u, Outstanding());
  EXPECT_EQ(0u, seen_.count());
}

TEST_F(Adapter, StoppingWakesSyncSendersDropsAsyncOnesAndAStartAgainWorks) {
  SendAsync();
  std::atomic<s32> ret{99};
  std::thread sender([&] {
    msg_adapter_send_req_s r = Req();
    ret = msg_adapter_send_req(&r, true, nullptr, nullptr, nullptr, false, false);
  });
  // Both requests must be in the table before the stop; an earlier stop could refuse the
  // synchronous send instead of waking it.
  ASSERT_TRUE(AwaitTrue([&] { return Outstanding() == 2; }));
  cm_msg_adapter_finit();
  sender.join();
  EXPECT_EQ(CM_ERROR_CODE_TIMEOUT, ret.load());
  EXPECT_EQ(0u, seen_.count()) << "an asynchronous request goes without callback";

  msg_adapter_send_req_s r = Req();
  // Until the next start, requests and responses alike are refused with this code.
  EXPECT_EQ(CM_ERR_UNABLE_WORKING, msg_adapter_send_req(&r, false, nullptr, nullptr, nullptr, false, false));
  EXPECT_EQ(CM_ERR_UNABLE_WORKING, msg_adapter_send_rsp(1, 0, nullptr, 0, nullptr, false, "t", 1));

  cm_msg_mgr_global_fini();
  ASSERT_EQ(0, cm_msg_mgr_global_init());  // clears the dispatch row, as a set-up does
  ASSERT_EQ(0, cm_msg_adapter_init());
  EXPECT_EQ(0, cm_msg_adapter_init()) << "a second start changes nothing";
  EXPECT_EQ(1u, log_.count("msg adapter has been inited."));
  Answer(SendAsync(), "after restart");
  ASSERT_EQ(1u, seen_.count());
  EXPECT_EQ("after restart", seen_.answers[0].bytes);
}

// A stop from another thread while the sweep reports a time-out waits for the callback: once the stop
// has returned its caller may free what the callbacks use, so none may still be running.
TEST_F(Adapter, AStopWaitsForTheTimeOutItsSweepIsReporting) {
  struct During {
    std::mutex mu;
    std::condition_variable cv;
    bool stopped = false;
    bool stopped_in_callback = false;
    bool called = false;
    std::thread stopper;
  } during;
  msg_adapter_send_req_s r = Req(100000);
  r.pCtx = &during;
  r.pCb = +[](s32, void *ctx, const void *, u32) {
    auto *d = static_cast<During *>(ctx);
    // The stop needs a thread of its own: called from inside the callback, it would wait for the
    // very callback it is standing in.
    d->stopper = std::thread([d] {
      cm_msg_adapter_finit();
      std::lock_guard<std::mutex> l(d->mu);
      d->stopped = true;
      d->cv.notify_all();
    });
    // A stop that does not wait for this callback returns well within the bound; one that waits
    // cannot return before the bound has passed.
    std::unique_lock<std::mutex> l(d->mu);
    // wait_for gives up the mutex while it waits, so the stopper can set stopped. The bound is
    // real time, not the fake clock's.
    d->stopped_in_callback = d->cv.wait_for(l, std::chrono::seconds(1), [d] { return d->stopped; });
    d->called = true;
  };
  ASSERT_EQ(0, msg_adapter_send_req(&r, false, nullptr, nullptr, nullptr, false, false));
  clock_.advance_us(100001);
  Sweep();  // or the timer's own sweep, on its thread
  ASSERT_TRUE(AwaitTrue([&] {
    std::lock_guard<std::mutex> l(during.mu);
    return during.called;
  }));
  // called is set after stopper was assigned, so the thread can be joined here. The join also has
  // to come before during goes out of scope, since the stopper uses it.
  during.stopper.join();
  EXPECT_FALSE(during.stopped_in_callback) << "the stop returned while the time-out callback ran";
  EXPECT_TRUE(during.stopped);
  EXPECT_EQ(CM_ERR_UNABLE_WORKING, msg_adapter_send_rsp(1, 0, nullptr, 0, nullptr, false, "t", 1));
}

// Answers race their time-outs while the adapter is stopped and started: no request ends twice, and
// in a round without a stop each ends exactly once.
TEST_F(Adapter, AnswersRacingTimeOutsAndStopsEndEachRequestAtMostOnce) {
  constexpr int kRounds = 20;
  constexpr int kReqs = 50;
  for (int round = 0; round < kRounds; ++round) {
    // Rounds 3, 7, 11, 15 and 19 stop the adapter in the middle of the race; the other 15 do not.
    const bool stop = round % 4 == 3;
    // One counter per request, made at full size at once: atomics cannot be moved, and the
    // requests keep the counters' addresses.
    std::vector<std::atomic<int>> ends(kReqs);
    std::vector<u64> ids;
    for (int i = 0; i < kReqs; ++i) {
      msg_adapter_send_req_s r = Req(100000);
      r.pCtx = &ends[i];
      r.pCb = CountEnd;
      u64 id = 0;
      ASSERT_EQ(0, msg_adapter_send_req(&r, false, &id, nullptr, nullptr, false, false));
      ids.push_back(id);
    }
    // All 50 requests are now one microsecond over their time-out, so each is open to an answer
    // and to a sweep at the same time.
    clock_.advance_us(100001);
    std::thread answers([&] {
      for (u64 id : ids) Answer(id, "x");
    });
    std::thread sweeps([&] {
      for (int i = 0; i < 5; ++i) Sweep();
    });
    std::thread stopper([&] {
      if (stop) cm_msg_adapter_finit();
    });
    answers.join();
    sweeps.join();
    stopper.join();
    if (stop) {
      cm_msg_mgr_global_fini();
      ASSERT_EQ(0, cm_msg_mgr_global_init());
      ASSERT_EQ(0, cm_msg_adapter_init());
    }
    Sweep();
    EXPECT_EQ(0u, Outstanding());
    for (int i = 0; i < kReqs; ++i) {
      // A stop drops asynchronous requests without a callback, so a count of 0 is allowed here,
      // but 2 is not.
      if (stop) {
        EXPECT_LE(ends[i].load(), 1) << i;
      } else {
        EXPECT_EQ(1, ends[i].load()) << i;
      }
    }
  }
}

}  // namespace cm_msg_adapter_test
