// System-disk fault reports: the message's bytes, the reading of the vemra service's answer, the queue's
// merging, the tool command, and delivery through the agent's component endpoint to a stand-in vemra
// endpoint on loop-back (each answer kind with the number of sends it must cause).
#include "report/report_disk_fault.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net_adapter/comm_test_fake.h"
#include "tlv/msg_obj.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <typename T>
void Put(Bytes *b, T v) {
  const auto *p = reinterpret_cast<const uint8_t *>(&v);
  b->insert(b->end(), p, p + sizeof(T));
}

// The expected 46-byte message of one fact.
Bytes Expected(nrv_u32 type, nrv_u32 slot, nrv_u32 status, nrv_u64 ms) {
  Bytes b;
  Put<nrv_u64>(&b, 0x80040002ULL);
  Put<nrv_u16>(&b, 36);
  const nrv_u32 values[] = {type, slot, status};
  for (nrv_u16 id = 0; id < 3; ++id) {
    Put<nrv_u16>(&b, static_cast<nrv_u16>(id << 4 | 3));
    Put<nrv_u16>(&b, 4);
    Put<nrv_u32>(&b, values[id]);
  }
  Put<nrv_u16>(&b, 0x0033);
  Put<nrv_u16>(&b, 8);
  Put<nrv_u64>(&b, ms);
  return b;
}

nrv_u64 WallMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<nrv_u64>(ts.tv_sec) * 1000 + static_cast<nrv_u64>(ts.tv_nsec) / 1000000;
}

ReportInfoContext Context(nrv_s32 slot, DISK_FAULT_TYPE type, REPORT_STATUS status, nrv_u64 ms, nrv_u32 sends = 0) {
  ReportInfoContext c;
  c.opcode = SYS_DISK_FAULT_OPCODE;
  c.reportCnt = sends;
  c.reportThresholdCnt = 3;
  c.retryInterval = 15;
  c.timeout = 60;
  c.num = 1;
  c.reportInfo.push_back({type, slot, status, ms});
  return c;
}

// An encoded one-record answer: item 4095 (and others) set by `fill`.
template <typename Fill>
Bytes AnswerObject(Fill fill) {
  void *obj = MSGOBJ_CreateSub(1, 10, __func__, __LINE__);  // ids 0 to 10, and 4095
  MSGOBJ_SetRecordOpcodeSub(obj, 0, SYS_DISK_FAULT_OPCODE, __func__, __LINE__);
  fill(obj);
  nrv_u32 len = 0;
  MSGOBJ_GetObjInfoSub(obj, &len, nullptr, nullptr, __func__, __LINE__);
  Bytes out(len);
  EXPECT_EQ(0, MSGOBJ_EncodeSub(obj, out.data(), len, __func__, __LINE__));
  MSGOBJ_DestroySub(obj, __func__, __LINE__);
  return out;
}
Bytes SignedResult(nrv_s64 v, nrv_u32 width) {
  return AnswerObject([&](void *o) { MSGOBJ_SetItemSignedSub(o, 0, 4095, v, width, __func__, __LINE__); });
}

TEST(DiskFaultMsg, OneFactIsTheFortySixByteRecord) {
  ReportInfoContext c = Context(2, DISK_FAULT_SLOW_DISK, REPORT_FAULT, 0x0102030405060708ULL);
  void *msg = nullptr;
  nrv_u32 len = 0;
  ASSERT_EQ(0, CreateSysDiskFaultMsg(&c, &msg, &len));
  ASSERT_EQ(46u, len);
  Bytes got(static_cast<uint8_t *>(msg), static_cast<uint8_t *>(msg) + len);
  DestroySysDiskFaultMsg(msg, len);
  EXPECT_EQ(Expected(1, 2, 1, 0x0102030405060708ULL), got);

  // A negative slot travels as its 32-bit pattern.
  c = Context(-1, DISK_FAULT_RAID_DEGRADE, REPORT_NORMAL, 5);
  ASSERT_EQ(0, CreateSysDiskFaultMsg(&c, &msg, &len));
  got.assign(static_cast<uint8_t *>(msg), static_cast<uint8_t *>(msg) + len);
  DestroySysDiskFaultMsg(msg, len);
  EXPECT_EQ(Expected(0, 0xFFFFFFFFu, 0, 5), got);
}

