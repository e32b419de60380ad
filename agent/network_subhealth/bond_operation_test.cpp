// Carrying out members' operations through the stand-in handler script: the calls file shows each step,
// the test clock moves the cycles on.
#include "network_subhealth/bond_operation.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/net_services.h"
#include "config/oru_sys_val.h"
#include "net_module/net_type.h"
#include "net_module/storage_net_info.h"
#include "utility/nrv_schedule_clock.h"

namespace {

std::atomic<long> g_op_now{1000};
long OpTestNow() { return g_op_now.load(); }

class BondOperation : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.laid());
    saved_net_ = g_node_network_info;
    saved_cluster_ = g_agent_sys_val.cluster_ip_num;
    saved_storage_ = g_agent_sys_val.storage_ip_num;
    saved_separate_ = g_storage_network_separate;
    g_op_now = 1000;
    nrv_set_schedule_clock(OpTestNow);
    storage_ip_ondev_info_init();
    sub_.reg_flag = 0;
  }
  void TearDown() override {
    nrv_set_schedule_clock(nullptr);
    g_node_network_info = saved_net_;
    g_agent_sys_val.cluster_ip_num = saved_cluster_;
    g_agent_sys_val.storage_ip_num = saved_storage_;
    g_storage_network_separate = saved_separate_;
    storage_ip_ondev_info_init();
  }
  static bond_info Bond(std::vector<std::string> members) {
    bond_info b;
    strcpy(b.name, "bond0");
    b.mode = MODE_1;
    b.action_switch = 1;
    for (size_t i = 0; i < members.size(); ++i) {
      bond_nic m;
      strcpy(m.nic_name, members[i].c_str());
      m.role = i == 0 ? NIC_ROLE_ACTIVE : NIC_ROLE_SLAVE;
      b.nic.push_back(m);
    }
    b.nic_num = static_cast<int>(members.size());
    return b;
  }
  static bond_nic &Member(bond_info &b, size_t i) {
    auto it = b.nic.begin();
    std::advance(it, i);
    return *it;
  }
  // One cycle's bond step on b, then the clock moves 2 s.
  void Cycle(bond_info &b) {
    operation_bond_on_nic(&b, &sub_);
    g_op_now += 2;
  }
  // The net_operation calls of the handler, in order.
  std::vector<std::string> Ops() const {
    std::vector<std::string> v;
    std::string all = root_.Calls();
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find('\n', pos);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(pos, end - pos);
      if (line.rfind("sub_health_handler.sh [net_operation", 0) == 0) v.push_back(line.substr(22));
      pos = end + 1;
    }
    return v;
  }

  conf_test::Root root_{conf_test::Lay::kConf};
  subscribe_info sub_;
  NET_MODULE_NET_WORK_TYPE saved_net_{};
  int saved_cluster_ = 0, saved_storage_ = 0;
  int saved_separate_ = 0;
};

TEST_F(BondOperation, BounceRunsUpMoreThanFiveSecondsAfterDown) {
  bond_info b = Bond({"eth0", "eth1"});
  Member(b, 1).operation.need_operation = DEV_DOWN_UP;
  Cycle(b);  // down at 1000
  EXPECT_EQ(Ops(), (std::vector<std::string>{"[net_operation] [eth1] [down] [bond0]"}));
  EXPECT_EQ(Member(b, 1).operation.curr_operation, DEV_DOWN);
  EXPECT_EQ(Member(b, 1).operation.cache_need_operation, DEV_DOWN_UP);
  Cycle(b);  // 1002
  Cycle(b);  // 1004
  g_op_now = 1005;
  Cycle(b);  // 5 s after: still waits
  EXPECT_EQ(Ops().size(), 1u);
  g_op_now = 1006;
  Cycle(b);
  EXPECT_EQ(Ops(), (std::vector<std::string>{"[net_operation] [eth1] [down] [bond0]",
                                             "[net_operation] [eth1] [up] [bond0]"}));
  EXPECT_EQ(Member(b, 1).operation.cache_need_operation, 0);
  EXPECT_EQ(Member(b, 1).operation.curr_operation, 0);
  EXPECT_EQ(Member(b, 1).operation.operation_time, 1006);
  Cycle(b);  // idle
  EXPECT_EQ(Ops().size(), 2u);
}

TEST_F(BondOperation, ActionSwitchOffStartsNothingButFinishesABounce) {
  bond_info b = Bond({"eth0", "eth1"});
  Member(b, 1).operation.need_operation = DEV_DOWN_UP;
  Cycle(b);
  b.action_switch = 0;
  Member(b, 0).operation.need_operation = DEV_DOWN;
  for (int i = 0; i < 4; ++i) Cycle(b);
  EXPECT_EQ(Ops(), (std::vector<std::string>{"[net_operation] [eth1] [down] [bond0]",
                                             "[net_operation] [eth1] [up] [bond0]"}));
  EXPECT_EQ(Member(b, 0).operation.need_operation, DEV_DOWN);  // waits for the switch
  b.action_switch = 1;
  Cycle(b);
  EXPECT_EQ(Ops().back(), "[net_operation] [eth0] [down] [bond0]");
}

