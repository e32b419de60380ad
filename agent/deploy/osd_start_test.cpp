#include "osd_start.h"

#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/oru_time_out.h"
#include "deploy_hb_test_support.h"
#include "dido/media_table.h"
#include "dido/stand_in_dido.h"
#include "disk/dido_usr.h"
#include "disk/disk_treat.h"
#include "handlers/deploy_req_decode.h"
#include "supervision/storage_pool.h"
#include "utility/norvane_agent_err.h"

namespace {

using node_deploy_test::StartRecord;
using node_deploy_test::StartTest;

// Base fixture: it replaces the waits and retries of the media and disk helpers with quick ones
// and owns the FIFOs made for launched records.
class OsdStart : public StartTest {
 protected:
  void SetUp() override {
    StartTest::SetUp();
    saved_usr_ = dido_usr_limits();
    // A relaunch asks the media service, which most cases do not run: one quick try.
    DidoUsrLimits usr;
    usr.recv_timeout_s = 5;
    // No pause between retries; with a single connect try as well, a relaunch without the media
    // service fails quickly instead of slowing down every pass.
    usr.retry_wait = [](int, unsigned) {};
    usr.connect_tries = 1;
    TEST_dido_usr_set_limits(usr);
    DiskTreatLimits quick;
    quick.ready_polls = 3;
    quick.sleep_ms = [](unsigned) {};
    TEST_disk_treat_set_limits(quick);
  }
  void TearDown() override {
    // The OSDs' FIFOs are deleted first, because the check below expects the shared one to be gone
    // by then.
    for (const auto &[esn, fd] : fifos_) EXPECT_EQ(delete_fifo_for_only("OSD", esn.c_str(), fd), 0) << esn;
    // Emptied so that a second TearDown in the same test, as after a table-driven loop, does not
    // delete the FIFOs again.
    fifos_.clear();
    EXPECT_EQ(access(FifoPath("_OSD").c_str(), F_OK), -1) << "no FIFO left";
    TEST_dido_usr_set_limits(saved_usr_);
    TEST_disk_treat_set_limits(DiskTreatLimits{});
    StartTest::TearDown();
  }
  // Launched records of pool 3 with their FIFOs made, as a batch has them before the wait.
  std::vector<osd_process_info_t> Launched(const std::vector<std::string> &esns) {
    // Value-initialised, so the fields not set below, such as host_id, start_pos and osd_size, are
    // 0.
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
      // Only the first three records get a FIFO, and each one made is noted in fifos_ for
      // TearDown.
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

// Hb("OB", 3, 777) gives "flag=0 retcode=3 detail=777". In these tests retcode 0 is a started OSD,
// 1 and 3 are refusals whose detail may become the batch's status, and 2 is an aborted start that
// is relaunched.
StartRecord Hb(const char *esn, int retcode, int detail) {
  return {"OSD", esn, "flag=0 retcode=" + std::to_string(retcode) + " detail=" + std::to_string(detail)};
}

// With this reply the status check finds the process running. Without it, an OSD that sent no
// heartbeat counts as not running and is relaunched on each pass.
constexpr const char *kOsdRunning = "norvane_agent_handle_monitor_process.sh monitor_process?osd_status* result=0;value=1;";

// A 60-s time-out: up to 12 virtual passes, each running the status script per OSD without a
// heartbeat; some seconds on a loaded machine.
TEST_F(OsdStart, WholeDiskWaitSequences) {
  struct {
    const char *name;
    std::map<int, std::vector<StartRecord>> feed;
    const char *reply;
    int status;
    // The wait ends one 5-s pass after the pass that brings the last result: poll 1 gives 10000,
    // poll 2 gives 15000 and poll 4 gives 25000. While an OSD still has no result it goes on to
    // 60000.
    unsigned long waited_ms;
    // One run per pass for each OSD without a heartbeat: two silent OSDs over 12 passes give 24,
    // and two silent passes before the heartbeats of poll 3 give 4.
    int status_runs;  // runs of the status script, -1 unchecked
  } const cases[] = {
      {"all start", {{1, {Hb("OA", 0, 0)}}, {2, {Hb("OB", 0, 0)}}}, kOsdRunning, 0, 15000, 1},
      {"one started, one refused", {{1, {Hb("OA", 0, 0), Hb("OB", 3, 777)}}}, nullptr, 0, 10000, 0},
      {"both refused: the last refusal's detail", {{1, {Hb("OA", 3, 777), Hb("OB", 1, 555)}}}, nullptr, 555, 10000, 0},
      // A refusal's detail is kept while the other OSD goes on waiting.
      {"refused, the other times out", {{1, {Hb("OA", 3, 777)}}}, kOsdRunning, 777, 60000, 12},
      // A process that runs without a heartbeat is never relaunched.
      {"running without a heartbeat", {}, kOsdRunning, DA_ERR_START_PROCESS_TIMEOUT, 60000, 24},
      // Every pass relaunches both; the whole-disk relaunch fails here and is only logged.
      {"never running", {}, nullptr, DA_ERR_START_PROCESS_TIMEOUT, 60000, 24},
      {"aborted and relaunched, then started", {{3, {Hb("OA", 2, 0), Hb("OB", 0, 0)}}, {4, {Hb("OA", 0, 0)}}},
       kOsdRunning, 0, 25000, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh clock and call list, since the waited time and the number of script
    // runs are compared as totals.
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
  // One more than OSD_START_MAX_NUM; the next three calls try a count of 0, a time-out of 0 and a
  // null list.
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
  // The table lists the card as SSDCARD while the OSD is SSDCARD_2, so its device is found only if
  // the slice part of the serial is left out.
  nrv_test::WriteMediaTable(root_->root(), {{"nvme0n1", "SSDCARD", DIDO_MEDIA_TYPE_NVME_SSD, 5001, 512}});
  nrv_test::StandInDido dido(root_->root());
  ASSERT_TRUE(dido.Start());
  std::vector<osd_process_info_t> recs = Launched({"SSDCARD_2"});
  // The three values differ, so arguments in the wrong order would show. The record's disk_name is
  // sdb, yet /dev/nvme0n1 is expected, because the relaunch looks the disk up by serial.
  recs[0].host_id = 4;
  recs[0].start_pos = 99999989760ULL;
  recs[0].osd_size = 99999547392ULL;
  AddReply(kOsdRunning);
  // Retcode 2 at the first poll causes the relaunch; 0 at the second reports the OSD as started.
  FeedAtPolls("_OSD", {{1, {Hb("SSDCARD_2", 2, 0)}}, {2, {Hb("SSDCARD_2", 0, 0)}}});
  EXPECT_EQ(check_osd_start_status(recs.data(), 1, 540, 1), 0);
  std::vector<std::string> launch;
  // Keeps only the slice write and the launch, so status runs do not disturb the comparison while
  // the order of these two still counts.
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

// An OSD is left out only when it is linked in the requested pool with is_monitor 0 and status 0.
// SAME alone meets all of this. NEW is not linked, and OTHERPOOL, UNWATCHED and DOWN each miss one
// condition, so these four stay, in request order.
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
  // Null stands for an error, here a length the function refuses, and so differs from the empty
  // list above.
  EXPECT_EQ(get_need_add_osd_info_v52(list.data(), 1121, 3), nullptr);
}

// Types 1 and 8 take the slice path even in pool 3, while 2 and 3 do so only in pools 128-255: 128
// is accepted, 100 and 256 are not.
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
  // Only the 1 and the 3 count, hence 2 of the 4 entries; the 2 stands for an aborted start, which
  // may be polled again.
  int ret_list[4] = {1, 3, 2, 0};
  EXPECT_EQ(get_not_poll_again_osd_num(ret_list, 4), 2);
}

// The arguments alone cause these refusals: a null request, a count of 0, a request without a
// list, and a count of 2 against the length of one record.
TEST_F(OsdStart, RegistrationRefusesWhatItCannotRead) {
  add_osd_req_v52 req{};
  EXPECT_EQ(add_osd_info_to_agent_monitor(nullptr, 1, 52), DA_ERR_PARA);
  EXPECT_EQ(add_osd_info_to_agent_monitor(&req, 0, 52), DA_ERR_PARA);
  EXPECT_EQ(add_osd_info_to_agent_monitor(&req, 1, 52), DA_ERR_PARA) << "no records";
  std::vector<osd_info_v52> list(1);
  req.osd_info = list.data();
  req.osd_info_len = sizeof(osd_info_v52);
  EXPECT_EQ(add_osd_info_to_agent_monitor(&req, 2, 52), DA_ERR_PARA) << "more than the list holds";
}

}  // namespace

namespace {

using node_deploy_test::StartRecord;

// A whole-disk batch of pool 3 on two HDDs of the stand-in media service.
class OsdBatch : public OsdStart {
 protected:
  void SetUp() override {
    OsdStart::SetUp();
    // Pool records live in process memory and would carry over between cases; the case without
    // pool parameters depends on starting with none.
    clear_all_pool_storage_info();
    // The device names and the numbers 5 and 6 come back in the expected script lines, which take
    // them from this table and not from the request.
    nrv_test::WriteMediaTable(root_->root(), {{"sdb", "HDDA01", DIDO_MEDIA_TYPE_SAS_HDD, 5, 512},
                                              {"sdc", "HDDB02", DIDO_MEDIA_TYPE_SAS_HDD, 6, 512}});
    dido_ = std::make_unique<nrv_test::StandInDido>(root_->root());
    ASSERT_TRUE(dido_->Start());
    // Verification is off, so a normal batch makes no disk_verification call; one failing case
    // switches it on.
    oru_test::WriteFile(OsdConf(), "[NRV_OSD]\np_disk_verification=false\n", 0600);
    AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:;");
  }
  void TearDown() override {
    // The pointer is already null when a table-driven loop ran its own TearDown before the
    // fixture's final one.
    if (dido_) dido_->Stop();
    dido_.reset();
    clear_all_pool_storage_info();
    OsdStart::TearDown();
  }
  static std::string OsdConf() { return root_->Path("/opt/kelvane/persistence_layer/osd/conf/osd_3_conf.cfg"); }
  // Returns void because ASSERT_EQ requires it; a failure there ends this helper, not the calling
  // test.
  static void Pool(nrv_u16 id, nrv_u8 type) {
    storage_param p{};
    p.pool_param.poolId = id;
    p.pool_param.stoarge_type = type;
    p.pool_param.own_side = 1;
    ASSERT_EQ(save_pool_storage_info_2_mem(&p), 0);
  }
  // A request of pool 3 with the given serials, vnode 9.
  static std::vector<osd_info_v52> List(const std::vector<std::string> &sns) {
    std::vector<osd_info_v52> list(sns.size());
    for (size_t i = 0; i < sns.size(); ++i) {
      snprintf(list[i].osd_sn, sizeof(list[i].osd_sn), "%s", sns[i].c_str());
      list[i].pool_id = 3;
      list[i].vnode_id = 9;
    }
    return list;
  }
  static int Start(std::vector<osd_info_v52> &list) {
    add_osd_req_v52 req{};
    req.poolId = 3;
    req.osd_info = list.data();
    req.osd_info_len = static_cast<nrv_u32>(list.size() * sizeof(osd_info_v52));
    return start_osd_server_v52(&req, 52);
  }
  // The batch's own script calls, in order.
  static std::vector<std::string> BatchCalls() {
    std::vector<std::string> out;
    for (const std::string &l : CallLines()) {
      for (const char *word : {"[check_osd_file_valid]", "[power_on_and_turn_up]", "[close_cache]",
                               "[disk_verification]", "[add_osd]", "[clear_flush_cfg]"}) {
        // Other calls, such as status runs and disk inquiries, are left out, so an expected list
        // need not name them.
        if (l.find(word) != std::string::npos) out.push_back(l);
      }
    }
    return out;
  }
  std::unique_ptr<nrv_test::StandInDido> dido_;
};

const std::string kConf3 = "/opt/kelvane/persistence_layer/osd/conf/osd_3_conf.cfg";
const std::string kLaunchA = "norvane_agent_handle.sh [add_osd] [async_hdd_add] [HDDA01] [/dev/sdb] [5] [" + kConf3 +
                             "] [0] [4] [0] [9]";
const std::string kLaunchB = "norvane_agent_handle.sh [add_osd] [async_hdd_add] [HDDB02] [/dev/sdc] [6] [" + kConf3 +
                             "] [0] [4] [0] [9]";

// Both OSDs launched 1 s apart, each after its disk was powered up and its cache closed; both report
// their start at the first poll. The FIFOs are gone afterwards (checked by the fixture).
TEST_F(OsdBatch, WholeDiskBatchLaunchesInOrderAndWaitsForTheHeartbeats) {
  Pool(3, DIDO_MEDIA_TYPE_SAS_HDD);
  std::vector<osd_info_v52> list = List({"HDDA01", "HDDB02"});
  // Sleeps 1 and 2 are the launch spacing; the first 5-s poll is sleep 3.
  FeedAtPolls("_OSD", {{3, {Hb("HDDA01", 0, 0), Hb("HDDB02", 0, 0)}}});
  EXPECT_EQ(Start(list), 0);
  // Both disks are powered up and have their caches closed before the first launch, so a bad
  // second disk is noticed before anything has started.
  const std::vector<std::string> want = {
      "norvane_agent_handle.sh [clear_flush_cfg]",
      "norvane_agent_handle.sh [check_osd_file_valid]",
      "norvane_agent_handle.sh [power_on_and_turn_up] [sdb] [5]",
      "norvane_agent_handle.sh [close_cache] [4] [/dev/sdb] [3] [1] [1]",
      "norvane_agent_handle.sh [power_on_and_turn_up] [sdc] [6]",
      "norvane_agent_handle.sh [close_cache] [4] [/dev/sdc] [3] [1] [1]",
      kLaunchA,
      kLaunchB,
  };
  EXPECT_EQ(BatchCalls(), want) << Calls();
  EXPECT_EQ(nrv_wait_clock_ms(), 2000u + 10000u) << "two launch spacings, then two 5-s passes";
}

// Each failing step ends the batch with its own status before any later step runs, and no FIFO stays.
TEST_F(OsdBatch, FailingStepsEndTheBatchWithTheirStatus) {
  struct {
    const char *name;
    nrv_u8 pool_type;  // 0: no pool record
    std::vector<std::string> sns;
    const char *reply;
    const char *conf;  // the pool's OSD configuration, null: none
    int status;
    // 0 in every case, since all these failures come before the launch step.
    int launches;
  } const cases[] = {
      {"no pool parameters", 0, {"HDDA01"}, nullptr, "", 543013, 0},
      {"storage type outside every path", 6, {"HDDA01"}, nullptr, "", DA_ERR_ILLEGAL_DISK_TYPE, 0},
      {"OSD files invalid", 4, {"HDDA01"}, "norvane_agent_handle.sh check_osd_file_valid result=1;value=bad;", "",
       DA_ERR_ADD_OSD, 0},
      {"disk not on the node", 4, {"HDDA01", "NOSUCH"}, nullptr, "", DA_ERR_INQUIRY_DISK_INFO, 0},
      {"power on fails", 4, {"HDDA01"}, "norvane_agent_handle.sh power_on_and_turn_up* result=1;value=no;", "",
       DA_ERR_ADD_OSD, 0},
      {"cache stays on", 4, {"HDDA01"}, "norvane_agent_handle.sh close_cache* result=1;value=no;", "",
       DA_ERR_CLOSE_CACHE, 0},
      {"verification refuses the disk", 4, {"HDDA01"}, "norvane_agent_handle.sh disk_verification* result=1;value=no;",
       "[NRV_OSD]\np_disk_verification=true\n", 501026, 0},
      {"pool switches unreadable", 4, {"HDDA01"}, nullptr, nullptr, DA_ERR_READ_NORVANE_FILE, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Type 0 leaves pool 3 without a record, which must end in 543013.
    if (c.pool_type != 0) Pool(3, c.pool_type);
    if (c.reply != nullptr) AddReply(c.reply);
    // Null deletes the configuration SetUp wrote, and a case with a text of its own replaces it;
    // otherwise SetUp's file stays.
    if (c.conf == nullptr) {
      unlink(OsdConf().c_str());
    } else if (c.conf[0] != '\0') {
      oru_test::WriteFile(OsdConf(), c.conf, 0600);
    }
    std::vector<osd_info_v52> list = List(c.sns);
    EXPECT_EQ(Start(list), c.status);
    EXPECT_EQ(CallsWith("[add_osd]"), c.launches) << Calls();
    EXPECT_EQ(CallsWith("[osd_status]"), 0) << "no wait";
    TearDown();
  }
}

// OSDs that run healthily in the pool are not started again: nothing is launched, no FIFO is made.
TEST_F(OsdBatch, HealthyOsdsAreNotStartedAgain) {
  Pool(3, DIDO_MEDIA_TYPE_SAS_HDD);
  // The node meets every condition for a healthy OSD of pool 3, so nothing remains to be started
  // and the batch still returns 0.
  process_node_s *node = Link("OSD", "HDDA01", 3);
  node->process.is_monitor = 0;
  node->process.status = 0;
  std::vector<osd_info_v52> list = List({"HDDA01"});
  EXPECT_EQ(Start(list), 0);
  // clear_flush_cfg is the one batch call left, so it comes before the selection; the file check
  // and the disk steps are not reached.
  EXPECT_EQ(BatchCalls(), std::vector<std::string>{"norvane_agent_handle.sh [clear_flush_cfg]"});
}

TEST(OsdSliceRules, FixedSizeAndStartPosition) {
  EXPECT_EQ(get_fixed_osd_size(4, 100000000000ULL, 3), 99999989760ULL);
  EXPECT_EQ(get_fixed_osd_size(5, 100000000000ULL, 3), 99999547392ULL);
  storage_param pool{};
  pool.pool_param.poolId = 130;
  pool.pool_param.stoarge_type = DIDO_MEDIA_TYPE_SAS_SSD;
  osd_info_v52 osd{};
  // CARD9, the part before the underscore, is what is compared with dev_esn below; slot 7 is set
  // separately.
  snprintf(osd.osd_sn, sizeof(osd.osd_sn), "CARD9_7");
  osd.slot_no = 7;
  nrv_u64 start = 0;
  EXPECT_EQ(add_osd_and_start_v52_get_start_position(nullptr, &osd, &pool, 3, 1000, &start), 0);
  EXPECT_EQ(start, 1000u) << "slot 7 of 3 per card: the second slice";
  EXPECT_EQ(add_osd_and_start_v52_get_start_position(nullptr, &osd, &pool, 0, 1000, &start), 1);
  // With a media list: the card's offset (its size in 2^30-byte units for SAS SSDs) is added; no
  // matching card leaves the start as it was.
  std::vector<unsigned char> buf(sizeof(scan_media_rsp_t) + 2 * sizeof(uvo_media_info_t), 0);
  auto *media = reinterpret_cast<scan_media_rsp_t *>(buf.data());
  media->media_num = 2;
  uvo_media_info_t card{};
  snprintf(card.dev_esn, sizeof(card.dev_esn), "OTHER");
  card.dev_size = 1;
  memcpy(&media->p_media_info[0], &card, sizeof(card));
  start = 0;
  // Only the OTHER record is visible to the search here; CARD9 is added as the second record
  // afterwards.
  media->media_num = 1;
  EXPECT_EQ(add_osd_and_start_v52_get_start_position(media, &osd, &pool, 3, 1000, &start), 0);
  EXPECT_EQ(start, 0u);
  snprintf(card.dev_esn, sizeof(card.dev_esn), "CARD9");
  card.dev_size = 2;
  memcpy(&media->p_media_info[1], &card, sizeof(card));
  media->media_num = 2;
  EXPECT_EQ(add_osd_and_start_v52_get_start_position(media, &osd, &pool, 3, 1000, &start), 0);
  // 1000 for the second slice plus a dev_size of 2 in 2^30-byte units, 2147484648 in all; the
  // OTHER record adds nothing.
  EXPECT_EQ(start, 1000u + 2 * (1ULL << 30));
}

}  // namespace
