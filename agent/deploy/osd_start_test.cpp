#include "osd_start.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/oru_time_out.h"
#include "deploy_hb_test_support.h"
#include "dido/media_table.h"
#include "dido/stand_in_dido.h"
#include "disk/dido_usr.h"
#include "disk/disk_treat.h"
#include "handlers/deploy_req_decode.h"
#include "utility/norvane_agent_err.h"

namespace {

using node_deploy_test::StartRecord;
using node_deploy_test::StartTest;

class OsdStart : public StartTest {
 protected:
  void SetUp() override {
    StartTest::SetUp();
    saved_usr_ = dido_usr_limits();
    // A relaunch asks the media service, which most cases do not run: one quick try.
    DidoUsrLimits usr;
    usr.recv_timeout_s = 5;
    usr.retry_wait = [](int, unsigned) {};
    usr.connect_tries = 1;
    TEST_dido_usr_set_limits(usr);
    DiskTreatLimits quick;
    quick.ready_polls = 3;
    quick.sleep_ms = [](unsigned) {};
    TEST_disk_treat_set_limits(quick);
  }
  void TearDown() override {
    for (const auto &[esn, fd] : fifos_) EXPECT_EQ(delete_fifo_for_only("OSD", esn.c_str(), fd), 0) << esn;
    fifos_.clear();
    EXPECT_EQ(access(FifoPath("_OSD").c_str(), F_OK), -1) << "no FIFO left";
    TEST_dido_usr_set_limits(saved_usr_);
    TEST_disk_treat_set_limits(DiskTreatLimits{});
    StartTest::TearDown();
  }
  // Launched records of pool 3 with their FIFOs made, as a batch has them before the wait.
  std::vector<osd_process_info_t> Launched(const std::vector<std::string> &esns) {
    std::vector<osd_process_info_t> recs(esns.size());
    for (size_t i = 0; i < esns.size(); ++i) {
      osd_process_info_t &r = recs[i];
      snprintf(r.osd_esn, sizeof(r.osd_esn), "%s", esns[i].c_str());
      snprintf(r.conf_file, sizeof(r.conf_file), "/opt/kelvane/persistence_layer/osd/conf/osd_3.cfg");
      snprintf(r.disk_name, sizeof(r.disk_name), "sd%c", static_cast<char>('b' + i % 20));
      r.slot_id = static_cast<int>(i);
      r.process_status = 1;
      r.poolId = 3;
      r.vnode_id = 9;
      if (i < 3) {
        int fd = create_fifo_for_process("OSD", r.osd_esn);
        EXPECT_GE(fd, 0);
        fifos_.emplace_back(esns[i], fd);
      }
    }
    return recs;
  }
  std::vector<std::pair<std::string, int>> fifos_;
  DidoUsrLimits saved_usr_;
};

StartRecord Hb(const char *esn, int retcode, int detail) {
  return {"OSD", esn, "flag=0 retcode=" + std::to_string(retcode) + " detail=" + std::to_string(detail)};
}

constexpr const char *kRunning = "norvane_agent_handle_monitor_process.sh monitor_process?osd_status* result=0;value=1;";

// A 60-s time-out: up to 12 virtual passes, each running the status script per OSD without a
// heartbeat; some seconds on a loaded machine.
TEST_F(OsdStart, WholeDiskWaitSequences) {
  struct {
    const char *name;
    std::map<int, std::vector<StartRecord>> feed;
    const char *reply;
    int status;
    unsigned long waited_ms;
    int status_runs;  // runs of the status script, -1 unchecked
  } const cases[] = {
      {"all start", {{1, {Hb("OA", 0, 0)}}, {2, {Hb("OB", 0, 0)}}}, kRunning, 0, 15000, 1},
      {"one started, one refused", {{1, {Hb("OA", 0, 0), Hb("OB", 3, 777)}}}, nullptr, 0, 10000, 0},
      {"both refused: the last refusal's detail", {{1, {Hb("OA", 3, 777), Hb("OB", 1, 555)}}}, nullptr, 555, 10000, 0},
      // A refusal's detail is kept while the other OSD goes on waiting.
      {"refused, the other times out", {{1, {Hb("OA", 3, 777)}}}, kRunning, 777, 60000, 12},
      // A process that runs without a heartbeat is never relaunched.
      {"running without a heartbeat", {}, kRunning, DA_ERR_START_PROCESS_TIMEOUT, 60000, 24},
      // Every pass relaunches both; the whole-disk relaunch fails here and is only logged.
      {"never running", {}, nullptr, DA_ERR_START_PROCESS_TIMEOUT, 60000, 24},
      {"aborted and relaunched, then started", {{3, {Hb("OA", 2, 0), Hb("OB", 0, 0)}}, {4, {Hb("OA", 0, 0)}}},
       kRunning, 0, 25000, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.reply != nullptr) AddReply(c.reply);
    std::vector<osd_process_info_t> recs = Launched({"OA", "OB"});
    FeedAtPolls("_OSD", c.feed);
    EXPECT_EQ(check_osd_start_status(recs.data(), 2, 60, 0), c.status);
    EXPECT_EQ(nrv_wait_clock_ms(), c.waited_ms);
    if (c.status_runs >= 0) {
      EXPECT_EQ(CallsWith("[monitor_process] [osd_status]"), c.status_runs) << Calls();
    }
    EXPECT_EQ(CallsWith("[add_osd]"), 0) << "a whole-disk relaunch needs the pool record";
    TearDown();
  }
}

TEST_F(OsdStart, BadArgumentsAndBatchOverFiveHundredTwelve) {
  std::vector<osd_process_info_t> recs(513);
  EXPECT_EQ(check_osd_start_status(recs.data(), 513, 540, 0), 1);
  EXPECT_EQ(check_osd_start_status(recs.data(), 0, 540, 0), 1);
  EXPECT_EQ(check_osd_start_status(recs.data(), 2, 0, 0), 1);
  EXPECT_EQ(check_osd_start_status(nullptr, 2, 540, 0), 1);
  EXPECT_EQ(nrv_wait_clock_ms(), 0u) << "refused before any wait";
  // 512 OSDs are waited for (none launched here, so nothing is polled): one pass, then the time-out.
  std::vector<osd_process_info_t> many(512);
  EXPECT_EQ(check_osd_start_status(many.data(), 512, 5, 0), DA_ERR_START_PROCESS_TIMEOUT);
  EXPECT_EQ(nrv_wait_clock_ms(), 5000u);
  EXPECT_EQ(CallsWith("[osd_status]"), 0);
}

// The SSD-slice relaunch against the stand-in media service: the slice is written again under its
// own offset and size, then the OSD is launched.
TEST_F(OsdStart, SsdSliceRelaunchWritesTheSliceThenLaunches) {
  nrv_test::WriteMediaTable(root_->root(), {{"nvme0n1", "SSDCARD", DIDO_MEDIA_TYPE_NVME_SSD, 5001, 512}});
  nrv_test::StandInDido dido(root_->root());
  ASSERT_TRUE(dido.Start());
  std::vector<osd_process_info_t> recs = Launched({"SSDCARD_2"});
  recs[0].host_id = 4;
  recs[0].start_pos = 99999989760ULL;
  recs[0].osd_size = 99999547392ULL;
  AddReply(kRunning);
  FeedAtPolls("_OSD", {{1, {Hb("SSDCARD_2", 2, 0)}}, {2, {Hb("SSDCARD_2", 0, 0)}}});
  EXPECT_EQ(check_osd_start_status(recs.data(), 1, 540, 1), 0);
  std::vector<std::string> launch;
  for (const std::string &l : CallLines()) {
    if (l.find("write_ssd_disk_info") != std::string::npos || l.find("[add_osd]") != std::string::npos) {
      launch.push_back(l);
    }
  }
  const std::vector<std::string> want = {
      "norvane_agent_handle.sh [write_ssd_disk_info] [SSDCARD_2] [/dev/nvme0n1] [0] [99999989760] [99999547392] "
      "[/opt/kelvane/persistence_layer/osd/conf/osd_3.cfg] [4]",
      "norvane_agent_handle.sh [add_osd] [async_ssd_add] [SSDCARD_2] [/dev/nvme0n1] [0] [99999989760] [99999547392] "
      "[/opt/kelvane/persistence_layer/osd/conf/osd_3.cfg] [4] [0] [0] [9]"};
  EXPECT_EQ(launch, want) << Calls();
  dido.Stop();
}

TEST_F(OsdStart, OnlyOsdsNotRunningHealthilyInThePoolAreStartedAgain) {
  auto healthy = [](process_node_s *n) {
    n->process.is_monitor = 0;
    n->process.status = 0;
  };
  healthy(Link("OSD", "SAME", 3));
  healthy(Link("OSD", "OTHERPOOL", 4));
  Link("OSD", "UNWATCHED", 3)->process.is_monitor = 1;
  Link("OSD", "DOWN", 3)->process.status = 1;
  std::vector<osd_info_v52> list(5);
  const char *sns[] = {"NEW", "SAME", "OTHERPOOL", "UNWATCHED", "DOWN"};
  for (int i = 0; i < 5; ++i) snprintf(list[i].osd_sn, sizeof(list[i].osd_sn), "%s", sns[i]);
  add_osd_req_v52 *need = get_need_add_osd_info_v52(list.data(), 5 * sizeof(osd_info_v52), 3);
  ASSERT_NE(need, nullptr);
  ASSERT_EQ(need->osd_info_len, 4 * sizeof(osd_info_v52));
  EXPECT_EQ(need->poolId, 3);
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) got.push_back(need->osd_info[i].osd_sn);
  EXPECT_EQ(got, (std::vector<std::string>{"NEW", "OTHERPOOL", "UNWATCHED", "DOWN"}));
  free_add_osd_req_v52(need);
  // All healthy: an empty list, not a failure.
  need = get_need_add_osd_info_v52(&list[1], sizeof(osd_info_v52), 3);
  ASSERT_NE(need, nullptr);
  EXPECT_EQ(need->osd_info_len, 0u);
  free_add_osd_req_v52(need);
  EXPECT_EQ(get_need_add_osd_info_v52(list.data(), 1121, 3), nullptr);
}

