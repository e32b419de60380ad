// Key management in a whole agent on the key store the sandbox laid with teska_tool: the start-up key
// push (68) to a fake device monitor, the key commands with their pushes (66) and the monitor's
// acknowledgement, a second process of the node that sees a registered key, the agent's restart after a
// root-key renewal, and the TLS key password taken from the old domain's master key.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "devmon_fake/fake_devmon.h"
#include "loop_client/loop_client.h"
#include "monitor_port.h"
#include "net/tesk_cmd.h"
#include "norvane_tesk.h"

namespace agent_prog {
namespace {

const char *kPrimary = "/opt/norvane/agent/conf/tesk/conf/primary_ks.key";
const char *kStandby = "/opt/norvane/agent/conf/tesk/bkp/standby_ks.key";



// Register (264 bytes: domain, key id, the key text in 128 bytes, 128 reserved) and activate (136).
std::string RegisterBody(uint32_t domain, uint32_t id, const std::string &key) {
  std::string text = key;
  text.resize(128, '\0');
  return U32(domain) + U32(id) + text + std::string(128, '\0');
}
std::string ActivateBody(uint32_t domain, uint32_t id) { return U32(domain) + U32(id) + std::string(128, '\0'); }

// One domain's keys in a blob: id to key bytes (up to the first NUL of the 128-byte field).
struct BlobDomain {
  uint32_t domain = 0;
  uint16_t use_type = 0;
  std::vector<std::pair<uint32_t, std::string>> keys;
};
std::vector<BlobDomain> ParseBlob(const std::vector<uint8_t> &b) {
  std::vector<BlobDomain> out;
  if (b.size() < 2) return out;
  uint16_t n;
  memcpy(&n, b.data(), 2);
  size_t at = 2;
  for (uint16_t i = 0; i < n && at + 8 <= b.size(); ++i) {
    BlobDomain d;
    uint16_t mk_num;
    memcpy(&d.domain, &b[at], 4);
    memcpy(&d.use_type, &b[at + 4], 2);
    memcpy(&mk_num, &b[at + 6], 2);
    at += 8;
    for (uint16_t k = 0; k < mk_num && at + 262 <= b.size(); ++k, at += 262) {
      uint32_t id;
      memcpy(&id, &b[at], 4);
      const char *mk = reinterpret_cast<const char *>(&b[at + 6]);
      d.keys.emplace_back(id, std::string(mk, strnlen(mk, 128)));
    }
    out.push_back(d);
  }
  if (at != b.size()) out.clear();  // a blob is exactly its heads and records
  return out;
}

class AgentKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeSubreaper();
    port_ = PickPortPair();
    ASSERT_GT(port_, 0);
    std::string why;
    ASSERT_TRUE(box_.Lay(port_, &why)) << why;
  }
  void TearDown() override {
    NORVANE_TESK_Finalize();
    agent_.Kill();
    ExpectNoSanitizerReport(box_);
  }
  // The storage IP family confirmed, so that sub-health (and its device-monitor link) starts at once.
  void ConfirmStorageFamily() {
    std::string path = box_.Path("/opt/kelvane/agent/conf/network.cfg");
    std::string cfg = ReadFile(path);
    size_t at = cfg.find("notify_storage_ip_family_flag=0");
    ASSERT_NE(at, std::string::npos);
    cfg.replace(at, std::string("notify_storage_ip_family_flag=0").size(), "notify_storage_ip_family_flag=1");
    WriteFile(path, cfg);
  }
  RunResult Tool(const std::vector<std::string> &args, const std::string &in) {
    std::vector<std::string> argv = {BinDir() + "/teska_tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, in, 30s, {"NORVANE_ROOT=" + box_.dir()});
  }
  // Every log the agent's root holds (run log, key-management log, the stand-ins' calls).
  std::string AllLogs() const {
    std::string all = ReadFile(box_.Path("/calls")) + box_.AgentOutput();
    std::error_code ec;
    for (const auto &e : std::filesystem::recursive_directory_iterator(box_.Path("/var/log"), ec)) {
      if (e.is_regular_file()) all += ReadFile(e.path().string());
    }
    return all;
  }
  static std::string Status(const RunResult &r) { return r.out.substr(0, r.out.find(' ')); }
  static std::string Mk(uint32_t domain, uint32_t id) {
    unsigned char key[128] = {};
    uint32_t len = sizeof(key);
    if (NORVANE_TESK_GetMkInfo(domain, id, nullptr, key, &len) != 0) return "";
    return std::string(reinterpret_cast<char *>(key), len);
  }
  std::vector<nrv_test::DevmonMessage> Of(nrv_test::FakeDevmon &devmon, uint32_t type) {
    std::vector<nrv_test::DevmonMessage> out;
    for (auto &m : devmon.messages()) {
      if (m.cmd_type == type) out.push_back(m);
    }
    return out;
  }

  Sandbox box_;
  AgentProcess agent_{&box_};
  int port_ = 0;
};

// One agent run for the pushes and commands, a second one after the root-key renewal. A schedule second
// lasts 100 ms: the 17 polls for an acknowledgement take under a second. The two starts make this case
// 15 to 40 s on a loaded machine.
TEST_F(AgentKeys, PushesCommandsSecondProcessAndRestartAfterRootKeyRenewal) {
  nrv_test::FakeDevmon devmon;
  ASSERT_GT(devmon.port(), 0);
  WriteFile(box_.Path("/opt/kelvane/agent/conf/devmon.conf"), "devmon_port=" + std::to_string(devmon.port()) + "\n");
  ConfirmStorageFamily();
  agent_.SetEnv({"NORVANE_TEST_SECOND_MS=100"});
  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;

  // This test is a second process of the node, on the same key store and change counter.
  setenv("NORVANE_ROOT", box_.dir().c_str(), 1);
  ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  const std::string laid = Mk(50, 1);
  ASSERT_FALSE(laid.empty());

  // The start-up push: the listed domain 50 with the key the sandbox laid, once.
  ASSERT_TRUE(WaitFor([&] { return !Of(devmon, 68).empty(); }, 60s)) << box_.RunLog();
  auto start = ParseBlob(Of(devmon, 68)[0].body);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].domain, 50u);
  EXPECT_EQ(start[0].use_type, 1u);
  ASSERT_EQ(start[0].keys.size(), 1u);
  EXPECT_EQ(start[0].keys[0], std::make_pair(1u, laid));

  // Register with the monitor acknowledging: a 66 blob with both keys, then 0; the second process
  // reads the new key at its next call.
  const std::string key7 = "registered-master-key-7";
  RunResult r = MgmtOverTlsSecret(box_, "0xF32", {"--version", "15"}, Hex(RegisterBody(50, 7, key7)));
  ASSERT_TRUE(r.Exited(0)) << r.out << r.err;
  EXPECT_EQ(Status(r), "status=0") << r.out;
  ASSERT_EQ(Of(devmon, 66).size(), 1u);
  auto changed = ParseBlob(Of(devmon, 66)[0].body);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].keys, (std::vector<std::pair<uint32_t, std::string>>{{1u, laid}, {7u, key7}}));
  EXPECT_EQ(Mk(50, 7), key7);

  // Without an acknowledgement: the key is registered (and activated) all the same, the commands fail.
  devmon.set_ack(false);
  const std::string key8 = "registered-master-key-8";
  r = MgmtOverTlsSecret(box_, "0xF32", {"--version", "15"}, Hex(RegisterBody(50, 8, key8)));
  EXPECT_EQ(Status(r), "status=543039") << r.out;
  EXPECT_EQ(Mk(50, 8), key8);
  r = MgmtOverTls(box_, "0xF33", {"--version", "15", "--body-hex", Hex(ActivateBody(50, 8))});
  EXPECT_EQ(Status(r), "status=543040") << r.out;
  devmon.set_ack(true);
  r = MgmtOverTls(box_, "0xF33", {"--version", "15", "--body-hex", Hex(ActivateBody(50, 8))});
  EXPECT_EQ(Status(r), "status=0") << r.out;
  EXPECT_EQ(Of(devmon, 66).size(), 4u);

  // A new root key: the files change, the keys and the laid passwords stay.
  const std::string before = ReadFile(box_.Path(kPrimary));
  r = MgmtOverTls(box_, "0xF34", {"--version", "15", "--body-hex", Hex(std::string(128, '\0'))});
  EXPECT_EQ(Status(r), "status=0") << r.out;
  EXPECT_NE(ReadFile(box_.Path(kPrimary)), before);
  EXPECT_EQ(ReadFile(box_.Path(kPrimary)), ReadFile(box_.Path(kStandby)));
  for (const std::string &secret : {key7, key8, laid}) EXPECT_EQ(AllLogs().find(secret), std::string::npos);

  // The restarted agent decrypts its TLS key password (it answers over TLS) and pushes all three keys.
  agent_.Kill();
  size_t pushed = Of(devmon, 68).size();
  ASSERT_TRUE(agent_.Start(&why)) << why;
  ASSERT_TRUE(WaitFor([&] { return Of(devmon, 68).size() > pushed; }, 60s)) << box_.RunLog();
  auto again = ParseBlob(Of(devmon, 68).back().body);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].keys.size(), 3u);
  RunResult pass = Tool({"decrypt", box_.Path(kPrimary), "50"},
                        ReadFile(box_.Path("/opt/kelvane/agent/conf/ssl/uvo_ssl_password")));
  EXPECT_TRUE(pass.Exited(0)) << pass.err;
}

