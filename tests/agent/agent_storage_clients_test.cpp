// The agent's storage-process clients as a whole program: started in a laid sandbox, it loads its VBS,
// VFS and KVS client tables from the laid instance files and starts the asynchronous channel; the
// parameter and splitter commands reach their scripts. With fake VBSs in the instance file, the
// monitor cycle marks them running and the VBS commands reach each of them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "storage_fake/fake_storage.h"

namespace agent_prog {
namespace {

TEST(AgentStorageClients, TablesLoadAndTheChannelStarts) {
  BecomeSubreaper();
  int port = PickPortPair();
  ASSERT_GT(port, 0);
  Sandbox box;
  std::string why;
  ASSERT_TRUE(box.Lay(port, &why)) << why;
  AgentProcess agent(&box);
  ASSERT_TRUE(agent.Start(&why)) << why;
  const std::string lines[] = {
      "[IPV6]VBS manager ip: 127.0.0.1",
      "VFS manager ip: 127.0.0.1",
      "kvs manager ip: 127.0.0.1",
      "(7:UvoVBS) successed",
      "(8:UvoVFS) successed",
      "(9:AgentOpProcess) successed",
      "(10:AsyncMsgQueue) successed",
  };
  for (const auto &line : lines) {
    EXPECT_TRUE(WaitFor([&] { return box.RunLogHas(line); })) << line << "\n" << box.RunLog();
  }
  for (const char *bad : {"Refresh VBS info failed.", "Refresh VFS info failed.", "Refresh KVS info failed."}) {
    EXPECT_FALSE(box.RunLogHas(bad)) << bad;
  }
  // The VBS rows reach the forwarder: nothing listens on the laid VBS's port, so the monitor cycle never
  // marks it running and a request for the sandbox's manager finds none; a short management body is
  // refused before any VBS is chosen.
  Client client(box);
  std::string ip(16, '\0');
  ip.replace(0, 9, "127.0.0.1");
  const struct {
    uint32_t type;
    std::string body;
    int32_t status;
  } forwards[] = {
      {0x55, ip + std::string(112, 'v'), 50560010},
      {0x7B, "abc", 0x3000003},
  };
  for (const auto &f : forwards) {
    SCOPED_TRACE(f.type);
    Reply r = client.Tls(Frame(f.type, 0, f.body));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(r.status(), f.status);
  }
  // The parameter and splitter rows reach their scripts, each field one argument (version 0: 16-byte
  // address fields; host-order integers).
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char *>(&v), 2); };
  auto field = [](const std::string &t, size_t w) { return t + std::string(w - t.size(), '\0'); };
  const std::string param = field("tickTime", 48) + u16(5) + std::string("2000", 5);
  const std::string cm = field("cm_ip_list", 48) + u16(10) + std::string("012345678", 10);
  int32_t op_add = 1;
  const struct {
    uint32_t type;
    std::string body;
    std::string call;
  } scripts[] = {
      {0xF18, field("t1", 16) + field("zoo", 16) + u16(5) + ip + u16(static_cast<uint16_t>(param.size())) + param,
       "dynamic_mod_para.sh [zk] [zoo] [t1] [tickTime=2000] [5] [127.0.0.1]\n"},
      {0xF59, ip + std::string(reinterpret_cast<const char *>(&op_add), 4) + u16(3) + field("dr", 32) + u16(0) +
                  u16(static_cast<uint16_t>(cm.size())) + cm,
       "multi_pool_oper.sh [notify_process] [127.0.0.1] [2] [12] [3]\n"},
  };
  for (const auto &c : scripts) {
    SCOPED_TRACE(c.type);
    Reply r = client.Tls(Frame(c.type, 0, c.body));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(r.status(), 0);
    EXPECT_NE(ReadFile(box.Path("/calls")).find(c.call), std::string::npos) << ReadFile(box.Path("/calls"));
  }
  agent.Kill();
  ExpectNoSanitizerReport(box);
}

std::string IniValue(const std::string &text, const std::string &key) {
  size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "-";
  at += key.size() + 2;
  return text.substr(at, text.find('\n', at) - at);
}

// VBS 3 is fake a, VBS 1 fake b, of the sandbox's manager 127.0.0.1. A schedule second lasts 10 ms, so
// the monitor cycle asks both for their status, and marks them running, within a second or so.
class AgentVbsCommands : public ::testing::Test {
 protected:
  static constexpr uint32_t kStatusQuery = 0x29A00528;
  static constexpr const char *kVbsConf = "/opt/norvane/vbs/conf/vbs_2102351SANDBOX0000001_config.cfg";

