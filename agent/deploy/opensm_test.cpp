#include "opensm.h"
#include "opensm_add.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/oru_cluster_info.h"
#include "deploy_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using node_deploy_test::DeployTest;

class OpenSm : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    // Two InfiniBand NICs whose instances are recorded as ib0 and ib1.
    AddReply("network_command.sh get_index_by_opensm_nic_name?ibp1 result=0;value=ib0;");
    AddReply("network_command.sh get_index_by_opensm_nic_name?ibp2 result=0;value=ib1;");
    for (const char *key : {"opensm_ib0_status", "opensm_ib1_status", "opensm_ib2_status", "opensm_ib3_status"}) {
      ASSERT_EQ(write_profile_string("NORVANE_CLUSTER_INFO", key, "0", ClusterInfoFile().c_str()), 0);
    }
    norvane_cluster_status_info.opensm_ib0_status = norvane_cluster_status_info.opensm_ib1_status = 0;
    norvane_cluster_status_info.opensm_ib2_status = norvane_cluster_status_info.opensm_ib3_status = 0;
  }
  // The calls of network_command.sh and the backup copies, the sandbox root cut.
  static std::vector<std::string> OpensmCalls() {
    std::vector<std::string> out;
    for (const std::string &l : CallLines()) {
      if (l.rfind("network_command.sh", 0) == 0 || l.find("refresh_usb") != std::string::npos) out.push_back(l);
    }
    return out;
  }
};

// A body: the big-endian count, then the ports (16 bytes each, cut or padded).
std::vector<uint8_t> Body(int32_t count, std::vector<std::string> ports) {
  auto u = static_cast<uint32_t>(count);
  std::vector<uint8_t> b = {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
                            static_cast<uint8_t>(u)};
  for (const std::string &p : ports) {
    std::string f = p.substr(0, 16);
    f.resize(16, '\0');
    b.insert(b.end(), f.begin(), f.end());
  }
  return b;
}

int Add(std::vector<uint8_t> body, norvane_agent_rsp_hdr *rsp) {
  norvane_agent_req_hdr req{0x43, static_cast<uint32_t>(body.size()), 0, body.data()};
  return norvane_agent_add_opensm(&req, rsp);
}

const std::string kAdd1 = "network_command.sh [opensm_op] [add_opensm] [ibp1]";
const std::string kAdd2 = "network_command.sh [opensm_op] [add_opensm] [ibp2]";
const std::string kIdx1 = "network_command.sh [get_index_by_opensm_nic_name] [ibp1]";
const std::string kIdx2 = "network_command.sh [get_index_by_opensm_nic_name] [ibp2]";
using node_deploy_test::kUsbInfo;
using node_deploy_test::kUsbMon;

