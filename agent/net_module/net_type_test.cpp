/*
 * Tests how script answers become transport flags and how the port list is returned. The fixture
 * cases queue canned script replies under a laid root, call the learning functions, and then check
 * the flags and the recorded calls. The plain TEST cases need no script and work on the flags or
 * on local rows directly. Since the flags are one global record, cases that change it clear it
 * again.
 */
#include "net_module/net_type.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/config_test_support.h"

namespace {

constexpr const char *kHandler = "sub_health_handler.sh";

// One laid root for the suite (laying is the slow part); each case starts with empty calls and replies.
class NetType : public testing::Test {
 protected:
  static void SetUpTestSuite() { root_ = std::make_unique<conf_test::Root>(conf_test::Lay::kConf); }
  static void TearDownTestSuite() { root_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(root_->laid());
    conf_test::WriteFile(root_->root() + "/calls", "");
    conf_test::WriteFile(root_->root() + "/replies", "");
    net_module_sys_network_init();
  }
  // The flags outlive the fixture, so they are cleared here too and not left set for the plain
  // TEST cases.
  void TearDown() override { net_module_sys_network_init(); }
  // Queues a reply for get_net_type on one plane; result is the script's status and value its
  // text. With the defaults, "Ethernet" for BE_NET becomes "sub_health_handler.sh
  // get_net_type?BE_NET result=0;value=Ethernet;".
  void Answer(const char *plane, const std::string &value, int result = 0) {
    root_->AddReply(std::string(kHandler) + " get_net_type?" + plane + " result=" + std::to_string(result) +
                    ";value=" + value + ";");
  }
  static std::unique_ptr<conf_test::Root> root_;
};
std::unique_ptr<conf_test::Root> NetType::root_;

TEST_F(NetType, ScriptAnswersDecideOnePlane) {
  struct Case {
    const char *answer;
    int result;
    // Holds the expected return value, so 0 means the plane was learnt and 1 that it failed.
    int be_ok;  // get_net_type_be()
    nrv_bool tcp, ib, roce, quendas;
  };
  const Case cases[] = {
      {"Ethernet", 0, 0, 1, 0, 0, 0},
      {"InfiniBand", 0, 0, 0, 1, 0, 0},
      {"RoCE=1", 0, 0, 0, 0, 1, 1},
      {"RoCE=0", 0, 0, 0, 0, 1, 0},
      {"RoCE", 0, 1, 0, 0, 0, 0},      // no "=": not read
      {"RoCEv2=1", 0, 1, 0, 0, 0, 0},  // not exactly RoCE: transport stays unset (3)
      {"ethernet", 0, 1, 0, 0, 0, 0},
      {"Ethernet ", 0, 1, 0, 0, 0, 0},
      {"Ethernet", 5, 1, 0, 0, 0, 0},  // script failed
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.answer) + " result " + std::to_string(c.result));
    // Flags are only ever raised by learning, so without this the first case's TCP flag would
    // still be set in the second.
    net_module_sys_network_init();
    Answer("BE_NET", c.answer, c.result);
    EXPECT_EQ(get_net_type_be(), c.be_ok);
    EXPECT_EQ(be_is_tcp_net(), c.tcp);
    EXPECT_EQ(be_is_ib_net(), c.ib);
    EXPECT_EQ(be_is_roce_net(), c.roce);
    EXPECT_EQ(is_3quendas_env(), c.quendas);
    EXPECT_EQ(fe_is_tcp_net() + fe_is_ib_net() + fe_is_roce_net(), 0);  // the other plane untouched
  }
  // The plane word reaches the script as its own argument.
  EXPECT_NE(root_->Calls().find("sub_health_handler.sh [get_net_type] [BE_NET]"), std::string::npos);
}

TEST_F(NetType, BothPlanesTriedAndFlagsOnlyAccumulate) {
  Answer("FE_NET", "bogus");
  Answer("BE_NET", "InfiniBand");
  EXPECT_EQ(get_net_type(), 1);  // front end failed, back end still learnt
  EXPECT_TRUE(be_is_ib_net());
  EXPECT_FALSE(fe_is_ib_net() || fe_is_tcp_net() || fe_is_roce_net());

  Answer("FE_NET", "RoCE=0");
  // The two planes get different flags on purpose: only the order front end, then back end leaves
  // 1 in the shared flag.
  Answer("BE_NET", "RoCE=1");
  EXPECT_EQ(get_net_type(), 0);
  EXPECT_TRUE(be_is_ib_net());  // a second learning does not clear the first
  EXPECT_TRUE(be_is_roce_net());
  EXPECT_TRUE(fe_is_roce_net());
  EXPECT_TRUE(is_3quendas_env());  // the back end, asked last, decides

  net_module_sys_network_init();
  EXPECT_FALSE(is_ib_net() || is_roce_net() || is_tcp_net() || is_3quendas_env());
}

TEST(NetTypeFlags, PredicatesByPlane) {
  // Set by position, so the values follow the member order of the struct; reordering its members
  // changes what this case sets up.
  g_node_network_info = {1, 0, 0, 1, 0, 0, 1};  // ib be, roce fe, tcp fe
  struct Case {
    nrv_u32 type;
    nrv_bool ib, roce, tcp;
  };
  // Type 0 reads the back end and 1 the front end. The front end has both RoCE and TCP raised
  // here, which shows that each predicate reads its own flag. From 2 up to the largest value the
  // answer must be 0.
  const Case cases[] = {{0, 1, 0, 0}, {1, 0, 1, 1}, {2, 0, 0, 0}, {3, 0, 0, 0}, {0xFFFFFFFFu, 0, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(is_ib_net_by_type(c.type), c.ib);
    EXPECT_EQ(is_roce_net_by_type(c.type), c.roce);
    EXPECT_EQ(is_tcp_net_by_type(c.type), c.tcp);
  }
  EXPECT_TRUE(is_ib_net() && is_roce_net() && is_tcp_net());
  EXPECT_TRUE(be_is_ib_net() && fe_is_roce_net() && fe_is_tcp_net());
  EXPECT_FALSE(fe_is_ib_net() || be_is_roce_net() || be_is_tcp_net());
  net_module_sys_network_init();
}

TEST(NetTypeFlags, SetNetTypeRefusesAnUnknownTransport) {
  nrv_bool a = 0, b = 0;
  const NetworkMapPara rows[] = {{NETWORK_TCP_TYPE, &a}, {NETWORK_ROCE_TYPE, &b}};
  // 3 is the first value out of range; neither row may change.
  EXPECT_EQ(set_net_type(rows, 2, 3), 1);
  EXPECT_EQ(a + b, 0);
  EXPECT_EQ(set_net_type(rows, 2, NETWORK_ROCE_TYPE), 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
}

TEST_F(NetType, PhysicalPortList) {
  root_->AddReply("network_command.sh net_op?get_storage_phy_port?0 result=0;value=eth2=1@eth3=1;");
  // The reply carries a value as well as status 7, so the last status check shows that a failing
  // script's own status is returned.
  root_->AddReply("network_command.sh net_op?get_storage_phy_port?1 result=7;value=busy;");
  char buf[16];
  EXPECT_EQ(get_phy_port_list_by_type(0, buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "eth2=1@eth3=1");
  char small[13];  // one byte short of the value and its terminator
  EXPECT_EQ(get_phy_port_list_by_type(0, small, sizeof(small)), 1);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(get_phy_port_list_by_type(1, buf, sizeof(buf)), 7);
  EXPECT_NE(root_->Calls().find("network_command.sh [net_op] [get_storage_phy_port] [0]"), std::string::npos);
}

}  // namespace
