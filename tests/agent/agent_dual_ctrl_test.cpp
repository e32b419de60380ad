// The peer-controller take-over and give-back of a started agent on a dual-controller enclosure: the
// root is laid with the opt-in pool part (own and opposite entries of pool 3), board type 1, the
// board driver's call record, the stand-in scripts and a stand-in management service.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "agent_harness.h"
#include "dido/stand_in_dido.h"
#include "disk/damctl_types.h"
#include "manager/stand_in_manager.h"

namespace agent_prog {
namespace {

constexpr const char *kCluster = "/opt/kelvane/agent/conf/norvane_cluster_info";
constexpr const char *kAgentConfFile = "/opt/kelvane/agent/conf/norvane_agent_conf";


std::string Fixed(const std::string &text, size_t width) {
  std::string out(width, '\0');
  memcpy(out.data(), text.data(), std::min(text.size(), width));
  return out;
}


// The sentinel's notice (address, controller id, fault type) and the body of 0xFB1 (address,
// operation), both in host order.
std::string Notice(const std::string &ip, uint32_t type) { return Fixed(ip, 64) + Bytes(int32_t{1}) + Bytes(type); }
std::string FaultOp(const std::string &ip, uint32_t op) { return Fixed(ip, 64) + Bytes(op); }

// Replaces the value of key=... in a file.
void SetValue(const std::string &path, const std::string &key, const std::string &value) {
  std::string text = ReadFile(path);
  size_t at = text.find(key + "=");
  ASSERT_NE(at, std::string::npos) << key << " in " << path;
  at += key.size() + 1;
  text.replace(at, text.find('\n', at) - at, value);
  WriteFile(path, text);
}

class AgentDualCtrl : public ::testing::Test {
 protected:
  void TearDown() override {
    agent_.Kill();
    dido_.Stop();
    ExpectNoSanitizerReport(box_);
  }
  std::string Calls() const { return ReadFile(box_.Path("/calls")); }
  std::string Cluster() const { return ReadFile(box_.Path(kCluster)); }
  std::string Status(const std::string &key) const {
    const std::string text = Cluster();
    size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    return text.substr(at, text.find('\n', at) - at);
  }
  std::vector<expnode_ops_info> Expanders() const {
    const std::string bytes = ReadFile(box_.Path("/dev/damctl.calls"));
    std::vector<expnode_ops_info> out(bytes.size() / sizeof(expnode_ops_info));
    if (!out.empty()) memcpy(out.data(), bytes.data(), out.size() * sizeof(expnode_ops_info));
    return out;
  }
  size_t Notices() const {
    size_t n = 0;
    for (const auto &r : manager_.Requests()) n += r.type == 0x3007;
    return n;
  }
  // An instance thread of the take-over ends in the add operation or, refused by the disk checks, in
  // the question to the MDC.
  bool InstanceEnded(const std::string &esn) const {
    const std::string calls = Calls();
    return calls.find("[add_hdd_instance] [" + esn + "]") != std::string::npos ||
           calls.find("[check_osd_from_mdc] [3] [" + esn + "]") != std::string::npos;
  }
  uint32_t Query() const {
    Reply r = Client(box_).Tls(Frame(0xFB1, 0, FaultOp("10.0.0.9", 0)));
    uint32_t v = 99;
    if (r.Answered() && r.status() == 0 && r.body().size() == 4) memcpy(&v, r.body().data(), 4);
    return v;
  }