// Each case runs up to nine stand-in script calls.
TEST_F(OpenSm, AddStartsRecordsAndBacksUpEachPort) {
  struct {
    const char *name;
    std::vector<uint8_t> body;
    const char *reply;  // an extra stand-in reply, or nullptr
    int status;
    std::vector<std::string> calls;
    const char *ib0;
    const char *ib1;
    std::vector<std::string> supervised;  // OPENSM parameters in agentMonitor
  } const cases[] = {
      {"two ports", Body(2, {"ibp1", "ibp2"}), nullptr, 0,
       {kAdd1, kUsbMon, kIdx1, kAdd2, kUsbMon, kIdx2, kUsbInfo}, "1", "1", {"ibp1", "ibp2"}},
      // The first port stays started and recorded; nothing is copied after the failure.
      {"second port not supported", Body(2, {"ibp1", "ibp2"}), "network_command.sh opensm_op?add_opensm?ibp2 result=133;value=failed;",
       DA_ERR_OPENSM_SERVICE_NOT_SUPPORT, {kAdd1, kUsbMon, kIdx1, kAdd2}, "1", "0", {"ibp1"}},
      {"NIC missing", Body(1, {"ibp1"}), "network_command.sh opensm_op?add_opensm?ibp1 result=10;value=failed;",
       DA_ERR_IB_NIC_NOT_EXISTED, {kAdd1}, "0", "0", {}},
      {"other start failure", Body(1, {"ibp1"}), "network_command.sh opensm_op?add_opensm?ibp1 result=7;value=failed;",
       DA_ERR_ADD_OPENSM, {kAdd1}, "0", "0", {}},
      {"index outside ib0..ib3", Body(1, {"ibp1"}), "network_command.sh get_index_by_opensm_nic_name?ibp1 result=0;value=ib5;",
       DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL, {kAdd1, kUsbMon, kIdx1}, "0", "0", {"ibp1"}},
      {"count only", Body(1, {}), nullptr, DA_ERR_PARA, {}, "0", "0", {}},
      {"count 0", Body(0, {"ibp1"}), nullptr, DA_ERR_PARA, {}, "0", "0", {}},
      {"count 5", Body(5, {"ibp1", "ibp2", "ibp1", "ibp2"}), nullptr, DA_ERR_PARA, {}, "0", "0", {}},
      {"count over the ports sent", Body(3, {"ibp1", "ibp2"}), nullptr, DA_ERR_PARA, {}, "0", "0", {}},
      {"body over 68 bytes", [] { auto b = Body(4, {"a", "b", "c", "d"}); b.push_back(0); return b; }(), nullptr,
       DA_ERR_PARA, {}, "0", "0", {}},
      {"shell text in the second port", Body(2, {"ibp1", "ibp2;reboot"}), nullptr, DA_ERR_PARA, {}, "0", "0", {}},
      {"port of 16 characters is cut to 15", Body(1, {"ibp1AAAAAAAAAAAA"}),
       "network_command.sh opensm_op?add_opensm?ibp1AAAAAAAAAAA result=7;value=failed;", DA_ERR_ADD_OPENSM,
       {"network_command.sh [opensm_op] [add_opensm] [ibp1AAAAAAAAAAA]"}, "0", "0", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.reply != nullptr) AddReply(c.reply);
    norvane_agent_rsp_hdr rsp{-1, 5, nullptr};
    EXPECT_EQ(Add(c.body, &rsp), c.status == 0 ? 0 : 1);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(rsp.length, 0u);
    EXPECT_EQ(OpensmCalls(), c.calls) << Calls();
    EXPECT_EQ(ClusterKey("opensm_ib0_status"), c.ib0);
    EXPECT_EQ(ClusterKey("opensm_ib1_status"), c.ib1);
    EXPECT_EQ(norvane_cluster_status_info.opensm_ib0_status, atoi(c.ib0));
    EXPECT_EQ(norvane_cluster_status_info.opensm_ib1_status, atoi(c.ib1));
    for (const char *para : {"ibp1", "ibp2"}) {
      bool want = std::find(c.supervised.begin(), c.supervised.end(), para) != c.supervised.end();
      EXPECT_EQ(File().find(para) != std::string::npos, want) << File();
    }
    TearDown();
  }
}

TEST_F(OpenSm, NullRequestIsRefused) {
  norvane_agent_rsp_hdr rsp{-1, 0, nullptr};
  EXPECT_EQ(norvane_agent_add_opensm(nullptr, &rsp), 1);
  EXPECT_EQ(rsp.status, DA_ERR_PARA);
  norvane_agent_req_hdr req{0x43, 20, 0, nullptr};
  EXPECT_EQ(norvane_agent_add_opensm(&req, &rsp), 1);
  EXPECT_EQ(rsp.status, DA_ERR_PARA);
}

TEST_F(OpenSm, ClearDropsSupervisionFlagsAndInstances) {
  norvane_agent_rsp_hdr rsp{-1, 0, nullptr};
  ASSERT_EQ(Add(Body(2, {"ibp1", "ibp2"}), &rsp), 0);
  process_node_s *node = nullptr;
  ASSERT_EQ(check_process_in_memory_no_safe("OPENSM", "", &node), -1) << "two instances supervised";
  ASSERT_EQ(set_norvane_cluster_opensm_info_inner("ib3x", 1), 0) << "a longer index text selects ib3";
  EXPECT_EQ(ClusterKey("opensm_ib3_status"), "1");
  EXPECT_EQ(set_norvane_cluster_opensm_info_inner("ib5", 1), 1);
  ClearCalls();
  EXPECT_EQ(clear_opensm(), 0);
  for (const char *key : {"opensm_ib0_status", "opensm_ib1_status", "opensm_ib2_status", "opensm_ib3_status"}) {
    EXPECT_EQ(ClusterKey(key), "0") << key;
  }
  EXPECT_EQ(norvane_cluster_status_info.opensm_ib1_status, 0);
  EXPECT_EQ(check_process_in_memory_no_safe("OPENSM", "", &node), -2) << "none supervised";
  EXPECT_NE(Calls().find("network_command.sh [opensm_op] [clear_opensm]"), std::string::npos) << Calls();

  AddReply("network_command.sh opensm_op?clear_opensm result=1;value=failed;");
  EXPECT_EQ(clear_opensm_instance(), DA_ERR_CLEAR_NODE);
}

}  // namespace