  void SetUp() override {
    ASSERT_TRUE(a_.ok() && b_.ok());
    // The switch answers carry 64 bytes after the return code.
    nrv_test::StorageReply ok;
    ok.body = std::string(64, '\0');
    a_.SetReply(ok);
    b_.SetReply(ok);
    agent_ = std::make_unique<AgentProcess>(&box_);
    agent_->SetEnv({"NORVANE_TEST_SECOND_MS=10"});
    ASSERT_EQ("", LayAndStart(box_, *agent_, [&] {
                WriteFile(box_.Path(kVbsConf), "[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_MID_VBS]\nvbs_url=3:" +
                                                   std::to_string(a_.port()) + ",1:" + std::to_string(b_.port()) +
                                                   "\n[NRV_MID_ISCSI]\niscsi_switch=close\n"
                                                   "iscsi_compatibility_switch=close\nlun_acl_feature=disable\n");
              }));
    client_ = std::make_unique<Client>(box_);
  }
  void TearDown() override {
    agent_.reset();
    a_.Stop();
    b_.Stop();
    ExpectNoSanitizerReport(box_);
  }
  static std::vector<nrv_test::StorageMessage> Of(const nrv_test::FakeStorage &f, uint32_t cmd) {
    std::vector<nrv_test::StorageMessage> out;
    for (const auto &m : f.Requests()) {
      if (m.head.cmd_type == cmd) out.push_back(m);
    }
    return out;
  }
  std::string Conf(const char *key) const { return IniValue(ReadFile(box_.Path(kVbsConf)), key); }

  nrv_test::FakeStorage a_, b_;
  Sandbox box_;
  std::unique_ptr<AgentProcess> agent_;
  std::unique_ptr<Client> client_;
};

