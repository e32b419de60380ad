#include "disk/zk_switch.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "disk/zk_slot_file.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

class ZkSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
  }
  void Fresh(const std::vector<std::string> &replies) {
    oru_test::WriteFile(sandbox_.Path("/replies"), "");
    oru_test::WriteFile(sandbox_.Path("/calls"), "");
    for (const std::string &r : replies) sandbox_.AddReply(r);
  }
  static std::string Body(const std::string &kill, const std::string &confirm, const std::string &ip, size_t len = 128) {
    std::string b(128, '\0');
    memcpy(b.data(), kill.data(), std::min<size_t>(kill.size(), 32));
    memcpy(b.data() + 32, confirm.data(), std::min<size_t>(confirm.size(), 32));
    memcpy(b.data() + 64, ip.data(), std::min<size_t>(ip.size(), 64));
    b.resize(len, 'z');
    return b;
  }
  std::vector<std::string> CallLines() const {
    std::vector<std::string> out;
    std::string calls = sandbox_.Calls();
    size_t pos = 0, end;
    while ((end = calls.find('\n', pos)) != std::string::npos) {
      out.push_back(calls.substr(pos, end - pos));
      pos = end + 1;
    }
    return out;
  }
  oru_test::SandboxRoot sandbox_;
};

TEST_F(ZkSwitchTest, SwitchBodies) {
  struct Case {
    const char *what;
    std::string body;
    std::vector<std::string> replies;
    int status;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"127 bytes", Body("kill_mdc", "uvi_confirm", "10.0.0.9", 127), {}, DA_ERR_PARA, {}},
      {"confirmed: the fault IP is one argument", Body("", "uvi_confirm", "10.0.0.9 ;x"), {}, 0,
       {"norvane_zk.sh [zk_switch_master] [10.0.0.9 ;x]"}},
      {"confirmed with an empty IP", Body("kill_mdc", "uvi_confirm", ""), {}, 0, {"norvane_zk.sh [zk_switch_master] []"}},
      {"a longer confirmation text is no confirmation", Body("", "uvi_confirmed", "10.0.0.9"), {}, 0,
       {"norvane_zk.sh [zk_switch_master]"}},
      {"kill_mdc after a failed switch", Body("kill_mdc", "", ""), {"norvane_zk.sh * result=3;value=x;"},
       DA_ERR_RUN_SHELL, {"norvane_zk.sh [zk_switch_master]", "norvane_agent_handle.sh [stop_mdc]"}},
      {"kill_mdc2 is not kill_mdc", Body("kill_mdc2", "", ""), {}, 0, {"norvane_zk.sh [zk_switch_master]"}},
      {"a failed MDC stop", Body("kill_mdc", "", ""), {"norvane_agent_handle.sh stop_mdc result=1;value=x;"},
       DA_ERR_RUN_SHELL, {"norvane_zk.sh [zk_switch_master]", "norvane_agent_handle.sh [stop_mdc]"}},
      {"confirmed switch fails", Body("", "uvi_confirm", "10.0.0.9"), {"norvane_zk.sh * result=3;value=x;"},
       DA_ERR_RUN_SHELL, {"norvane_zk.sh [zk_switch_master] [10.0.0.9]"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh(c.replies);
    std::vector<uint8_t> body(c.body.begin(), c.body.end());
    norvane_agent_req_hdr req{};
    req.value = body.data();
    req.length = static_cast<uint32_t>(body.size());
    norvane_agent_rsp_hdr rsp{};
    norvane_agent_switch_zk_master(&req, &rsp);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(rsp.length, 0u);
    EXPECT_EQ(CallLines(), c.calls);
  }
}

TEST_F(ZkSwitchTest, StatusAnswersSixteenBytes) {
  struct Case {
    const char *reply;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"result=0;value=leader;", 0, std::string("leader") + std::string(10, '\0')},
      {"result=0;value=follower_of_12345678;", 0, "follower_of_1234"},
      {"result=2;value=x;", DA_FAIL, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    Fresh({std::string("norvane_agent_handle.sh get_zk_status ") + c.reply});
    norvane_agent_req_hdr req{};
    norvane_agent_rsp_hdr rsp{};
    norvane_agent_get_zk_status(&req, &rsp);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rsp.value), rsp.length), c.body);
    free(rsp.value);
  }
}

TEST_F(ZkSwitchTest, CleanupRunsOnItsPeriodOnAZooKeeperNode) {
  struct Case {
    const char *what;
    int slot;
    unsigned interval;
    unsigned count;
    bool runs;
  };
  const Case cases[] = {
      {"no ZooKeeper disk here", -1, 120, 240, false}, {"off period", 12, 120, 119, false},
      {"on period", 12, 120, 240, true},               {"interval 0 means 120", 12, 0, 120, true},
      {"interval 0, off period", 12, 0, 7, false},     {"interval 5", 1024, 5, 10, true},
  };
  const unsigned saved = g_agent_sys_val.zk_clearup_interval;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh({});
    g_zk_slot = c.slot;
    g_agent_sys_val.zk_clearup_interval = c.interval;
    EXPECT_EQ(zk_cleanup(c.count), 0);
    EXPECT_EQ(CallLines(), c.runs ? std::vector<std::string>{"norvane_agent_handle.sh [mdc_operate] [zkCleanup]"}
                                   : std::vector<std::string>{});
  }
  Fresh({"norvane_agent_handle.sh mdc_operate* result=1;value=x;"});
  g_agent_sys_val.zk_clearup_interval = 120;
  EXPECT_EQ(zk_cleanup(0), 1);
  g_agent_sys_val.zk_clearup_interval = saved;
  g_zk_slot = -1;
}

}  // namespace
