// Role commands end to end inside the library: the master's notice, the role machine's change, the
// process's handler on the client's runner without the big lock, the result back to the machine and
// the answer to the master; one command at a time per client; the command-log rule.
#include "cm_client_role_cmd.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "cm_client_fsm.h"
#include "cm_client_handle_msg.h"
#include "cm_client_inner_msg.h"
#include "cm_client_test_util.h"
#include "msg/cm_msg_head.h"
#include "msg/cm_pb_msg.h"
#include "msg/cmc_server_client_codec.h"
#include "tvax_await.h"

namespace role_cmd_test {

using namespace cmc_test;

// The process's command handler: its result, what it saw, and a gate a case may hold it at.
struct Handler {
  std::mutex mu;
  std::condition_variable cv;
  int32 result = 0;
  bool hold = false;
  bool lock_free = true;
  std::vector<std::pair<int32, u64>> seen;  // command type, the client's master version at the call
  std::shared_ptr<cm_client> client;
};
Handler g_handler;

int32 Command(CM_LS_COMMAND_S *cmd) {
  const bool locked = cm_test::holds_big_lock();
  std::unique_lock<std::mutex> g(g_handler.mu);
  if (locked) g_handler.lock_free = false;
  g_handler.seen.emplace_back(cmd->type, g_handler.client->get_master_version());
  g_handler.cv.notify_all();
  g_handler.cv.wait(g, [] { return !g_handler.hold; });
  return g_handler.result;
}

class CmcRoleCmd : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    cm_client_set_common_init(1);
    base_ = next_server_base();
    name_ = "rolecmd" + std::to_string(base_);
    cms_ = cluster(name_, hosts(base_, 3));
    ASSERT_NE(nullptr, cms_);
    c_ = open(cms_, CM_DEFAULT_GROUP_NAME, 5, reg(5, CM_MAIN_VIRTUAL_DS_NAME, CM_CLIENT_TYPE_PRACTICAL, Command));
    ASSERT_NE(nullptr, c_);
    ASSERT_EQ(0, c_->get_local_service()->update_master_address(base_ + 2));
    fsm_test::Engine::drain_all();
    std::lock_guard<std::mutex> g(g_handler.mu);
    g_handler.result = 0;
    g_handler.hold = false;
    g_handler.lock_free = true;
    g_handler.seen.clear();
    g_handler.client = c_;
  }
  void TearDown() override {
    release_hold();
    g_handler.client.reset();
    c_.reset();
    cm_client_set_common_init(0);
    ClientTree::TearDown();
  }

  void release_hold() {
    std::lock_guard<std::mutex> g(g_handler.mu);
    g_handler.hold = false;
    g_handler.cv.notify_all();
  }
  void put(u32 state) {
    BigLock lock;
    c_->get_role_inst()->state = state;
  }
  u32 state() {
    BigLock lock;
    return fsmGetState(c_->get_role_inst());
  }
  // The master's notice as the CTRL manager hands it over.
  void rise_notice(u64 version, const char *ds = CM_MAIN_VIRTUAL_DS_NAME) {
    cms_notify_role_to_master_req_t n{};
    n.new_master.ls_id = 5;
    n.version = version;
    snprintf(n.ds_name, sizeof n.ds_name, "%s", ds);
    snprintf(n.md_name, sizeof n.md_name, "%s", CM_DEFAULT_GROUP_NAME);
    snprintf(n.cluster_name, sizeof n.cluster_name, "%s", name_.c_str());
    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0, encodeNotifyRoleToMasterReq(&n, &buf, &len));
    deliver(cm_client_rise_ls_fn, buf, len);
  }
  void drop_notice() {
    cms_notify_role_to_slave_req_t n{};
    n.cur_master.ls_id = 5;
    snprintf(n.ds_name, sizeof n.ds_name, "%s", CM_MAIN_VIRTUAL_DS_NAME);
    snprintf(n.md_name, sizeof n.md_name, "%s", CM_DEFAULT_GROUP_NAME);
    snprintf(n.cluster_name, sizeof n.cluster_name, "%s", name_.c_str());
    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0, encodeNotifyRoleToSlaveReq(&n, &buf, &len));
    deliver(cm_client_drop_ls_fn, buf, len);
  }
  void deliver(void (*fn)(char *, u32, CM_MSG_HANDLE_CTX_S *), void *buf, uint32_t len) {
    CM_MSG_HANDLE_CTX_S ctx{};
    ctx.commCtx.srcEid = base_ + 1;  // a rise notice names no cluster: its client is found by the sender
    {
      BigLock lock;
      fn(static_cast<char *>(buf), len, &ctx);
    }
    freePbMsg(&buf);
    fsm_test::Engine::drain_all();
  }
  // Hands the n-th inner message posted (0-based) to its handler on the ASYNC manager's terms.
  u32 run_posted(size_t n) {
    const auto posted = msg_.wait_posted(n + 1);
    FakeMsgLayer::Posted p = posted[n];
    void (*fn)(char *, u32, CM_MSG_HANDLE_CTX_S *) =
        p.type == CM_MSG_TYPE_SET_LS_TO_RISE   ? cm_client_set_ls_rise_fn
        : p.type == CM_MSG_TYPE_SET_LS_TO_DROP ? cm_client_set_ls_drop_fn
                                               : cm_client_handle_command_result_fn;
    {
      BigLock lock;
      fn(p.payload.data(), static_cast<u32>(p.payload.size()), nullptr);
    }
    fsm_test::Engine::drain_all();
    return p.type;
  }
  // The answers (type, retcode) sent to the master so far.
  std::vector<std::pair<u32, int32>> answers() {
    std::vector<std::pair<u32, int32>> out;
    for (const auto &s : msg_.sent()) {
      cmc_report_drop_result_t *r = nullptr;
      EXPECT_EQ(0, decodeReportDropResult(s.body.data(), static_cast<uint32_t>(s.body.size()), &r));
      out.emplace_back(s.param.cmd_type, r != nullptr ? r->retcode : 99);
      EXPECT_EQ(base_ + 2, s.param.dst_ls_id);
      freeReportDropResult(r);
    }
    return out;
  }

  u32 base_ = 0;
  std::string name_;
  std::shared_ptr<cm_server_info> cms_;
  std::shared_ptr<cm_client> c_;
};

