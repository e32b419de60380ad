// ZooKeeper in the running agent: add of message version 52, then modify, flush to the MDC, restore by
// tool and the clear of the whole node, through the management client; the files, the slot file,
// supervision and the script calls each command leaves.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "agent_harness.h"

namespace agent_prog {
namespace {

// Little-endian body builder, fields at their byte offsets.
class Body {
 public:
  Body &U16(uint16_t v) {
    b_.push_back(static_cast<char>(v & 0xFF));
    b_.push_back(static_cast<char>(v >> 8));
    return *this;
  }
  Body &Text(const std::string &s, size_t width) {
    std::string f = s.substr(0, width);
    f.resize(width, '\0');
    b_ += f;
    return *this;
  }
  Body &Block(const std::vector<std::pair<std::string, std::string>> &params) {
    Body r;
    for (const auto &[k, v] : params) r.Text(k, 48).U16(static_cast<uint16_t>(v.size() + 1)).Text(v, v.size() + 1);
    U16(static_cast<uint16_t>(r.b_.size()));
    b_ += r.b_;
    return *this;
  }
  std::string Hex() const { return agent_prog::Hex(b_); }
  std::string b_;
};

// Head of server 2 in directory slot 129, servers 1 to 3 (3 an observer), and the three blocks.
std::string AddBodyHex() {
  Body b;
  b.U16(2).U16(129).Text("ZKDISK01", 64).Text("10.0.0.2", 64).Text("192.168.0.2", 64).U16(2281).Text("participant", 16)
      .Text("", 64);
  Body list;
  const char *roles[] = {"participant", "participant", "observer"};
  for (uint16_t id = 1; id <= 3; ++id) {
    list.U16(id).Text("10.0.0." + std::to_string(id), 64).U16(static_cast<uint16_t>(2180 + id)).U16(2888).U16(3888)
        .Text(roles[id - 1], 16);
  }
  b.U16(static_cast<uint16_t>(list.b_.size()));
  b.b_ += list.b_;
  b.Block({{"zk_tickTime", "2000"}, {"zk_start_port", "2100"}, {"zk_end_port", "2200"}});
  b.Block({{"g_cluster_sn", "CL01"}, {"g_other", "x1"}});
  b.Block({{"media_k", "m1"}});
  return b.Hex();
}

class AgentZk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ("", LayAndStart(box_, agent_));
  }
  void TearDown() override { ExpectNoSanitizerReport(box_); }
  RunResult Send(const std::string &type, int version, const std::string &hex) {
    std::vector<std::string> more = {"--version", std::to_string(version)};
    if (!hex.empty()) more.insert(more.end(), {"--body-hex", hex});
    return MgmtOverTls(box_, type, more);
  }
  // The recorded calls of one sub-command, the sandbox root cut from paths.
  std::vector<std::string> CallsOf(const std::string &sub) {
    std::vector<std::string> out;
    std::string calls = ReadFile(box_.Path("/calls"));
    for (size_t at = 0; at < calls.size();) {
      size_t end = calls.find('\n', at);
      std::string line = calls.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? calls.size() : end + 1;
      if (line.find("[" + sub + "]") == std::string::npos) continue;
      for (size_t r; (r = line.find(box_.Path(""))) != std::string::npos;) line.erase(r, box_.Path("").size());
      out.push_back(line);
    }
    return out;
  }
  std::string Conf(const std::string &name) { return ReadFile(box_.Path("/opt/kelvane/agent/conf/" + name)); }

  Sandbox box_;
  AgentProcess agent_{&box_};
};