// The TLS key password enciphered under another node's key: the agent derives it through the handle
// script from master key 0 of domain 150, which goes to the script on standard input only.
TEST_F(AgentKeys, TlsPasswordFromTheOldDomainsKey) {
  const std::string old_key = "old-domain-master-key-0";
  RunResult add = Tool({"addkey", box_.Path(kPrimary), box_.Path(kStandby), "150", "0"}, old_key + "\n");
  ASSERT_TRUE(add.Exited(0)) << add.err;
  RunResult pass = Tool({"decrypt", box_.Path(kPrimary), "50"},
                        ReadFile(box_.Path("/opt/kelvane/agent/conf/ssl/uvo_ssl_password")));
  ASSERT_TRUE(pass.Exited(0)) << pass.err;
  std::string password = pass.out.substr(0, pass.out.find('\n'));
  ASSERT_TRUE(Tool({"keygen", box_.Path("/other_ks.key")}, "").Exited(0));
  RunResult foreign = Tool({"encrypt", box_.Path("/other_ks.key"), "50"}, password + "\n");
  ASSERT_TRUE(foreign.Exited(0)) << foreign.err;
  box_.AddReply("norvane_agent_handle.sh get_ssl_passwd result=0;value=" +
                foreign.out.substr(0, foreign.out.find('\n')) + ";");
  box_.AddReply("norvane_agent_handle.sh get_ssl_passwd_by_key result=0;value=" + password + ";");
  AppendFile(box_.Path("/secret_stdin"), "norvane_agent_handle.sh get_ssl_passwd_by_key\n");

  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;
  std::string calls = ReadFile(box_.Path("/calls"));
  EXPECT_NE(calls.find("norvane_agent_handle.sh [get_ssl_passwd_by_key] stdin=***"), std::string::npos) << calls;
  EXPECT_EQ(AllLogs().find(old_key), std::string::npos);
  EXPECT_EQ(AllLogs().find(password), std::string::npos);
}

