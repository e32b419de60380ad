// VBS deployment in the running agent: the versioned add (0xF08) launches the listed VBSs through the
// handle script, waits until each answers on its port (fake VBSs here), writes the instance file and
// registers them in the client table that the id list (0x557) and the information query (0x562) read;
// the expansion (0xF30) adds one more to the same manager's entry. (A VBS that never answers is the
// deployment's unit cases.)
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "storage_fake/fake_storage.h"

namespace agent_prog {
namespace {

constexpr const char *kManager = "127.0.0.1";  // the sandbox's management service
constexpr const char *kInstanceFile = "/opt/norvane/vbs/conf/vbs_2102351SANDBOX0000001_config.cfg";


struct Le {
  std::string b;
  Le &U16(unsigned v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
    return *this;
  }
  Le &U32(unsigned v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Le &Text(std::string s, size_t width) {
    s.resize(width, '\0');
    b += s;
    return *this;
  }
  Le &Counted(const std::string &part) {
    U16(static_cast<unsigned>(part.size()));
    b += part;
    return *this;
  }
};

// Parameter records (48-byte key, length, value with its NUL) behind their byte count.
std::string Params(const std::vector<std::pair<std::string, std::string>> &params) {
  Le records;
  for (const auto &[k, v] : params) records.Text(k, 48).U16(static_cast<unsigned>(v.size() + 1)).Text(v, v.size() + 1);
  return Le().Counted(records.b).b;
}

struct Vbs {
  unsigned id;
  int port;
};

// The version-52 add-VBS body at its offsets, little-endian: addresses, the VBS list, one 644-byte MDC
// entry, the control address, VBS and global parameters, one iSCSI address and its parameters, one
// split entry, a backup port per VBS, one plog-client record and a plog-client port per VBS.
std::string AddVbsHex(const std::vector<Vbs> &vbs) {
  Le w;
  w.Text(kManager, 64).Text("127.0.0.1", 128).Text("127.0.0.1", 128).Text("127.0.0.1", 128);
  Le list;
  for (const Vbs &v : vbs) list.U32(v.id).U16(static_cast<unsigned>(v.port));
  w.Counted(list.b);
  w.Counted(Le().U16(1).Text("127.0.0.1", 128).Text("127.0.0.1", 512).U16(10100).b);
  w.Text("127.0.0.1", 64);
  w.b += Params({{"vbs_log_level", "3"}});
  w.b += Params({{"g_cluster_id", "1"}});
  w.Counted(Le().U32(vbs[0].id).Text("127.0.0.1", 64).Text("3260", 16).b);
  w.b += Params({{"iscsi_switch", "close"}});
  w.Counted(Le().U32(vbs[0].id).U16(10500).U16(10501).b);
  w.U16(static_cast<unsigned>(vbs.size()));
  for (const Vbs &v : vbs) w.U32(v.id).U16(10600 + v.id);
  w.Counted(Le().Text("NRV_MID_PLOGCLIENT", 48).Text("plog_log_level", 48).U16(2).Text("3", 2).b);
  Le ports;
  for (const Vbs &v : vbs) ports.U32(v.id).U16(10700 + v.id);
  w.Counted(ports.b);
  return Hex(w.b);
}

class AgentVbsDeploy : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto &v : vbs_) {
      v = std::make_unique<nrv_test::FakeStorage>();
      ASSERT_TRUE(v->ok());
    }
    // Three one-second polls for the start. The node has no VBS yet: its
    // manager list is empty (the list's form is "a,b,", which the add extends), and the service-level
    // script says so.
    ASSERT_EQ("", LayAndStart(box_, agent_, [&] {
                WriteFile(box_.Path("/opt/norvane/vbs/conf/vbs_cluster_info"),
                          "[DA_MID_VBS_MANAGER_IPS]\nvbs_manager_ips=\n");
                box_.AddReply("norvane_agent_handle.sh get_vbs_ibv_service_level result=0;value=-1;");
                const std::string file = box_.Path("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg");
                std::string text = ReadFile(file);
                text.replace(text.find("start_vbs_time_out=60"), 21, "start_vbs_time_out=3");
                WriteFile(file, text);
              }));
  }
  void TearDown() override {
    agent_.Kill();
    for (auto &v : vbs_) v->Stop();
    ExpectNoSanitizerReport(box_);
  }
  // The answer's body, from the client's "body=<hex>" line.
  static std::string BodyOf(const RunResult &r) {
    std::string bytes;
    const size_t at = r.out.find("\nbody=");
    if (at == std::string::npos) return bytes;
    const std::string hex = r.out.substr(at + 6, r.out.find('\n', at + 6) - at - 6);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  }
  // The ids the id list (0x557) answers: a u32 count, then the ids.
  std::vector<uint32_t> IdList() {
    RunResult r = MgmtOverTls(box_, "0x557");
    EXPECT_TRUE(r.Exited(0)) << r.out << r.err;
    const std::string bytes = BodyOf(r);
    std::vector<uint32_t> ids;
    if (bytes.size() < 4) return ids;
    uint32_t n = 0;
    memcpy(&n, bytes.data(), 4);
    for (uint32_t i = 0; i < n && 4 + 4 * (i + 1) <= bytes.size(); ++i) {
      uint32_t id = 0;
      memcpy(&id, bytes.data() + 4 + 4 * i, 4);
      ids.push_back(id);
    }
    return ids;
  }
  std::vector<std::string> Launches() {
    std::vector<std::string> out;
    std::string calls = ReadFile(box_.Path("/calls"));
    for (size_t at = 0; at < calls.size();) {
      size_t end = calls.find('\n', at);
      std::string line = calls.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? calls.size() : end + 1;
      if (line.find("[add_vbs]") == std::string::npos) continue;
      for (size_t r; (r = line.find(box_.dir())) != std::string::npos;) line.erase(r, box_.dir().size());
      out.push_back(line);
    }
    return out;
  }
  static std::string Launch(unsigned id) {
    return "norvane_agent_handle.sh [add_vbs] [" + std::to_string(id) + "] [" + kInstanceFile + "] [0]";
  }