// Lays a sandbox, starts the agent and runs five commands with some fifty stand-in script calls: 20 to
// 60 s on a busy machine.
TEST_F(AgentZk, AddModifyFlushAndToolRestore) {
  WriteFile(box_.Path("/calls"), "");
  RunResult add = Send("0xF03", 52, AddBodyHex());
  ASSERT_TRUE(add.Exited(0)) << add.status << "\n" << add.out << add.err;
  EXPECT_EQ(add.out.rfind("status=0 ", 0), 0u) << add.out;

  const std::string p = box_.Path("/opt/kelvane/persistence_layer");
  const std::string head = "clientPortAddress=10.0.0.2\nsecureClientPortAddress=192.168.0.2\nsecureClientPort=2281\ndataDir=" +
                           p + "/agent/zk/data/\n";
  const std::string tail = "tickTime=2000\nzk_start_port=2100\nzk_end_port=2200\nbackupDir=" + p +
                           "/agent/zk/data/backup\ng_cluster_sn=CL01\nmedia_k=m1\n";
  EXPECT_EQ(ReadFile(p + "/agent/zk/conf/zoo.cfg"), head +
                                                        "server.1=10.0.0.1:2888:3888\nserver.2=10.0.0.2:2888:3888\n"
                                                        "server.3=10.0.0.3:2888:3888:observer\n" +
                                                        tail);
  EXPECT_EQ(ReadFile(p + "/agent/zk/conf/zoo.single.cfg"), head + "server.2=10.0.0.2:2888:3888\n" + tail);
  const std::string mdc = ReadFile(p + "/mdc/conf/mdc_conf.cfg");
  const size_t zk_at = mdc.find("[NRV_MID_ZK]");
  ASSERT_NE(zk_at, std::string::npos) << mdc;
  const std::string zk_section = mdc.substr(zk_at);
  EXPECT_NE(zk_section.find("\nzk_start_port=2100\n"), std::string::npos) << mdc;
  EXPECT_NE(zk_section.find("\nzk_end_port=2200\n"), std::string::npos) << mdc;
  EXPECT_EQ(zk_section.find("tickTime"), std::string::npos) << mdc;
  EXPECT_NE(mdc.find("g_cluster_sn=CL01"), std::string::npos) << mdc;
  EXPECT_NE(mdc.find("g_other=x1"), std::string::npos) << mdc;
  EXPECT_EQ(Conf("zk_slot_info"), "zk_slot=129\nzk_esn=ZKDISK01\n");
  EXPECT_EQ(CallsOf("add_zk"), std::vector<std::string>{"norvane_agent_handle.sh [add_zk] [129] [ZKDISK01] [/dev/null] [2] [0]"});
  const std::string monitor = Conf("agentMonitor");
  EXPECT_NE(monitor.find("ZK"), std::string::npos) << monitor;
  EXPECT_NE(Conf("norvane_cluster_info").find("zk_status=1"), std::string::npos);
  std::vector<std::string> usb;
  for (const std::string &l : CallsOf("refresh_usb")) usb.push_back(l.substr(l.rfind('/') + 1));
  const std::vector<std::string> order = {"agentMonitor]", "norvane_cluster_info]", "zoo.cfg]", "zoo.single.cfg]"};
  ASSERT_GE(usb.size(), order.size());
  EXPECT_EQ(std::vector<std::string>(usb.end() - 4, usb.end()), order);

  // Modify: the files again and a restart; the slot file and supervision stay as they are.
  const std::string slot = Conf("zk_slot_info");
  WriteFile(box_.Path("/calls"), "");
  RunResult modify = Send("0xF50", 52, AddBodyHex());
  ASSERT_TRUE(modify.Exited(0)) << modify.out << modify.err;
  EXPECT_EQ(modify.out.rfind("status=0 ", 0), 0u) << modify.out;
  EXPECT_EQ(CallsOf("restart_zk").size(), 1u);
  EXPECT_TRUE(CallsOf("add_zk").empty());
  EXPECT_EQ(Conf("zk_slot_info"), slot);
  EXPECT_EQ(Conf("agentMonitor"), monitor);

  // Flush: the servers' client addresses into the MDC, then the MDC stopped.
  WriteFile(box_.Path("/calls"), "");
  RunResult flush = Send("0xF51", 52, AddBodyHex());
  ASSERT_TRUE(flush.Exited(0)) << flush.out << flush.err;
  EXPECT_EQ(flush.out.rfind("status=0 ", 0), 0u) << flush.out;
  EXPECT_NE(ReadFile(p + "/mdc/conf/mdc_conf.cfg").find("mdc_zk_address=10.0.0.1:2181,10.0.0.2:2182,10.0.0.3:2183\n"),
            std::string::npos);
  EXPECT_EQ(CallsOf("stop_mdc").size(), 1u);

  // Tool restore while ZooKeeper is monitored.
  RunResult tool = Send("0x515", 52, AddBodyHex());
  ASSERT_TRUE(tool.Exited(0)) << tool.out << tool.err;
  EXPECT_EQ(tool.out.rfind("status=33605890 ", 0), 0u) << tool.out;

  // The whole node (0xF00 "all", version 42: no serial compared): ZooKeeper's supervision entry is
  // handed to the monitor script to clear and its status drops before the clear script runs.
  Body clear;
  clear.Text("127.0.0.1", 64).Text("all", 16).U16(0xFFFF).Text("\x01", 1).Text("", 32);
  WriteFile(box_.Path("/calls"), "");
  RunResult all = Send("0xF00", 42, clear.Hex());
  ASSERT_TRUE(all.Exited(0)) << all.out << all.err;
  EXPECT_EQ(all.out.rfind("status=0 ", 0), 0u) << all.out;
  EXPECT_EQ(CallsOf("zk_clear"),
            std::vector<std::string>{"norvane_agent_handle_monitor_process.sh [monitor_process] [zk_clear]"});
  EXPECT_NE(Conf("norvane_cluster_info").find("zk_status=0"), std::string::npos);
  EXPECT_EQ(CallsOf("clear_node"), std::vector<std::string>{"norvane_agent_handle.sh [clear_node] [127.0.0.1]"});
  EXPECT_TRUE(agent_.Alive());
}

}  // namespace
}  // namespace agent_prog