TEST_F(CmcRoleCmd, OrdersRunTheHandlerOffTheBigLockAndAnswerTheMaster) {
  struct Case {
    const char *what;
    bool rise;
    int32 handler_result;
    bool debug_fails;  // the service's debug switch for this kind is 0
    u32 answer;
    int32 retcode;
    u32 end_state;
  };
  const Case cases[] = {
      {"rise ok", true, 0, false, CM_MSG_TYPE_CMC_REPORT_RISE, 0, CM_CLIENT_ROLE_STATE_MASTER},
      {"rise fails", true, -1, false, CM_MSG_TYPE_CMC_REPORT_RISE, -1, CM_CLIENT_ROLE_STATE_SLAVE},
      {"rise forced to fail", true, 0, true, CM_MSG_TYPE_CMC_REPORT_RISE, -1, CM_CLIENT_ROLE_STATE_SLAVE},
      {"drop ok", false, 0, false, CM_MSG_TYPE_CMC_REPORT_DROP, 0, CM_CLIENT_ROLE_STATE_SLAVE},
      {"drop fails", false, 7, false, CM_MSG_TYPE_CMC_REPORT_DROP, -1, CM_CLIENT_ROLE_STATE_MASTER},
      {"drop forced to fail", false, 0, true, CM_MSG_TYPE_CMC_REPORT_DROP, -1, CM_CLIENT_ROLE_STATE_MASTER},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const size_t posted0 = msg_.posted_count(), sent0 = msg_.sent().size();
    g_handler.result = k.handler_result;
    g_handler.seen.clear();
    {
      BigLock lock;
      c_->update_master_version(99);
      auto &dbg = c_->get_local_service()->cmc_debug;
      dbg.is_rise_success = k.rise && k.debug_fails ? 0 : 1;
      dbg.is_drop_success = !k.rise && k.debug_fails ? 0 : 1;
    }
    put(k.rise ? CM_CLIENT_ROLE_STATE_SLAVE : CM_CLIENT_ROLE_STATE_MASTER);
    if (k.rise) {
      rise_notice(7);
    } else {
      drop_notice();
    }
    EXPECT_EQ(k.rise ? CM_CLIENT_ROLE_STATE_RISE : CM_CLIENT_ROLE_STATE_DROP, state());
    EXPECT_EQ(k.rise ? CM_MSG_TYPE_SET_LS_TO_RISE : CM_MSG_TYPE_SET_LS_TO_DROP, run_posted(posted0));
    EXPECT_EQ(CM_MSG_TYPE_HANDLE_COMMAND_RESULT, run_posted(posted0 + 1));
    ASSERT_EQ(1u, g_handler.seen.size());
    EXPECT_EQ(k.rise ? 1 : 0, g_handler.seen[0].first);
    EXPECT_EQ(k.rise ? 7u : 0u, g_handler.seen[0].second) << "the notice's master version, recorded first";
    EXPECT_EQ(k.end_state, state());
    const auto a = answers();
    ASSERT_EQ(sent0 + 1, a.size());
    EXPECT_EQ(k.answer, a.back().first);
    EXPECT_EQ(k.retcode, a.back().second);
  }
  EXPECT_TRUE(g_handler.lock_free) << "the handler ran with the big lock held";
}

TEST_F(CmcRoleCmd, RiseToAMasterAnswersAtOnce) {
  put(CM_CLIENT_ROLE_STATE_MASTER);
  rise_notice(8);
  EXPECT_EQ(CM_CLIENT_ROLE_STATE_MASTER, state());
  EXPECT_EQ(0u, msg_.posted_count()) << "no command";
  const auto a = answers();
  ASSERT_EQ(1u, a.size());
  EXPECT_EQ(std::make_pair(static_cast<u32>(CM_MSG_TYPE_CMC_REPORT_RISE), 0), a[0]);
}