  std::unique_ptr<nrv_test::FakeStorage> vbs_[3];
  Sandbox box_;
  AgentProcess agent_{&box_};
};

// Lays a sandbox, starts the agent and runs the client six times; each add writes the instance file
// through a script call per key (about 5 s under the sanitizers) and waits a second for the start:
// about 30 s, up to a minute and a half on a busy machine.
TEST_F(AgentVbsDeploy, AddAndExpansionRegisterTheStartedVbs) {
  EXPECT_EQ(IdList(), std::vector<uint32_t>{});
  WriteFile(box_.Path("/calls"), "");

  RunResult add = MgmtOverTls(box_, "0xF08", {"--version", "52", "--body-hex",
                                              AddVbsHex({{11, vbs_[0]->port()}, {12, vbs_[1]->port()}})});
  ASSERT_TRUE(add.Exited(0)) << add.out << add.err;
  EXPECT_EQ(add.out.rfind("status=0 length=0", 0), 0u) << add.out << box_.RunLog();
  EXPECT_EQ(Launches(), (std::vector<std::string>{Launch(11), Launch(12)}));
  EXPECT_GE(vbs_[0]->Requests().size(), 1u) << "the start wait did not ask the first VBS";
  EXPECT_GE(vbs_[1]->Requests().size(), 1u) << "the start wait did not ask the second VBS";
  std::vector<uint32_t> want = {11, 12};
  EXPECT_EQ(IdList(), want);

  WriteFile(box_.Path("/calls"), "");
  RunResult grow = MgmtOverTls(box_, "0xF30", {"--version", "52", "--body-hex", AddVbsHex({{13, vbs_[2]->port()}})});
  ASSERT_TRUE(grow.Exited(0)) << grow.out << grow.err;
  EXPECT_EQ(grow.out.rfind("status=0 length=0", 0), 0u) << grow.out << box_.RunLog();
  EXPECT_EQ(Launches(), std::vector<std::string>{Launch(13)});
  want.push_back(13);
  EXPECT_EQ(IdList(), want);
  // The instance file carries every VBS's plog-client port; the manager is listed once.
  EXPECT_NE(ReadFile(box_.Path(kInstanceFile)).find("plogclient_url=11:10711,12:10712,13:10713\n"), std::string::npos)
      << ReadFile(box_.Path(kInstanceFile));
  EXPECT_NE(ReadFile(box_.Path("/opt/norvane/vbs/conf/vbs_cluster_info")).find("vbs_manager_ips=127.0.0.1,\n"),
            std::string::npos)
      << ReadFile(box_.Path("/opt/norvane/vbs/conf/vbs_cluster_info"));

  // The information query names each VBS with its manager and port.
  RunResult info = MgmtOverTls(box_, "0x562", {"--version", "10"});
  ASSERT_TRUE(info.Exited(0)) << info.out << info.err;
  EXPECT_EQ(info.out.rfind("status=0 ", 0), 0u) << info.out;
  const std::string json = BodyOf(info);
  for (int i = 0; i < 3; ++i) {
    const std::string item = "\"manager_ip\":\"127.0.0.1\",\"vbs_num\":" + std::to_string(want.size()) +
                             ",\"vbs_ip\":\"127.0.0.1\",\"vbs_nid\":" + std::to_string(11 + i) +
                             ",\"vbs_port\":" + std::to_string(vbs_[i]->port());
    EXPECT_NE(json.find(item), std::string::npos) << item << "\n" << json;
  }
}

}  // namespace
}  // namespace agent_prog
