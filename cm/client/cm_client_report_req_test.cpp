// A new master's report request (50, or 70 from a heartbeat answer): only a newer master version is
// taken, and then the master followed, its acknowledgement restarted, a heartbeat sent at once and the
// DS's status handlers called without the big lock.
#include "cm_client_report_req.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm_client_fsm.h"
#include "cm_client_handle_msg.h"
#include "cm_client_inner_msg.h"
#include "cm_client_test_util.h"
#include "msg/cm_msg_head.h"
#include "msg/cm_pb_msg.h"
#include "msg/cmc_server_client_codec.h"

namespace report_req_test {

using namespace cmc_test;

// Status handlers take no argument, so they can only report through globals. The names are kept in
// call order, and the tests compare that order too.
std::vector<std::string> g_status_calls;
// Only ever OR-ed by the handlers, so one call under the lock stays visible until the next SetUp.
bool g_status_locked = false;
bool held() { return cm_test::holds_big_lock(); }
void StatusA1() {
  g_status_locked |= held();
  g_status_calls.push_back("A1");
}
void StatusA2() {
  g_status_locked |= held();
  g_status_calls.push_back("A2");
}
void StatusB() {
  g_status_locked |= held();
  g_status_calls.push_back("B");
}

// Three virtual clients of LS 5 in one cluster: two on DS A with different handlers and one on DS
// B. Server base_ + 1 starts as the master, and requests come in the name of base_ + 3.
class CmcReportReq : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    // Without this flag the shared request function returns before it looks up a client; TearDown
    // sets it back to 0.
    cm_client_set_common_init(1);
    g_status_calls.clear();
    g_status_locked = false;
    base_ = next_server_base();
    name_ = "report" + std::to_string(base_);
    cms_ = cluster(name_, hosts(base_, 3));
    ASSERT_NE(nullptr, cms_);
    // DS A appears twice so that a request for it must call both handlers and leave B's alone.
    const struct {
      const char *ds;
      CM_HANDLE_STATUS status;
    } clients[] = {{"A", StatusA1}, {"A", StatusA2}, {"B", StatusB}};
    for (const auto &k : clients) {
      CM_REG_COMMON_LS_S r = reg(5, k.ds, CM_CLIENT_TYPE_VIRTUAL);
      r.handleStatus = k.status;
      auto c = open(cms_, CM_DEFAULT_GROUP_NAME, 5, r);
      ASSERT_NE(nullptr, c);
    }
    ls_ = opened_.front()->get_local_service();
    BigLock lock;
    ASSERT_EQ(0, ls_->update_master_address(base_ + 1));
    ls_->get_hb_inst()->state = CM_CLIENT_HB_STATE_WORK;
  }
  void TearDown() override {
    // The fixture's own reference goes first, so that it does not keep the local service alive
    // through the base class's teardown.
    ls_.reset();
    cm_client_set_common_init(0);
    ClientTree::TearDown();
  }
  // The new master base + 3 asks LS 5 of this cluster for the reports of a DS.
  void request(u64 version, const char *ds, bool by_heartbeat) {
    if (by_heartbeat) {
      ASSERT_EQ(0, cm_lsReportStateTriggeredByHB("10.0.0.3", base_ + 3, name_.c_str(), CM_DEFAULT_GROUP_NAME, 5, ds,
                                                 version));
      const auto posted = msg_.wait_posted(msg_.posted_count());
      ASSERT_EQ(CM_MSG_TYPE_REPORT_LS_STATE_HB_TRIGGERED, posted.back().type);
      // The posted bytes are copied and handed to the handler on the test's own thread, under the
      // lock it expects to hold.
      std::vector<char> body = posted.back().payload;
      BigLock lock;
      cm_lsReportStateTriggeredByHbFn(body.data(), static_cast<u32>(body.size()), nullptr);
      return;
    }
    // This road goes through the real encoder, and the handler decodes the buffer again, so the
    // names and versions must survive both.
    cmc_report_kv_state_req_t req{};
    req.cm_master.cm_id = base_ + 3;
    req.cm_master.masterVersion = version;
    req.cm_client.ls_id = 5;
    snprintf(req.ds_name, sizeof req.ds_name, "%s", ds);
    snprintf(req.md_name, sizeof req.md_name, "%s", CM_DEFAULT_GROUP_NAME);
    snprintf(req.cluster_name, sizeof req.cluster_name, "%s", name_.c_str());
    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0, encodeReportKvStateReq(&req, &buf, &len));
    {
      BigLock lock;
      cm_client_report_state_fn(static_cast<char *>(buf), len, nullptr);
    }
    freePbMsg(&buf);
  }
  // Counts every heartbeat sent so far in the test, so callers compare it with a value taken
  // beforehand.
  size_t heartbeats() {
    size_t n = 0;
    for (const auto &s : msg_.sent()) n += s.param.cmd_type == CM_MSG_TYPE_HB_EX;
    return n;
  }

  u32 base_ = 0;
  std::string name_;
  std::shared_ptr<cm_server_info> cms_;
  std::shared_ptr<local_service> ls_;
};