TEST_F(CmcRoleCmd, NoticesForNoKnownClientChangeNothing) {
  put(CM_CLIENT_ROLE_STATE_SLAVE);
  rise_notice(3, "other-ds");
  EXPECT_EQ(CM_CLIENT_ROLE_STATE_SLAVE, state());
  EXPECT_EQ(0u, msg_.posted_count());
  EXPECT_TRUE(msg_.sent().empty());
}

// A change that arrives while the client's command runs waits in the runner's cache and runs after
// that command's result.
TEST_F(CmcRoleCmd, AChangeWhileACommandRunsWaitsForItsResult) {
  g_handler.hold = true;
  put(CM_CLIENT_ROLE_STATE_SLAVE);
  rise_notice(4);
  EXPECT_EQ(CM_MSG_TYPE_SET_LS_TO_RISE, run_posted(0));
  {
    std::unique_lock<std::mutex> g(g_handler.mu);
    g_handler.cv.wait(g, [] { return g_handler.seen.size() == 1; });
  }
  // The session was lost and regained, and the master orders the rise again meanwhile.
  put(CM_CLIENT_ROLE_STATE_SLAVE);
  rise_notice(5);
  EXPECT_EQ(CM_MSG_TYPE_SET_LS_TO_RISE, run_posted(1));
  EXPECT_EQ(2u, msg_.posted_count()) << "the second waits in the cache";
  release_hold();
  EXPECT_EQ(CM_MSG_TYPE_HANDLE_COMMAND_RESULT, run_posted(2));
  EXPECT_EQ(CM_MSG_TYPE_HANDLE_COMMAND_RESULT, run_posted(3)) << "the cached command ran after the result";
  std::lock_guard<std::mutex> g(g_handler.mu);
  ASSERT_EQ(2u, g_handler.seen.size());
  EXPECT_EQ(5u, g_handler.seen[1].second);
}

// A result that cannot be posted must not leave the client in RISE with its runner marked running.
TEST_F(CmcRoleCmd, AResultThatCannotBePostedFailsTheChange) {
  put(CM_CLIENT_ROLE_STATE_SLAVE);
  rise_notice(6);
  msg_.fail_post = -1;
  EXPECT_EQ(CM_MSG_TYPE_SET_LS_TO_RISE, run_posted(0));
  ASSERT_TRUE(tvax_test::await([&] { return cmc_command_runner_is_running(c_->get_runner()) == 0; }));
  fsm_test::Engine::drain_all();
  EXPECT_EQ(CM_CLIENT_ROLE_STATE_SLAVE, state());
  const auto a = answers();
  ASSERT_EQ(1u, a.size());
  EXPECT_EQ(std::make_pair(static_cast<u32>(CM_MSG_TYPE_CMC_REPORT_RISE), -1), a[0]);
  EXPECT_EQ(0, cmc_command_runner_is_running(c_->get_runner()));
}

// The first of a DS's equal outcomes is logged, then every 120th; a change logs at once; a slow command
// always; an eighth DS name only when slow.
TEST(CmcCommandLog, EqualOutcomesAreLoggedOnceInAHundredAndTwenty) {
  const std::string ds = "log-ds-" + std::to_string(::getpid());
  std::vector<int> logged;
  for (int i = 1; i <= 250; ++i) {
    if (cmc_isNeedPrintCommandLog(ds.c_str(), CM_LS_COMMAND_TYPE_SLAVE_TO_MASTER, 0, 10)) logged.push_back(i);
  }
  EXPECT_EQ((std::vector<int>{1, 121, 242}), logged);
  EXPECT_TRUE(cmc_isNeedPrintCommandLog(ds.c_str(), CM_LS_COMMAND_TYPE_SLAVE_TO_MASTER, 1, 10)) << "result changed";
  EXPECT_TRUE(cmc_isNeedPrintCommandLog(ds.c_str(), CM_LS_COMMAND_TYPE_MASTER_TO_SLAVE, 1, 10)) << "type changed";
  EXPECT_FALSE(cmc_isNeedPrintCommandLog(ds.c_str(), CM_LS_COMMAND_TYPE_MASTER_TO_SLAVE, 1, 10));
  EXPECT_TRUE(cmc_isNeedPrintCommandLog(ds.c_str(), CM_LS_COMMAND_TYPE_MASTER_TO_SLAVE, 1, 200000)) << "slow";

  // Fill the table with names of this case; the next name finds no record.
  int name = 0;
  while (cmc_isNeedPrintCommandLog(("fill-" + std::to_string(name)).c_str(), CM_LS_COMMAND_TYPE_SLAVE_TO_MASTER, 0,
                                   10)) {
    ASSERT_LT(++name, 8);
  }
  const std::string eighth = "fill-" + std::to_string(name);
  EXPECT_FALSE(cmc_isNeedPrintCommandLog(eighth.c_str(), CM_LS_COMMAND_TYPE_SLAVE_TO_MASTER, 5, 10));
  EXPECT_TRUE(cmc_isNeedPrintCommandLog(eighth.c_str(), CM_LS_COMMAND_TYPE_SLAVE_TO_MASTER, 5, 250000));
}

}  // namespace role_cmd_test