// Lays a sandbox, starts the agent with two fake VBSs and waits for its monitor cycle to mark them
// running: 15 to 50 s on a busy machine; every command then runs in that one agent.
TEST_F(AgentVbsCommands, CommandsReachEveryRunningVbs) {
  // A cycle's statuses are stored once it has asked every VBS: a second question to each proves the first
  // cycle's marks are in the table.
  ASSERT_TRUE(WaitFor([&] { return Of(a_, kStatusQuery).size() >= 2 && Of(b_, kStatusQuery).size() >= 2; }, 60s))
      << box_.RunLog();
  const std::string ip = Field("127.0.0.1", 16);

  // 0x55 from the management client: one VBS gets it, the manager field removed and the field at offset
  // 96 in host order; its status and body come back.
  {
    nrv_test::StorageReply ra, rb;
    ra.body = "A";
    rb.body = "B";
    a_.SetReplyFor(0x29000005, ra);
    b_.SetReplyFor(0x29000005, rb);
    const uint32_t be = htonl(0x01020304), he = 0x01020304;
    RunResult r = MgmtOverTls(box_, "0x55", {"--body-hex", Hex(ip + std::string(96, 'v') + Bytes(be) + "tail")});
    ASSERT_TRUE(r.Exited(0)) << r.status << "\n" << r.out << r.err;
    auto got_a = Of(a_, 0x29000005), got_b = Of(b_, 0x29000005);
    ASSERT_EQ(1u, got_a.size() + got_b.size());
    const bool to_a = !got_a.empty();
    EXPECT_EQ(std::string(96, 'v') + Bytes(he) + "tail", (to_a ? got_a : got_b)[0].body);
    EXPECT_EQ(std::string("status=0 length=5\nbody=00000000") + (to_a ? "41" : "42") + "\n", r.out);
  }

  // 0x395 goes to every VBS, a refusing one skipped, and is answered once, after the last.
  {
    nrv_test::StorageReply refuse;
    refuse.ret_code = 5;
    b_.SetReplyFor(0x29000327, refuse);
    Reply r = client_->Tls(Frame(0x395, 0, ip + "cfg-change"));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(0, r.status());
    EXPECT_EQ(0u, r.length());
    for (const nrv_test::FakeStorage *vbs : {&a_, &b_}) {
      auto got = Of(*vbs, 0x29000327);
      ASSERT_EQ(1u, got.size());
      EXPECT_EQ("cfg-change", got[0].body);
    }
  }

  // Switches and LUN ACL reach every VBS; the file keeps the new value unless no VBS took it.
  nrv_test::StorageReply refuse;
  refuse.ret_code = 7;
  refuse.body = std::string(64, '\0');
  const uint16_t zero = htons(0), one = htons(1);
  const struct {
    const char *what;
    uint32_t type;
    uint8_t version;  // the LUN ACL rows are served from version 10
    std::string body;
    uint32_t vbs_cmd;
    bool a_refuses, b_refuses;
    int32_t status;
    const char *key, *value;
    std::string sent;  // what each VBS gets; empty: not checked
  } cases[] = {
      {"0xAA 0 opens the service", 0xAA, 0, ip + Bytes(zero), 0x29000325, false, false, 0, "iscsi_switch", "open",
       Field("open", 8) + std::string(64, '\0')},
      {"0xB301 1 refused by all is written back", 0xB301, 0, ip + Bytes(one), 0x290003A0, true, true, 7,
       "iscsi_compatibility_switch", "close", Field("open", 8) + std::string(64, '\0')},
      {"LUN ACL refused by all is written back", 0x67F, 10, Field("127.0.0.1", 64), 0x29700079, true, true, 542016,
       "lun_acl_feature", "disable", ""},
      {"LUN ACL taken by one stays", 0x67F, 10, Field("127.0.0.1", 64), 0x29700079, false, true, 542017,
       "lun_acl_feature", "enable", ""},
      {"LUN ACL closed by all", 0x681, 10, Field("127.0.0.1", 64), 0x29700081, false, false, 0, "lun_acl_feature",
       "disable", ""},
  };
  nrv_test::StorageReply ok;
  ok.body = std::string(64, '\0');
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    a_.SetReplyFor(c.vbs_cmd, c.a_refuses ? refuse : ok);
    b_.SetReplyFor(c.vbs_cmd, c.b_refuses ? refuse : ok);
    const size_t before_a = Of(a_, c.vbs_cmd).size(), before_b = Of(b_, c.vbs_cmd).size();
    Reply r = client_->Tls(Frame(c.type, c.version, c.body));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(c.status, r.status()) << box_.RunLog();
    EXPECT_EQ(before_a + 1, Of(a_, c.vbs_cmd).size());
    EXPECT_EQ(before_b + 1, Of(b_, c.vbs_cmd).size());
    if (!c.sent.empty()) {
      EXPECT_EQ(c.sent, Of(a_, c.vbs_cmd).back().body);
      EXPECT_EQ(c.sent, Of(b_, c.vbs_cmd).back().body);
    }
    EXPECT_EQ(c.value, Conf(c.key));
  }

  // 0xF44 installs a driver: its file written, every VBS told with the driver information as received,
  // then the paths recorded through the script, each word one argument.
  {
    const uint16_t install = 1;
    // op_type, driver key (64), driver path (256), configuration key (64), its path (256), reserved (128).
    const std::string info = Bytes(install) + Field("dr_drv", 64) + Field("/opt/drv/a b.ko", 256) +
                             Field("dr_cfg", 64) + Field("/opt/drv/d.cfg", 256) + std::string(128, '\0');
    const std::string value = "10.1.1.1";
    const uint16_t value_len = static_cast<uint16_t>(value.size() + 1);
    const std::string params = Field("cm_ip", 48) + Bytes(value_len) + value + std::string(1, '\0');
    const uint16_t params_len = static_cast<uint16_t>(params.size());
    std::string body = Field("127.0.0.1", 64) + Field("dr", 32) + info + Bytes(params_len) + params;
    Reply r = client_->Tls(Frame(0xF44, 42, body));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(0, r.status()) << box_.RunLog();
    for (const nrv_test::FakeStorage *vbs : {&a_, &b_}) {
      auto got = Of(*vbs, 0x290004A7);
      ASSERT_EQ(1u, got.size());
      EXPECT_EQ(info, got[0].body);
    }
    EXPECT_EQ("10.1.1.1", IniValue(ReadFile(box_.Path("/opt/norvane/vbs/conf/dr_driver.cfg")), "cm_ip"));
    EXPECT_NE(ReadFile(box_.Path("/calls"))
                  .find("norvane_agent_handle.sh [update_vbs_cfg] [1] [dr_drv] [/opt/drv/a b.ko] [dr_cfg] "
                        "[/opt/drv/d.cfg] [" +
                        box_.Path(kVbsConf) + "]\n"),
              std::string::npos)
        << ReadFile(box_.Path("/calls"));
  }
  // Start by type (0x55A) of the manager's VBSs: each one through the script, then the wait, which ends
  // as soon as every fake VBS answers its status query.
  {
    WriteFile(box_.Path("/calls"), "");
    Reply r = client_->Tls(Frame(0x55A, 0, ip + Field("vbs", 32) + std::string("\xff\xff", 2) + std::string(8, '\0')));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(0, r.status()) << box_.RunLog();
    const std::string calls = ReadFile(box_.Path("/calls"));
    for (const char *id : {"3", "1"}) {
      EXPECT_NE(calls.find(std::string("norvane_agent_handle.sh [check_and_add_vbs] [") + id + "] ["), std::string::npos)
          << calls;
    }
  }
  EXPECT_TRUE(agent_->Alive());
}

}  // namespace
}  // namespace agent_prog