TEST(DiskFaultMsg, RefusesWhatCannotBeAMessage) {
  ReportInfoContext good = Context(1, DISK_FAULT_SLOW_DISK, REPORT_FAULT, 1);
  ReportInfoContext none = good;
  none.num = 0;
  none.reportInfo.clear();
  ReportInfoContext miscounted = good;
  miscounted.num = 2;
  void *msg = nullptr;
  nrv_u32 len = 0;
  EXPECT_NE(0, CreateSysDiskFaultMsg(nullptr, &msg, &len));
  EXPECT_NE(0, CreateSysDiskFaultMsg(&good, nullptr, &len));
  EXPECT_NE(0, CreateSysDiskFaultMsg(&good, &msg, nullptr));
  EXPECT_NE(0, CreateSysDiskFaultMsg(&none, &msg, &len));
  EXPECT_NE(0, CreateSysDiskFaultMsg(&miscounted, &msg, &len));
  EXPECT_EQ(nullptr, msg);
}

TEST(DiskFaultAnswer, ResultItemReadAsTheLow32Bits) {
  struct Case {
    const char *name;
    Bytes answer;
    int ret;
    nrv_s32 result;
  } cases[] = {
      {"accepted", SignedResult(0, 4), 0, 0},
      {"refused", SignedResult(1, 4), 0, 1},
      {"negative", SignedResult(-2, 8), 0, -2},
      {"high bits only: accepted", SignedResult(0x100000000LL, 8), 0, 0},
      {"other items beside it", AnswerObject([](void *o) {
         MSGOBJ_SetItemStringSub(o, 0, 7, "detail", MSGOBJ_ITEM_TYPE_STRING, __func__, __LINE__);
         MSGOBJ_SetItemSignedSub(o, 0, 4095, 0, 8, __func__, __LINE__);
       }), 0, 0},
      {"result unsigned", AnswerObject([](void *o) {
         MSGOBJ_SetItemUnsignedSub(o, 0, 4095, 0, 4, MSGOBJ_ITEM_TYPE_UNSIGNED, __func__, __LINE__);
       }), 1, 99},
      {"no result item", AnswerObject([](void *o) {
         MSGOBJ_SetItemSignedSub(o, 0, 3, 0, 4, __func__, __LINE__);
       }), 1, 99},
      {"not a message object", Bytes{'j', 'u', 'n', 'k'}, 1, 99},
      {"empty", Bytes{}, 1, 99},
      {"cut short", [] {
         Bytes b = SignedResult(0, 8);
         b.pop_back();
         return b;
       }(), 1, 99},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    nrv_s32 result = 99;
    EXPECT_EQ(c.ret, ParseRespSysDiskFaultResult(c.answer.data(), static_cast<nrv_u32>(c.answer.size()), &result));
    EXPECT_EQ(c.result, result);
  }
  nrv_s32 result = 0;
  Bytes ok = SignedResult(0, 4);
  EXPECT_EQ(1, ParseRespSysDiskFaultResult(nullptr, 4, &result));
  EXPECT_EQ(1, ParseRespSysDiskFaultResult(ok.data(), static_cast<nrv_u32>(ok.size()), nullptr));
}

// The queue without its thread: what stays queued, in order, after a series of reports and resends.
class DiskFaultQueue : public ::testing::Test {
 protected:
  void SetUp() override { ReportDiskFaultQueueOnlyForTest(true); }
  void TearDown() override { ReportDiskFaultQueueOnlyForTest(false); }
};