TEST_F(CmcReportReq, OnlyANewerMasterVersionIsTaken) {
  struct Case {
    const char *what;
    u64 recorded, received;
    bool taken;
    u64 version_after;
  };
  // Row order matters because the recorded version cannot be lowered again: 3 is recorded first,
  // the first row raises it to 5, and the later rows start from 5.
  const Case cases[] = {
      {"newer", 3, 5, true, 5},
      {"same", 5, 5, false, 5},
      {"older", 5, 3, false, 5},
      {"from an older server", 5, 0, true, 5},
  };
  for (bool by_heartbeat : {false, true}) {
    // A group's version only rises: the second road's versions lie above the first's.
    const u64 off = by_heartbeat ? 100 : 0;
    for (const Case &k : cases) {
      SCOPED_TRACE(std::string(k.what) + (by_heartbeat ? " by heartbeat" : " by request"));
      cm_test::CmLog log;
      g_status_calls.clear();
      {
        // Puts back the old master and an acknowledgement number of 40, since a row that was taken
        // has changed both. Unchanged values then show that a request was discarded.
        BigLock lock;
        ls_->update_master_version(off + k.recorded);
        ASSERT_EQ(0, ls_->update_master_address(base_ + 1));
        ls_->communicate_info.SetAckNo(40);
      }
      const size_t hb0 = heartbeats();
      // Zero is sent without the offset, because 100 would be an ordinary version and miss the
      // branch for older servers. In the second round the first row records 103 and receives 105.
      request(k.received != 0 ? off + k.received : 0, "A", by_heartbeat);
      // Locked only now because request() takes the big lock itself.
      BigLock lock;
      EXPECT_EQ(off + k.version_after, ls_->get_master_version());
      EXPECT_EQ(k.taken ? base_ + 3 : base_ + 1, ls_->get_master_lsid());
      EXPECT_EQ(k.taken ? 0u : 40u, ls_->communicate_info.GetAckNo());
      EXPECT_EQ(k.taken ? hb0 + 3 : hb0, heartbeats()) << "a heartbeat to each server at once";
      EXPECT_EQ((k.taken ? std::vector<std::string>{"A1", "A2"} : std::vector<std::string>{}), g_status_calls)
          << "only the DS's own handlers";
      EXPECT_EQ(k.taken ? 0u : 1u, log.count("Discard report ls state"));
    }
  }
  // One check at the end covers both roads, as the flag is not cleared between rows.
  EXPECT_FALSE(g_status_locked) << "a status handler ran with the big lock held";
}

TEST_F(CmcReportReq, RequestsForNoKnownClientChangeNothing) {
  {
    BigLock lock;
    ls_->update_master_version(3);
  }
  const size_t hb0 = heartbeats();
  // Version 9 would be newer than the recorded 3, so only the failed lookup of DS C can keep
  // everything unchanged. That lookup comes before the version is compared.
  request(9, "C", false);
  BigLock lock;
  EXPECT_EQ(3u, ls_->get_master_version());
  EXPECT_EQ(base_ + 1, ls_->get_master_lsid());
  EXPECT_EQ(hb0, heartbeats());
  EXPECT_TRUE(g_status_calls.empty());
}

// A heartbeat answer of a master whose version is newer than the recorded one posts one report (70) per
// client of the LS; once the report thread took the version, the next answer posts none.
TEST_F(CmcReportReq, ANewerMasterInAHeartbeatAnswerMakesEveryClientReportAgain) {
  {
    BigLock lock;
    ls_->update_master_version(300);
    // The answers below carry this same session id, so the rows differ only in the master version.
    ls_->set_session_id(77);
  }
  struct Case {
    const char *what;
    u64 received;
    size_t reports;
  };
  // The rows build on each other: 301 is newer than 300 in the first, handling its records stores
  // 301, and the same number is then no longer newer in the second.
  const Case cases[] = {{"newer", 301, 3}, {"taken since", 301, 0}, {"older", 299, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const size_t before = msg_.posted_count();
    CM_HB_RSP_S rsp{};
    rsp.session_id = 77;
    {
      BigLock lock;
      ASSERT_EQ(0, ls_->deal_hb_ack(&rsp, base_ + 1, k.received));
    }
    std::vector<FakeMsgLayer::Posted> posted = msg_.wait_posted(before);
    // wait_posted returns the records from the start of the test, so those of earlier rows are cut
    // off before counting.
    posted.erase(posted.begin(), posted.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(k.reports, posted.size());
    for (FakeMsgLayer::Posted &p : posted) {
      EXPECT_EQ(CM_MSG_TYPE_REPORT_LS_STATE_HB_TRIGGERED, p.type);
      BigLock lock;
      cm_lsReportStateTriggeredByHbFn(p.payload.data(), static_cast<u32>(p.payload.size()), nullptr);
    }
    BigLock lock;
    // Holds after the row with 299 as well: an older version never lowers the recorded one.
    EXPECT_EQ(301u, ls_->get_master_version());
  }
}

}  // namespace report_req_test