TEST_F(BondOperation, SwitchMasterMakesTheOldestStandbyActive) {
  bond_info b = Bond({"eth0", "eth1", "eth2"});
  Member(b, 1).slave_time = 100;
  Member(b, 2).slave_time = 50;
  Member(b, 0).operation.need_operation = DEV_SWITCH_MASTER;
  b.silence_stat = 1;  // the switch waits for the silence to end
  Cycle(b);
  EXPECT_TRUE(Ops().empty());
  b.silence_stat = 0;
  Cycle(b);
  EXPECT_EQ(Ops(), (std::vector<std::string>{"[net_operation] [eth2] [switch_slave] [bond0]"}));
  EXPECT_EQ(Member(b, 0).slave_time, 1002);
  EXPECT_EQ(Member(b, 0).operation.cache_need_operation, 0);

  // A tie goes to the first in list order; no standby at all fails.
  char name[32];
  bond_info tie = Bond({"eth0", "eth1", "eth2"});
  ASSERT_EQ(get_latest_slave(&tie, name, sizeof(name)), 0);
  EXPECT_STREQ(name, "eth1");
  bond_info alone = Bond({"eth0"});
  EXPECT_EQ(get_latest_slave(&alone, name, sizeof(name)), 1);
  EXPECT_EQ(get_latest_slave(&tie, nullptr, 32), 1);
}

TEST_F(BondOperation, AFailedScriptIsRetriedNextCycle) {
  root_.AddReply("sub_health_handler.sh net_operation?eth1?down?bond0 result=1;value=busy;");
  bond_info b = Bond({"eth0", "eth1"});
  Member(b, 1).operation.need_operation = DEV_DOWN;
  Cycle(b);
  Cycle(b);
  EXPECT_EQ(Ops().size(), 2u);
  EXPECT_EQ(Member(b, 1).operation.cache_need_operation, DEV_DOWN);
  root_.AddReply("sub_health_handler.sh net_operation?eth1?down?bond0 result=0;value=ok;");
  Cycle(b);
  EXPECT_EQ(Member(b, 1).operation.cache_need_operation, 0);
  Cycle(b);
  EXPECT_EQ(Ops().size(), 3u);
}