TEST_F(DiskFaultQueue, NewerReportsReplaceQueuedOnesOfTheirSlotAndType) {
  struct Step {
    bool resend;
    ReportInfoContext c;
  };
  struct Queued {
    nrv_s32 slot;
    DISK_FAULT_TYPE type;
    REPORT_STATUS status;
    nrv_u64 ms;
    nrv_u32 sends;
  };
  const auto S = DISK_FAULT_SLOW_DISK, R = DISK_FAULT_RAID_DEGRADE;
  const auto F = REPORT_FAULT, N = REPORT_NORMAL;
  struct Case {
    const char *name;
    std::vector<Step> steps;
    std::vector<Queued> queue;
  } cases[] = {
      {"a fault then its end: one report, the end's values",
       {{false, Context(2, R, F, 100)}, {false, Context(2, R, N, 200)}}, {{2, R, N, 200, 0}}},
      {"two slots in arrival order", {{false, Context(1, S, F, 100)}, {false, Context(2, S, F, 200)}},
       {{1, S, F, 100, 0}, {2, S, F, 200, 0}}},
      {"two fault types of one slot", {{false, Context(1, S, F, 100)}, {false, Context(1, R, F, 200)}},
       {{1, S, F, 100, 0}, {1, R, F, 200, 0}}},
      {"a merged report keeps its place",
       {{false, Context(1, S, F, 100)}, {false, Context(2, S, F, 200)}, {false, Context(1, S, N, 300)}},
       {{1, S, N, 300, 0}, {2, S, F, 200, 0}}},
      {"a resend goes to the head", {{false, Context(1, S, F, 100)}, {true, Context(2, S, F, 50, 1)}},
       {{2, S, F, 50, 1}, {1, S, F, 100, 0}}},
      {"a fresh report over a queued resend: its sends start again",
       {{true, Context(2, S, F, 50, 2)}, {false, Context(2, S, N, 300)}}, {{2, S, N, 300, 0}}},
      {"a resend older than the queued report is dropped",
       {{false, Context(2, S, N, 300)}, {true, Context(2, S, F, 100, 1)}}, {{2, S, N, 300, 0}}},
      {"a resend newer than the queued report takes over",
       {{true, Context(2, S, F, 100, 1)}, {true, Context(2, S, N, 300, 1)}}, {{2, S, N, 300, 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const Step &s : c.steps) ASSERT_EQ(0, AddReportInfo2Queue(&s.c, s.resend));
    std::vector<ReportInfoContext> q = ReportDiskFaultQueueSnapshot();
    ASSERT_EQ(c.queue.size(), q.size());
    for (size_t i = 0; i < q.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(1u, q[i].reportInfo.size());
      EXPECT_EQ(c.queue[i].slot, q[i].reportInfo[0].slotId);
      EXPECT_EQ(c.queue[i].type, q[i].reportInfo[0].diskFaultType);
      EXPECT_EQ(c.queue[i].status, q[i].reportInfo[0].reportType);
      EXPECT_EQ(c.queue[i].ms, q[i].reportInfo[0].timeStamp);
      EXPECT_EQ(c.queue[i].sends, q[i].reportCnt);
    }
    ReportDiskFaultQueueOnlyForTest(false);  // empties it for the next case
    ReportDiskFaultQueueOnlyForTest(true);
  }
}

// Notify types as the disk checks and the tool command give them, and what each queues.
TEST_F(DiskFaultQueue, NotifyTypesAndTheToolCommand) {
  struct Case {
    const char *name;
    Bytes body;  // a 0x52A body; empty: ReportDiskFault(notify, category, slot) instead
    int notify, category, slot;
    int status;
    bool queued;
    DISK_FAULT_TYPE type;
    REPORT_STATUS report;
  } cases[] = {
      {"slow disk", {}, 1, 0, 2, 0, true, DISK_FAULT_SLOW_DISK, REPORT_FAULT},
      {"SMART ended", {}, 2, 1, 0, 0, true, DISK_FAULT_SMART_INVALID, REPORT_NORMAL},
      {"RAID, any non-zero category ends it", {}, 7, 5, 1, 0, true, DISK_FAULT_RAID_DEGRADE, REPORT_NORMAL},
      {"disk faults", {}, 4, 0, 3, 0, true, DISK_FAULT_DISK_FAULTS, REPORT_FAULT},
      {"I/O blocked: nothing", {}, 6, 0, 1, 0, false, DISK_FAULT_BUTT, REPORT_FAULT},
      {"temperature: nothing", {}, 3, 0, 1, 0, false, DISK_FAULT_BUTT, REPORT_FAULT},
      {"type 5: nothing", {}, 5, 0, 1, 0, false, DISK_FAULT_BUTT, REPORT_FAULT},
      {"unknown: nothing", {}, 99, 0, 1, 0, false, DISK_FAULT_BUTT, REPORT_FAULT},
      {"tool {3, 4, 0}", [] {
         Bytes b;
         for (nrv_s32 v : {3, 4, 0}) Put(&b, v);
         return b;
       }(), 0, 0, 3, 0, true, DISK_FAULT_DISK_FAULTS, REPORT_FAULT},
      {"tool, I/O blocked", [] {
         Bytes b;
         for (nrv_s32 v : {1, 6, 0}) Put(&b, v);
         return b;
       }(), 0, 0, 1, 0, false, DISK_FAULT_BUTT, REPORT_FAULT},
      {"tool, 11 bytes", Bytes(11, 0), 0, 0, 0, DA_ERR_PARA, false, DISK_FAULT_BUTT, REPORT_FAULT},
      {"tool, 13 bytes", Bytes(13, 0), 0, 0, 0, DA_ERR_PARA, false, DISK_FAULT_BUTT, REPORT_FAULT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    if (c.body.empty()) {
      status = ReportDiskFault(4, c.notify, c.category, c.slot, "ESN", "/dev/sda");
    } else {
      Bytes body = c.body;
      norvane_agent_req_hdr req{0x52A, static_cast<uint32_t>(body.size()), 0, body.data()};
      norvane_agent_rsp_hdr rsp{-1, 7, nullptr};
      NotifyDiskStatus(&req, &rsp);
      status = rsp.status;
      EXPECT_EQ(0u, rsp.length);
    }
    EXPECT_EQ(c.status, status);
    std::vector<ReportInfoContext> q = ReportDiskFaultQueueSnapshot();
    ASSERT_EQ(c.queued ? 1u : 0u, q.size());
    if (c.queued) {
      const ReportInfoContext &r = q[0];
      EXPECT_EQ(SYS_DISK_FAULT_OPCODE, r.opcode);
      EXPECT_EQ(0u, r.reportCnt);
      EXPECT_EQ(3u, r.reportThresholdCnt);
      EXPECT_EQ(15u, r.retryInterval);
      EXPECT_EQ(60u, r.timeout);
      ASSERT_EQ(1u, r.num);
      EXPECT_EQ(c.slot, r.reportInfo[0].slotId);
      EXPECT_EQ(c.type, r.reportInfo[0].diskFaultType);
      EXPECT_EQ(c.report, r.reportInfo[0].reportType);
      EXPECT_NEAR(static_cast<double>(WallMs()), static_cast<double>(r.reportInfo[0].timeStamp), 60000.0);
    }
    ReportDiskFaultQueueOnlyForTest(false);
    ReportDiskFaultQueueOnlyForTest(true);
  }
  norvane_agent_rsp_hdr rsp{};
  EXPECT_EQ(DA_ERR_PARA, NotifyDiskStatus(nullptr, &rsp));
}

TEST(DiskFaultService, RefusesReportsUntilItRuns) {
  EXPECT_EQ(1, ReportDiskFault(4, 1, 0, 2, "ESN", "/dev/sda"));
  EXPECT_EQ(0, ReportDiskFault(4, 6, 0, 2, "ESN", "/dev/sda")) << "nothing to report is no failure";
  Bytes body;
  for (nrv_s32 v : {3, 4, 0}) Put(&body, v);
  norvane_agent_req_hdr req{0x52A, 12, 0, body.data()};
  norvane_agent_rsp_hdr rsp{};
  NotifyDiskStatus(&req, &rsp);
  EXPECT_EQ(1, rsp.status);
  ASSERT_EQ(0, StartReportDiskFaultService());
  EXPECT_EQ(1, StartReportDiskFaultService()) << "one thread";
  EXPECT_EQ(0, StopReportDiskFaultService());
  EXPECT_EQ(0, StopReportDiskFaultService());
  EXPECT_EQ(1, ReportDiskFault(4, 1, 0, 2, "ESN", "/dev/sda"));
}

// A stop that falls between the thread's look at its run flag and its taking the queue: the seam holds
// the thread there, once it has said so, until the stop has cleared the flag and given its wake-up. The
// thread, finding the queue empty, must see the flag under the lock rather than wait for that wake-up,
// so that the stop's join returns.
std::atomic<std::promise<void> *> g_at_take{nullptr};  // the case's, kept once the thread is there
void SayAndAwaitStop() {
  if (std::promise<void> *said = g_at_take.exchange(nullptr)) said->set_value();
  ReportDiskFaultTEST_AwaitStopAsked();
}

TEST(DiskFaultService, AStopBeforeTheThreadTakesTheQueueEndsIt) {
  std::promise<void> at_take_promise;
  std::future<void> at_take = at_take_promise.get_future();
  g_at_take.store(&at_take_promise);
  ReportDiskFaultTEST_SetBeforeTake(SayAndAwaitStop);
  struct HookOff {
    ~HookOff() {
      ReportDiskFaultTEST_SetBeforeTake(nullptr);
      g_at_take.store(nullptr);
    }
  } hook_off;
  ASSERT_EQ(0, StartReportDiskFaultService());
  at_take.wait();
  auto stop = std::make_shared<std::promise<int>>();
  std::future<int> stopped = stop->get_future();
  // Detached: with the fault its join does not return until the case wakes the thread.
  std::thread([stop] { stop->set_value(StopReportDiskFaultService()); }).detach();
  // The fault waits for good; a stop that works takes no time.
  const bool ended = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the thread waited for the wake-up its stop had given before";
  if (!ended) {
    // The wake-up it waits for: the thread and the stop end, and the cases after can start the service.
    ReportDiskFaultTEST_Wake();
    if (stopped.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // The stop holds the service's start and stop for good: every case after would wait on it.
      fprintf(stderr, "%s: the disk fault thread did not end once woken; ending the program\n",
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
      _exit(1);
    }
  }
  EXPECT_EQ(0, stopped.get());
}

// The thread, the agent's component endpoint and a stand-in vemra endpoint on loop-back, found through
// the endpoint settings file under the test's root. The wait clock is virtual: the 15-second pauses
// before resends take no time.
class DiskFaultDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "nrv_disk_fault_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    root_ = tmpl;
    ASSERT_TRUE(NrvMarkRoot(root_));
    setenv("NORVANE_ROOT", root_.c_str(), 1);
    std::filesystem::create_directories(root_ + "/opt/kelvane/vemra/conf");
    std::ofstream(root_ + VEMRA_PROCESS_CONFIG_FILE)
        << "[GLOBAL]\nlocal_ip=21:127.0.0.1:" << vemra_.port
        << "\nservice_comm_opcode=9\nservice_comm_pid=7\nservice_comm_sub_pid=3\n";
    EnsureCommEndpoints();
    nrv_wait_clock_virtual(true);
    ASSERT_EQ(0, StartReportDiskFaultService());
  }
  void TearDown() override {
    StopReportDiskFaultService();
    nrv_wait_clock_virtual(false);
    unsetenv("NORVANE_ROOT");
    std::filesystem::remove_all(root_);
  }
  // The message bodies the stand-in got (the component head taken off).
  std::vector<Bytes> Bodies() {
    std::lock_guard<std::mutex> lock(vemra_.mu);
    std::vector<Bytes> out;
    for (const auto &m : vemra_.got) out.emplace_back(m.begin() + std::min(m.size(), NRV_DR_MSG_HEAD_LEN), m.end());
    return out;
  }
  void Answer(FakeComponent::Answer how, const Bytes &records, int32_t status = 0) {
    std::lock_guard<std::mutex> lock(vemra_.mu);
    vemra_.answer = how;
    vemra_.records = records;
    vemra_.status = status;
  }
  static nrv_s32 SlotOf(const Bytes &body) {
    nrv_s32 slot = -1;
    if (body.size() == 46) memcpy(&slot, body.data() + 22, 4);
    return slot;
  }

  std::string root_;
  FakeComponent vemra_{2, 7, 3, 21};
};

TEST_F(DiskFaultDelivery, EachAnswerGivesItsNumberOfSends) {
  struct Case {
    const char *name;
    FakeComponent::Answer how;
    Bytes records;
    int32_t status;
    size_t sends;
  } cases[] = {
      {"accepted", FakeComponent::Answer::kRecords, SignedResult(0, 8), 0, 1},
      {"accepted, high bits set", FakeComponent::Answer::kRecords, SignedResult(0x100000000LL, 8), 0, 1},
      {"refused", FakeComponent::Answer::kRecords, SignedResult(1, 4), 0, 3},
      {"unreadable", FakeComponent::Answer::kRecords, Bytes{'n', 'o', 't', 'l', 'v'}, 0, 3},
      {"failed receive", FakeComponent::Answer::kFailed, {}, 7, 3},
  };
  size_t seen = 0;
  nrv_s32 slot = 10;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.how, c.records, c.status);
    unsigned long before = nrv_wait_clock_ms();
    const nrv_u64 from = WallMs();
    ASSERT_EQ(0, ReportDiskFault(4, 1, 0, slot, "ESN", "/dev/sda"));
    ASSERT_TRUE(vemra_.Await(seen + c.sends));
    unsigned long paused = nrv_wait_clock_ms() - before;
    std::vector<Bytes> bodies = Bodies();
    ASSERT_EQ(seen + c.sends, bodies.size());
    for (size_t i = seen; i < bodies.size(); ++i) {
      ASSERT_EQ(46u, bodies[i].size());
      nrv_u64 ms = 0;
      memcpy(&ms, bodies[i].data() + 38, 8);
      EXPECT_GE(ms, from);
      EXPECT_LE(ms, WallMs());
      EXPECT_EQ(Expected(DISK_FAULT_SLOW_DISK, static_cast<nrv_u32>(slot), REPORT_FAULT, ms), bodies[i]);
    }
    // Each resend waited its 15 seconds, and no pause began for a fourth send.
    EXPECT_GE(paused, (c.sends - 1) * 15000u);
    EXPECT_LT(paused, c.sends * 15000u);
    seen += c.sends;
    ++slot;
  }
  // A last accepted report: every earlier one ended where the table says (no send after its last).
  Answer(FakeComponent::Answer::kRecords, SignedResult(0, 8));
  ASSERT_EQ(0, ReportDiskFault(4, 1, 0, 99, "ESN", "/dev/sda"));
  ASSERT_TRUE(vemra_.Await(seen + 1));
  std::vector<Bytes> bodies = Bodies();
  ASSERT_EQ(seen + 1, bodies.size());
  EXPECT_EQ(99, SlotOf(bodies.back()));
  EXPECT_TRUE(ReportDiskFaultQueueSnapshot().empty());
}

