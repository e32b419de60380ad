#include <gtest/gtest.h>

#include <string>

#include "client_pool/agent_client_pool.h"
#include "config/oru_sys_val.h"
#include "utility/oru_test_sandbox.h"

namespace {

class IpChange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.laid());
    init_g_process_info(NODE_PROCESS_KVS);
    // The business-address script is not among the stand-ins: one that records its arguments.
    box_.WriteScript("/opt/kelvane/agent/script/network_command.sh",
                     "{ printf 'network_command.sh'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> '" +
                         box_.root() + "/calls'\nprintf 'result=0;value=\\n'");
  }
  void TearDown() override { init_g_process_info(NODE_PROCESS_KVS); }
  oru_test::SandboxRoot box_{oru_test::kScriptParts};
};

TEST_F(IpChange, NoRecordsRunsOnlyTheClearing) {
  EXPECT_EQ(rename_process_conf_file("10.0.0.1", "10.0.0.2", "kvs", NODE_PROCESS_KVS), 0);
  EXPECT_EQ(update_process_cluster_info("10.0.0.1", "10.0.0.2", "kvs", NODE_PROCESS_KVS), 0);
  EXPECT_EQ(update_process_op_info("10.0.0.1", "10.0.0.2", NODE_PROCESS_KVS), 0);
  EXPECT_EQ(kill_process_by_type("10.0.0.1", "kvs"), 0);
  EXPECT_EQ(box_.Calls(), "norvane_agent_handle.sh [update_kvs_conf] [clear] [10.0.0.1]\n");
}

TEST_F(IpChange, RenamesThenFollowsInTheTable) {
  auto *rec = static_cast<process_op_info_s_m *>(calloc(1, sizeof(process_op_info_s_m)));
  snprintf(rec->manager_ip, sizeof(rec->manager_ip), "10.0.0.1");
  g_process_op_info[NODE_PROCESS_KVS].head = rec;
  g_process_op_info[NODE_PROCESS_KVS].process_manager_num = 1;
  EXPECT_EQ(rename_process_conf_file("10.0.0.1", "10.0.0.2", "kvs", NODE_PROCESS_KVS), 0);
  EXPECT_EQ(update_process_op_info("10.0.0.1", "10.0.0.2", NODE_PROCESS_KVS), 0);
  EXPECT_STREQ(rec->manager_ip, "10.0.0.2");
  EXPECT_EQ(update_process_op_info("10.0.0.9", "10.0.0.3", NODE_PROCESS_KVS), 1);
  EXPECT_EQ(box_.Calls(), "norvane_agent_handle.sh [update_kvs_conf] [rename_kvs_conf_file] [10.0.0.1] [10.0.0.2]\n");
  box_.AddReply("norvane_agent_handle.sh update_kvs_conf?rename_kvs_conf_file* result=1;value=;");
  EXPECT_EQ(rename_process_conf_file("10.0.0.2", "10.0.0.3", "kvs", NODE_PROCESS_KVS), 1);
}

// Each address, the gateway and the mask reach the script as exactly one argument.
TEST_F(IpChange, BusinessAddressWordsStayWhole) {
  const struct {
    const char *gateway;
    const char *mask;
    std::string recorded;
  } cases[] = {
      {"10.0.0.254", "24", "[10.0.0.254] [24]"},
      {"10.0.0.254 10.9.9.9", "24", "[10.0.0.254 10.9.9.9] [24]"},
      {"10.0.0.*", "2 4", "[10.0.0.*] [2 4]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.gateway);
    unlink(box_.Path("/calls").c_str());
    EXPECT_EQ(change_trelm_business_ip("10.0.0.1", "10.0.0.2", c.gateway, c.mask), 0);
    EXPECT_EQ(box_.Calls(),
              "network_command.sh [change_trelm_business_ip] [10.0.0.1] [10.0.0.2] " + c.recorded + "\n");
  }
  EXPECT_EQ(change_trelm_business_ip("10.0.0.1", nullptr, "g", "24"), 1);
}

}  // namespace