TEST_F(BondOperation, RemovalsAndAdditions) {
  struct Case {
    const char *name;
    bool ib;
    std::vector<bool> out;  // members already out
    int op;
    const char *reply;      // of the removal or addition; null: default success
    size_t member;
    const char *want_call;  // null: no call
    bool want_out;
    int want_num;
  } cases[] = {
      {"remove a slave", false, {false, false}, DEV_REMOVE_SLAVE, nullptr, 1,
       "[net_operation] [eth1] [remove_slave] [bond0]", true, 1},
      {"remove for down, port up: stays", false, {false, false}, DEV_REMOVE_SLAVE_FOR_DOWN, "result=2;value=up;", 1,
       "[net_operation] [eth1] [remove_slave_for_down] [bond0]", false, 2},
      {"remove for down, port down", false, {false, false}, DEV_REMOVE_SLAVE_FOR_DOWN, nullptr, 1,
       "[net_operation] [eth1] [remove_slave_for_down] [bond0]", true, 1},
      {"InfiniBand last member kept", true, {false, true}, DEV_REMOVE_SLAVE, nullptr, 0, nullptr, false, 1},
      {"InfiniBand last member kept for down", true, {true, false}, DEV_REMOVE_SLAVE_FOR_DOWN, nullptr, 1, nullptr,
       false, 1},
      {"InfiniBand removal with one left", true, {false, false}, DEV_REMOVE_SLAVE, nullptr, 0,
       "[net_operation] [ib0] [remove_slave] [bond0]", true, 1},
      {"InfiniBand add back", true, {false, true}, DEV_ADD_NIC, nullptr, 1,
       "[net_operation] [ib1] [add_nic] [bond0]", false, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    conf_test::WriteFile(root_.root() + "/calls", "");
    conf_test::WriteFile(root_.root() + "/replies", "");
    if (c.reply) root_.AddReply(std::string("sub_health_handler.sh net_operation* ") + c.reply);
    g_node_network_info.is_ib_net = c.ib ? 1 : 0;
    bond_info b = c.ib ? Bond({"ib0", "ib1"}) : Bond({"eth0", "eth1"});
    for (size_t i = 0; i < c.out.size(); ++i) {
      Member(b, i).is_out = c.out[i];
      if (c.out[i]) --b.nic_num;
    }
    sub_.reg_flag = 0;
    Member(b, c.member).operation.need_operation = c.op;
    Cycle(b);
    if (c.want_call) {
      EXPECT_EQ(Ops(), std::vector<std::string>{c.want_call});
    } else {
      EXPECT_TRUE(Ops().empty());
    }
    EXPECT_EQ(Member(b, c.member).is_out, c.want_out);
    EXPECT_EQ(b.nic_num, c.want_num);
    EXPECT_EQ(Member(b, c.member).operation.cache_need_operation, 0);  // done or dropped
    EXPECT_EQ(sub_.reg_flag.load(), c.op == DEV_ADD_NIC ? 1 : 0);
  }
}

TEST_F(BondOperation, SwitchAndRemove) {
  // The first other member not in sub-health and not out takes over.
  bond_info b = Bond({"eth0", "eth1", "eth2"});
  Member(b, 1).happen_subhealth_time = 900;
  Member(b, 0).operation.need_operation = DEV_SWITCH_AND_REMOVE;
  b.silence_stat = 1;
  Cycle(b);
  EXPECT_TRUE(Ops().empty());
  b.silence_stat = 0;
  Cycle(b);
  EXPECT_EQ(Ops(), (std::vector<std::string>{"[net_operation_ext] [eth0] [bond0] [eth2]"}));
  EXPECT_TRUE(Member(b, 0).is_out);
  EXPECT_EQ(b.nic_num, 2);
  EXPECT_EQ(Member(b, 0).operation.cache_need_operation, 0);

  // No candidate: dropped without a call.
  bond_info lone = Bond({"eth0", "eth1"});
  Member(lone, 1).is_out = true;
  Member(lone, 0).operation.need_operation = DEV_SWITCH_AND_REMOVE;
  Cycle(lone);
  EXPECT_EQ(Ops().size(), 1u);
  EXPECT_EQ(Member(lone, 0).operation.cache_need_operation, 0);
  EXPECT_FALSE(Member(lone, 0).is_out);
}

TEST(BondOperationDecision, KeepsANewActionUntilTheOneUnderWayEnds) {
  bond_nic n;
  n.operation.need_operation = DEV_UP;
  n.operation.cache_need_operation = DEV_DOWN_UP;
  n.operation.curr_operation = DEV_DOWN;
  decision_how_to_action(&n);
  EXPECT_EQ(n.operation.need_operation, DEV_UP);
  n.operation.need_operation = DEV_DOWN_UP;  // the same as the one under way: dropped
  decision_how_to_action(&n);
  EXPECT_EQ(n.operation.need_operation, 0);
  EXPECT_EQ(n.operation.cache_need_operation, DEV_DOWN_UP);
}

TEST_F(BondOperation, MultiIpPortShutdownIsTriedOnce) {
  g_agent_sys_val.cluster_ip_num = 2;  // front end multi-IP
  g_agent_sys_val.storage_ip_num = 2;  // back end multi-IP, skipped unless three networks
  g_storage_network_separate = 2;
  {
    std::lock_guard<std::mutex> lk(g_storage_net_lock);
    for (uint8_t plane : {uint8_t{BACK_END}, uint8_t{FONT_END}}) {
      storage_net_info &info = g_storage_net_info[plane];
      info.ip_num = 2;
      for (int i = 0; i < 2; ++i) {
        snprintf(info.ipInfo[i].phyName, sizeof(info.ipInfo[i].phyName), "p%d_%d", plane, i);
        info.ipInfo[i].needDown = true;
      }
    }
  }
  root_.AddReply("sub_health_handler.sh net_operation?p1_0* result=1;value=busy;");
  MultiipOperationNicAction();
  MultiipOperationNicAction();
  EXPECT_EQ(Ops(), (std::vector<std::string>{"[net_operation] [p1_0] [down] [NULL]",
                                             "[net_operation] [p1_1] [down] [NULL]"}));
  std::lock_guard<std::mutex> lk(g_storage_net_lock);
  EXPECT_FALSE(g_storage_net_info[FONT_END].ipInfo[0].needDown);
  EXPECT_TRUE(g_storage_net_info[BACK_END].ipInfo[0].needDown);
}

TEST_F(BondOperation, BondStepTakesOnlyStorageBonds) {
  ASSERT_EQ(net_sub_health_init_sys_network(), 0);
  {
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    bond_info mgnt = Bond({"eth0", "eth1"});
    mgnt.use_type = INTERFACE_USE_MGNT;
    Member(mgnt, 1).operation.need_operation = DEV_DOWN;
    g_sys_network.sys_bond.push_back(mgnt);
    bond_info st = Bond({"eth2", "eth3"});
    strcpy(st.name, "bond1");
    Member(st, 1).operation.need_operation = DEV_DOWN;
    g_sys_network.sys_bond.push_back(st);
  }
  operation_bond_action(&sub_);
  EXPECT_EQ(Ops(), (std::vector<std::string>{"[net_operation] [eth3] [down] [bond1]"}));
  (void)net_sub_health_init_sys_network();
}

}  // namespace