TEST(OsdStartRules, SlicePathAndTimeOut) {
  struct {
    int type;
    nrv_u16 pool;
    bool ssd;
  } const cases[] = {{1, 3, true}, {8, 3, true}, {2, 200, true}, {3, 128, true}, {2, 100, false},
                     {3, 256, false}, {4, 200, false}, {5, 3, false}, {11, 3, false}, {6, 200, false}};
  for (const auto &c : cases) EXPECT_EQ(IsSsdOsdSlot(c.type, c.pool), c.ssd) << c.type << " " << c.pool;
  EXPECT_EQ(get_osd_timeout("no_such_time_out"), 540);
  EXPECT_EQ(get_osd_timeout(nullptr), 540);
  int ret_list[4] = {1, 3, 2, 0};
  EXPECT_EQ(get_not_poll_again_osd_num(ret_list, 4), 2);
}

TEST_F(OsdStart, RegistrationRefusesWhatItCannotRead) {
  add_osd_req_v52 req{};
  EXPECT_EQ(add_osd_info_to_agent_monitor(nullptr, 1, 52), DA_ERR_PARA);
  EXPECT_EQ(add_osd_info_to_agent_monitor(&req, 0, 52), DA_ERR_PARA);
  EXPECT_EQ(add_osd_info_to_agent_monitor(&req, 1, 52), DA_ERR_PARA) << "no records";
  std::vector<osd_info_v52> list(1);
  req.osd_info = list.data();
  req.osd_info_len = sizeof(osd_info_v52);
  EXPECT_EQ(add_osd_info_to_agent_monitor(&req, 2, 52), DA_ERR_PARA) << "more than the list holds";
  EXPECT_EQ(add_osd_info_to_agent_monitor(&req, 1, 41), DA_ERR_PARA) << "older layouts are not read";
}

}  // namespace