// A node without the vemra service (no endpoint file): each send of a report fails at once, and its
// resend decision runs on the sending thread. The absence is said once, at its first send; the report
// goes out once the service is there.
TEST_F(DiskFaultDelivery, AnAbsentServiceIsSaidOnce) {
  ASSERT_EQ(0, StopReportDiskFaultService());
  ReportDiskFaultQueueOnlyForTest(true);  // resends are queued, not sent
  struct QueueOff {
    ~QueueOff() { ReportDiskFaultQueueOnlyForTest(false); }
  } queue_off;
  oru_peer_TEST_reset();
  ASSERT_EQ(0, oru_dir_init());
  nrv_test::RunLog log(root_);
  ASSERT_TRUE(log.ok());
  const std::string file = root_ + VEMRA_PROCESS_CONFIG_FILE;
  std::string settings;
  {
    std::ifstream in(file);
    std::getline(in, settings, '\0');
  }
  ASSERT_EQ(0, unlink(file.c_str()));
  ReportInfoContext c = Context(3, DISK_FAULT_SLOW_DISK, REPORT_NORMAL, WallMs());
  for (nrv_u32 send = 1; send <= 3; ++send) {
    c.reportCnt = send;
    EXPECT_EQ(0, ReportDiskFault2Vemra(&c)) << "handed to the message service, which answered the failure";
  }
  for (const auto &[site, n] : nrv_test::FailureSites(log.Text())) EXPECT_EQ(1, n) << site << "\n" << log.Text();
  const std::string text = log.Text(), absent = "no " + file + ": no vemra_core process of component daz";
  size_t at = text.find(absent);
  ASSERT_NE(std::string::npos, at) << text;
  const size_t begin = text.rfind('\n', at) + 1;  // 0 on the first line
  EXPECT_NE(std::string::npos, text.substr(begin, at - begin).find("[ERROR]")) << "said as an error";
  EXPECT_EQ(1u, ReportDiskFaultQueueSnapshot().size()) << "the resend decisions still ran";

  std::ofstream(file) << settings;
  Answer(FakeComponent::Answer::kRecords, SignedResult(0, 8));
  EXPECT_EQ(0, ReportDiskFault2Vemra(&c));
  ASSERT_TRUE(vemra_.Await(1));
  EXPECT_EQ(SlotOf(Bodies().front()), 3);
  EXPECT_NE(std::string::npos, log.Text().find("found " + file)) << log.Text();
}

}  // namespace
