#include "supervision/opensm_alarm.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alarm/alarm_test_support.h"
#include "net_module/net_type.h"
#include "supervision/process_monitor.h"

namespace {

class OpensmAlarmTest : public alarm_test::AlarmRoot {
 protected:
  void SetUp() override {
    alarm_test::AlarmRoot::SetUp();
    saved_net_ = g_node_network_info;
  }
  void TearDown() override {
    for (int i = 0; i < OPENSM_INDEX_NUM; ++i) SetOpensmFlag(i, 0);
    g_node_network_info = saved_net_;
    alarm_test::AlarmRoot::TearDown();
  }
  void Flags(std::vector<int> flags) {
    for (int i = 0; i < OPENSM_INDEX_NUM; ++i) SetOpensmFlag(i, flags[static_cast<size_t>(i)]);
  }
  // NIC replies of network_command.sh per index; null: the look-up fails.
  void Nics(std::vector<const char *> nics) {
    oru_test::WriteFile(root_->Path("/replies"), "");
    oru_test::WriteFile(root_->Path("/calls"), "");
    oru_test::WriteFile(root_->Path(FML_ALARM_JOURNAL), "");
    for (int i = 0; i < OPENSM_INDEX_NUM; ++i) {
      std::string reply = nics[static_cast<size_t>(i)] == nullptr ? "result=3;value=x;"
                                                                  : std::string("result=0;value=") + nics[static_cast<size_t>(i)] + ";";
      root_->AddReply("network_command.sh get_opensm_nic_name_by_index?" + std::string(OpensmIndexName(i)) + " " + reply);
    }
  }
  // The locations of the OPENSM alarms in the journal.
  std::vector<std::string> Locations() const {
    std::vector<std::string> out;
    for (const std::string &l : Journal()) {
      if (l.find("resource=\"OPENSM\"") == std::string::npos) continue;
      size_t at = l.find("location=\"") + 10;
      out.push_back(l.substr(at, l.find('"', at) - at));
    }
    return out;
  }
  NET_MODULE_NET_WORK_TYPE saved_net_{};
};

TEST_F(OpensmAlarmTest, RefreshJudgesOnlyNodesOfRecordedPorts) {
  struct Case {
    const char *what;
    std::vector<int> flags;
    std::vector<const char *> nics;
    const char *para;
    bool judged;
  };
  const Case cases[] = {
      {"second port", {1, 1, 0, 0}, {"mlx5_0", "mlx5_1", "mlx5_2", "mlx5_3"}, "mlx5_1", true},
      {"first port", {1, 1, 0, 0}, {"mlx5_0", "mlx5_1", "mlx5_2", "mlx5_3"}, "mlx5_0", true},
      {"port without instance", {1, 1, 0, 0}, {"mlx5_0", "mlx5_1", "mlx5_2", "mlx5_3"}, "mlx5_2", false},
      {"failed look-up ends the refresh", {1, 1, 0, 0}, {nullptr, "mlx5_1", "mlx5_2", "mlx5_3"}, "mlx5_1", false},
      {"no instance at all", {0, 0, 0, 0}, {"mlx5_0", "mlx5_1", "mlx5_2", "mlx5_3"}, "mlx5_0", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Flags(c.flags);
    Nics(c.nics);
    process_node_s node{};
    snprintf(node.process.name, sizeof node.process.name, "OPENSM");
    snprintf(node.process.para, sizeof node.process.para, "%s", c.para);
    node.process.is_alarm = 1;
    refresh_opensm_alarm_process(&node);
    EXPECT_EQ(Locations(), c.judged ? std::vector<std::string>{std::string("192.0.2.10;") + c.para}
                                    : std::vector<std::string>{});
  }
}

TEST_F(OpensmAlarmTest, ClearsThePortsWithoutInstance) {
  process_node_s scratch{};
  Flags({1, 0, 0, 0});
  Nics({"mlx5_0", "mlx5_1", nullptr, "mlx5_3"});
  g_node_network_info.is_ib_net = 0;
  g_node_network_info.is_ib_net_fe = 0;
  recove_alarm_for_opensm(&scratch, sizeof scratch);
  EXPECT_EQ(root_->Calls(), "");
  EXPECT_EQ(Locations(), std::vector<std::string>{});

  g_node_network_info.is_ib_net_fe = 1;
  recove_alarm_for_opensm(&scratch, sizeof scratch);
  // A failed look-up clears under the index name itself.
  EXPECT_EQ(Locations(), (std::vector<std::string>{"192.0.2.10;mlx5_1", "192.0.2.10;ib2", "192.0.2.10;mlx5_3"}));
  for (const std::string &l : Journal()) {
    if (l.find("OPENSM") != std::string::npos) {
      EXPECT_NE(l.find("type=clear"), std::string::npos) << l;
    }
  }
}

TEST_F(OpensmAlarmTest, NicLookupTakesTheIndexAsOneArgument) {
  Nics({"mlx5_0", "mlx5_1", "mlx5_2", "mlx5_3"});
  root_->AddReply("network_command.sh get_opensm_nic_name_by_index?ib0?x result=0;value=" + std::string(40, 'n') + ";");
  char nic[32];
  EXPECT_EQ(get_nic_name_by_ib_index("ib3", nic, sizeof nic), 0);
  EXPECT_STREQ(nic, "mlx5_3");
  EXPECT_EQ(get_nic_name_by_ib_index("ib0 x", nic, sizeof nic), 1);  // the value does not fit
  EXPECT_STREQ(nic, "");
  EXPECT_EQ(root_->Calls(), "network_command.sh [get_opensm_nic_name_by_index] [ib3]\n"
                            "network_command.sh [get_opensm_nic_name_by_index] [ib0 x]\n");
}

}  // namespace