  Sandbox box_;
  AgentProcess agent_{&box_};
  nrv_test::StandInManager manager_;
  nrv_test::StandInDido dido_{box_.dir()};
};

// Seconds: laying a root and starting the agent, and each key write and step of the take-over runs a
// stand-in script; its 10-s disk settle runs on a wait clock shortened through the agent's test knob.
// Board 1: a node-fault notice takes the peer's pool over (statuses to 100, the expander grant, one
// pull for the peer's expander and an instance per peer OSD, the notice at the management service);
// 0xFB1 then queries 1, and the give-back returns the slots, the expanders and stops the peer's OSDs.
// Then the node's cache and media commands reach their stand-ins with exact arguments through the
// dispatch table: preflush and metadata flush answers (10 + 80 bytes per item), the NVMe power-off of
// the drive at a slot, and the pool mode, whose words stay one argument each.
TEST_F(AgentDualCtrl, TakeOverGiveBackAndMediaCommands) {
  box_.LayWith("80-dual-ctrl-pool.sh");
  agent_.SetEnv({"NORVANE_TEST_WAIT_SECOND_MS=10"});
  ASSERT_EQ("", LayAndStart(box_, agent_, [&] {
              box_.AddReply("norvane_agent_handle.sh load_baseboard_type* result=0;value=1;");
              box_.AddReply("tavirn_handle.sh is_fault_or_opposite_server* result=0;value=y");
              box_.AddReply("tavirn_handle.sh get_expander_info?0 result=0;value=7,8");
              box_.AddReply("norvane_agent_handle.sh preflush_ssd_cache?start result=0;value=1@SANDBOX-HDD-1@0@100@");
              box_.AddReply("norvane_agent_handle.sh flush_osd_metadata result=0;value=7@SANDBOX-HDD-1@0@50@");
              box_.AddReply("norvane_agent_handle.sh nvme_power_operation* result=0;value=");
              box_.AddReply("switch_to_multy_pool.sh * result=0;value=");
              nrv_test::ManagerOptions mopt;
              mopt.cert_file = box_.Path("/manager/manager.crt");
              mopt.key_file = box_.Path("/manager/manager.key");
              ASSERT_TRUE(manager_.Start(mopt)) << manager_.Error();
              // The user-mode DIDO service, which takes the peer's disks for the storage path.
              ASSERT_TRUE(dido_.Start());
              // The management service's stand-in on 127.0.0.2, which the node's network file names.
              SetValue(box_.Path("/opt/network/network_config.ini"), "service_float_ip", "127.0.0.2");
              SetValue(box_.Path(kAgentConfFile), "norvane_manager_port", std::to_string(manager_.port()));
            }));
  ASSERT_FALSE(HasFailure());
  Client client(box_);
  EXPECT_EQ(Query(), 0u);

  Reply r = client.Plain(Frame(0x526, 0, Notice("10.0.0.9", 1)));
  ASSERT_TRUE(r.Answered()) << r.Describe();
  EXPECT_EQ(r.status(), 0) << box_.RunLog();
  EXPECT_EQ(Status("node_fault_status"), "100") << Cluster();
  EXPECT_EQ(Status("fault_recover_status"), "0");
  EXPECT_NE(Cluster().find("osd_3_slot_list=3,5,6,"), std::string::npos) << Cluster();
  std::vector<expnode_ops_info> ex = Expanders();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].ops, 1u);
  ASSERT_EQ(ex[0].valid_expnode_cnt, 2u);
  EXPECT_EQ(ex[0].expnode_id[0], 7u);
  EXPECT_EQ(ex[0].expnode_id[1], 8u);
  ASSERT_EQ(Notices(), 1u);
  std::string notice;
  for (const auto &m : manager_.Requests()) {
    if (m.type == 0x3007) notice = m.Text();
  }
  EXPECT_EQ(notice, Notice("10.0.0.9", 1));
  EXPECT_TRUE(WaitFor([&] { return InstanceEnded("SANDBOX-HDD-3") && InstanceEnded("SANDBOX-HDD-4"); }, 30s))
      << Calls();
  std::string calls = Calls();
  EXPECT_NE(calls.find("tavirn_handle.sh [is_fault_or_opposite_server] [10.0.0.9] [0]"), std::string::npos) << calls;
  EXPECT_EQ(Count(calls, "[pull_osd_process] [4]"), 1u) << calls;
  for (const char *esn : {"SANDBOX-HDD-3", "SANDBOX-HDD-4"}) {
    bool asked = false;
    for (const auto &req : dido_.requests()) asked = asked || req.second == esn;
    EXPECT_TRUE(asked) << esn << " never reached the DIDO service";
  }
  EXPECT_EQ(Query(), 1u);

  Reply back = client.Tls(Frame(0xFB1, 0, FaultOp("10.0.0.9", 2)));
  ASSERT_TRUE(back.Answered()) << back.Describe();
  EXPECT_EQ(back.status(), 0) << box_.RunLog();
  EXPECT_EQ(Status("fault_recover_status"), "100") << Cluster();
  EXPECT_EQ(Status("node_fault_status"), "0");
  EXPECT_NE(Cluster().find("osd_3_slot_list=3,\n"), std::string::npos) << Cluster();
  ex = Expanders();
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_EQ(ex[1].ops, 2u);
  EXPECT_TRUE(WaitFor([&] {
    const std::string now = Calls();
    return now.find("[stop_one_osd] [SANDBOX-HDD-3]") != std::string::npos &&
           now.find("[stop_one_osd] [SANDBOX-HDD-4]") != std::string::npos;
  })) << Calls();
  EXPECT_NE(Calls().find("tavirn_handle.sh [del_opposite_conf_from_own] [3]"), std::string::npos) << Calls();
  EXPECT_EQ(Query(), 0u);

  // The enclosure's cache and media commands in the same agent.
  std::string pool_mode(136, '\0');
  memcpy(pool_mode.data(), "127.0.0.1", 9);
  memcpy(pool_mode.data() + 64, "osd", 3);
  memcpy(pool_mode.data() + 96, "multi pool", 10);
  struct Case {
    const char *what;
    uint32_t type;
    uint8_t version;
    std::string body;
    size_t answer_length;
    const char *call;
  } cases[] = {
      {"preflush", 0x431, 0, "", 90, "norvane_agent_handle.sh [preflush_ssd_cache] [start]\n"},
      {"metadata flush", 0x43B, 0, "", 90, "norvane_agent_handle.sh [flush_osd_metadata]\n"},
      {"NVMe power-off", 0xF1A, 0, R"({"slotNo":5001,"powerType":"power_off","esn":"SANDBOX-NVME"})", 0,
       "norvane_agent_handle.sh [nvme_power_operation] [power_off] [nvme0n1] [SANDBOX-NVME]\n"},
      {"pool mode", 0xF24, 51, pool_mode, 0, "switch_to_multy_pool.sh [multi pool] [osd] [127.0.0.1]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = Calls().size();
    Reply r = client.Tls(Frame(c.type, c.version, c.body));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(0, r.status()) << box_.RunLog();
    EXPECT_EQ(c.answer_length, r.body().size());
    EXPECT_NE(std::string::npos, Calls().find(c.call, before)) << Calls().substr(before);
  }
}

}  // namespace
}  // namespace agent_prog