// The agent's own device monitor hands the keys to the node's storage processes, played by loop-back
// clients: a storage process (net point 23) and an OSD (24) query the start-up blob the agent pushed
// (57); a key registered over the management port (0xF32) reaches the storage process as 64 with the
// new blob, and its acknowledgement (65) lets the command succeed; the OSD, which queries, gets no
// notice. A schedule second lasts 100 ms, for the monitor's one-second pass and the agent's
// acknowledgement polls alike; the agent's start and the monitor's late start make this case 15 to 40 s.
// The monitor's port is held by the case until the late start is about to bind it (monitor_port.h).
TEST_F(AgentKeys, RegisteredKeyReachesStorageProcessesThroughTheDeviceMonitor) {
  OwnMonitorPort devmon;
  std::string why;
  ASSERT_TRUE(devmon.Take(box_, &why)) << why;
  const int devmon_port = devmon.port();
  ConfirmStorageFamily();
  agent_.SetEnv({"NORVANE_TEST_SECOND_MS=100"});
  ASSERT_TRUE(agent_.Start(&why)) << why;
  ASSERT_TRUE(devmon.HandOver()) << "the device monitor's start never came to its gate\n" << box_.RunLog();

  struct Process {
    uint8_t net_point;
    uint32_t nid;
    std::unique_ptr<loop_client::Client> c;
  };
  Process vbs{23, 7, nullptr}, osd{24, 8, nullptr};
  for (Process *p : {&vbs, &osd}) {
    // The monitor's port opens with its late start.
    ASSERT_TRUE(WaitFor([&] {
      auto c = std::make_unique<loop_client::Client>();
      if (!c->Connect(false, static_cast<uint16_t>(devmon_port), 10000) || !c->Negotiate(p->nid, p->net_point))
        return false;
      p->c = std::move(c);
      return true;
    }, 60s)) << box_.RunLog();
  }
  auto send = [](Process &p, uint32_t cmd) {
    return p.c->Send(loop_client::Bytes(loop_client::Head(cmd, p.nid, 0, p.net_point), {}));
  };
  // The blob a query answers with; empty before the agent's start-up push, "?" when no 57 came.
  auto query = [&](Process &p) -> std::string {
    loop_client::Message m;
    if (!send(p, NRV_CMD_DEVMON_QUERY_TESK) || !p.c->Read(&m) || +m.head.cmd_type != NRV_CMD_DEVMON_QUERY_TESK_ACK)
      return "?";
    return m.segs.empty() ? "" : m.segs[0];
  };
  auto keys = [](const std::string &blob) {
    auto parsed = ParseBlob(std::vector<uint8_t>(blob.begin(), blob.end()));
    return parsed.size() == 1 && parsed[0].domain == 50 ? parsed[0].keys
                                                        : std::vector<std::pair<uint32_t, std::string>>{};
  };
  std::string start;
  ASSERT_TRUE(WaitFor([&] {
    start = query(vbs);
    return !start.empty() && start != "?";
  }, 60s)) << box_.RunLog();
  auto laid = keys(start);
  ASSERT_EQ(laid.size(), 1u) << Hex(start);
  EXPECT_EQ(laid[0].first, 1u);
  EXPECT_EQ(query(osd), start);

  // The command waits for the acknowledgement, which this test gives as the storage process.
  const std::string key7 = "registered-master-key-7";
  auto registered = std::async(std::launch::async, [&] {
    return MgmtOverTlsSecret(box_, "0xF32", {"--version", "15"}, Hex(RegisterBody(50, 7, key7)));
  });
  loop_client::Message notice;
  ASSERT_TRUE(vbs.c->Read(&notice)) << box_.RunLog();
  ASSERT_EQ(+notice.head.cmd_type, NRV_CMD_DEVMON_NOTIFY_TESK);
  ASSERT_EQ(notice.segs.size(), 1u);
  EXPECT_EQ(keys(notice.segs[0]), (std::vector<std::pair<uint32_t, std::string>>{laid[0], {7u, key7}}));
  ASSERT_TRUE(send(vbs, NRV_CMD_DEVMON_NOTIFY_TESK_ACK));
  RunResult r = registered.get();
  ASSERT_TRUE(r.Exited(0)) << r.out << r.err;
  EXPECT_EQ(Status(r), "status=0") << r.out;
  EXPECT_TRUE(osd.c->Quiet(300));
  EXPECT_EQ(query(osd), notice.segs[0]);  // the OSD's next query has the new blob
  EXPECT_EQ(AllLogs().find(key7), std::string::npos);
}

}  // namespace
}  // namespace agent_prog
