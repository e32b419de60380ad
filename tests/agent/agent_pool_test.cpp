// Versioned deployment in the running agent: command 0x450 for an own NVMe pool whose card is in the
// laid media table stores the pool in the cluster information file, and a restarted agent loads it
// again; add MDC (0xf0c) of both address classes writes the MDC configuration file as its golden
// file, runs the two ZooKeeper scripts and answers with the MDC start's status; a start the MDC answers
// on its FIFO puts it under supervision. After the restart,
// the refresh of old SSD OSDs (0x913) fills the card's slot table, the OSDs on those slots are put
// under supervision (0x40), and check node (0xf07) answers against the ZooKeeper, MDC and OSD records.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "agent_harness.h"

namespace agent_prog {
namespace {

// The 32,786-byte body at its offsets, network order: own side, pool 3, cards of 1,600 GB split into
// OSDs of 800 GB, NVMe, the laid node's card, service type 2.
std::string PoolBodyHex() {
  std::string b;
  auto u8 = [&b](unsigned v) { b.push_back(static_cast<char>(v)); };
  auto be16 = [&u8](unsigned v) { u8(v >> 8); u8(v & 0xFF); };
  auto be32 = [&be16](unsigned v) { be16(v >> 16); be16(v & 0xFFFF); };
  u8(1);
  be16(3);
  be32(1600);
  be32(800);
  u8(8);
  be32(1);
  std::string sn = "SANDBOX-NVME-1";
  sn.resize(64 * 512, '\0');
  b += sn;
  be16(2);
  return Hex(b);
}


// The add-MDC body at its offsets, little-endian: node 7, MDCs 1 and 7, three ZooKeeper servers, one
// MDC parameter, one global parameter, one server group. Version 52 has the wide node block and
// 644-byte MDC entries.
std::string MdcBodyHex(int version) {
  const bool list = version == 52;
  std::string b;
  auto u16 = [&b](unsigned v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
  };
  auto text = [&b](std::string s, size_t width) {
    s.resize(width, '\0');
    b += s;
  };
  auto block = [&](const char *key, const char *value) {
    u16(50 + static_cast<unsigned>(strlen(value)) + 1);
    text(key, 48);
    u16(static_cast<unsigned>(strlen(value)) + 1);
    text(value, strlen(value) + 1);
  };
  u16(7);
  text("10.1.0.7", 128);
  u16(10100);
  text("10.2.0.7", 128);
  u16(10200);
  text("10.3.0.7", list ? 512 : 128);
  if (list) text("192.168.9.7", 64);
  const unsigned width = list ? 644 : 260;
  u16(2 * width);
  for (unsigned id : {1u, 7u}) {
    u16(id);
    text("10.1.0." + std::to_string(id), 128);
    text("10.3.0." + std::to_string(id), list ? 512 : 128);
    u16(10100);
  }
  u16(3 * 72);
  for (unsigned id : {1u, 2u, 3u}) {
    u16(id);
    text("10.2.0." + std::to_string(id), 64);
    u16(2181);
    u16(2888);
    u16(3888);
  }
  block("mdc_log_level", "3");
  block("g_cluster_id", "5");
  u16(518);
  u16(1);
  u16(2);
  u16(1);
  text("10.1.0.1", 256);
  text("10.3.0.1", 256);
  return Hex(b);
}

// Little- and big-endian byte writer for the bodies below.
struct BodyBytes {
  std::string b;
  BodyBytes &U8(unsigned v) {
    b.push_back(static_cast<char>(v));
    return *this;
  }
  BodyBytes &Le16(unsigned v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
  BodyBytes &Be16(unsigned v) { return U8((v >> 8) & 0xFF).U8(v & 0xFF); }
  BodyBytes &Be32(unsigned v) { return Be16(v >> 16).Be16(v & 0xFFFF); }
  BodyBytes &Text(std::string s, size_t width) {
    s.resize(width, '\0');
    b += s;
    return *this;
  }
};

// The 0x913 body, little-endian: pool id, then one 644-byte MDC entry (id, address, back-end list, port).
std::string RefreshBodyHex(unsigned pool) {
  return Hex(BodyBytes().Le16(pool).Le16(1).Text("10.1.0.1", 128).Text("10.3.0.1", 512).Le16(10100).b);
}

// The version-52 0x40 body, network order: the list length, then 1,122-byte OSD entries of the pool.
std::string OsdListHex(const std::vector<std::string> &serials, unsigned pool) {
  BodyBytes list;
  for (const std::string &sn : serials) {
    list.Text(sn, 64).Be16(pool).Be16(1).Be16(2).Be16(4).Be16(10).U8(1).Text("10.1.0.7", 64).Text("", 64 * 7);
    list.Be16(10007).U8(1).Be32(1000).Be32(10).U8(0).Be16(0).U8(1).Text("10.3.0.7", 64).Text("", 64 * 7);
    list.Be16(0).Text("", 6);
  }
  return Hex(BodyBytes().Be32(static_cast<unsigned>(list.b.size())).b + list.b);
}

struct Media {
  unsigned type;
  unsigned slot;
  const char *esn;
};

// The check-node body of the 16-byte address class, little-endian: manager address, role, pool,
// multi flag, then 69-byte media entries.
std::string CheckNodeHex(const std::string &manager, const char *type, unsigned pool, unsigned multi,
                         const std::vector<Media> &media) {
  BodyBytes b;
  b.Text(manager, 16).Text(type, 16).Le16(pool).Le16(multi).Le16(static_cast<unsigned>(media.size()));
  for (const Media &m : media) b.U8(m.type).Le16(m.slot & 0xFFFF).Le16(m.slot >> 16).Text(m.esn, 64);
  return Hex(b.b);
}

class AgentPool : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ("", LayAndStart(box_, agent_)); }
  void TearDown() override { ExpectNoSanitizerReport(box_); }
  std::vector<std::string> PoolCalls() {
    std::vector<std::string> out;
    std::string calls = ReadFile(box_.Path("/calls"));
    for (size_t at = 0; at < calls.size();) {
      size_t end = calls.find('\n', at);
      std::string line = calls.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? calls.size() : end + 1;
      if (line.rfind("multi_pool_oper.sh [add_storage_pool_info]", 0) == 0) out.push_back(line);
    }
    return out;
  }
  // The recorded calls naming sub, the sandbox root cut from paths.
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
  std::string Info() { return ReadFile(box_.Path("/opt/kelvane/agent/conf/norvane_cluster_info")); }

  Sandbox box_;
  AgentProcess agent_{&box_};
};

// Lays a sandbox, starts the agent twice, scans the media several times and adds the MDC three times: 40 s,
// and up to two minutes on a busy machine.
TEST_F(AgentPool, ParametersAreStoredAndLoadedAfterARestartAndMdcIsAdded) {
  RunResult set = MgmtOverTls(box_, "0x450", {"--body-hex", PoolBodyHex()});
  ASSERT_TRUE(set.Exited(0)) << set.status << "\n" << set.out << set.err;
  EXPECT_EQ(set.out.rfind("status=0 length=0", 0), 0u) << set.out;
  EXPECT_EQ(PoolCalls(), std::vector<std::string>{"multi_pool_oper.sh [add_storage_pool_info] [3] [2] [1]"});
  const std::string info = Info();
  for (const char *line : {"\nosd_3_storageMinOsdSize=800\n", "\nosd_3_storageUseSsdSize=1600\n", "\nosd_3_storage_type=8\n",
                           "\nosd_3_ssd_media_num=1\n", "\nosd_3_0_esn=SANDBOX-NVME-1\n"}) {
    EXPECT_NE(info.find(line), std::string::npos) << line << info;
  }
  EXPECT_NE(info.find("\nosd_pool_list=3"), std::string::npos) << info;

  // Add MDC on the file as laid; the MDC start is refused by its script, whose status is the answer.
  // The golden files follow the ini editor: a new key becomes the first line of its section.
  box_.AddReply("norvane_agent_handle.sh add_mdc* result=1;value=failed;");
  const std::string mdc_conf = box_.Path("/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg");
  for (int version : {51, 52}) {
    SCOPED_TRACE(version);
    WriteFile(mdc_conf, "[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_MID_MDC]\nmdc_id=1\nmdc_port=10100\n");
    WriteFile(box_.Path("/calls"), "");
    RunResult add = MgmtOverTls(box_, "0xF0C", {"--version", std::to_string(version), "--body-hex", MdcBodyHex(version)});
    ASSERT_TRUE(add.Exited(0)) << add.out << add.err;
    EXPECT_EQ(add.out.rfind("status=33605893 ", 0), 0u) << add.out;  // DA_ERR_ADD_MDC
    EXPECT_EQ(ReadFile(mdc_conf),
              ReadFile(SourceDir() + "/agent/version/v1/testdata/mdc_conf_v" + std::to_string(version) + ".cfg"));
    EXPECT_EQ(CallsOf("add_negotiation_id_to_zk"), std::vector<std::string>{"norvane_agent_handle.sh [add_negotiation_id_to_zk]"});
    EXPECT_EQ(CallsOf("set_server_group_to_zk"),
              std::vector<std::string>{"norvane_agent_handle.sh [set_server_group_to_zk] [1-2-10.1.0.1-10.3.0.1] [1]"});
    EXPECT_EQ(CallsOf("add_mdc").size(), 1u) << ReadFile(box_.Path("/calls"));
  }

  // An accepted start: the MDC answers it with a start record on the real "_MDC" FIFO, once a second
  // while the add is under way, and is put under supervision with its status recorded.
  box_.AddReply("norvane_agent_handle.sh add_mdc* result=0;value=ok;");
  {
    std::atomic<bool> done{false};
    std::thread mdc([&] {
      const std::string fifo = box_.Path("/opt/kelvane/agent/fifo/_MDC");
      while (!done) {
        (void)WriteProcessHeartbeat(fifo, "MDC", "", 0);
        (void)WaitFor([&] { return done.load(); }, 1s);
      }
    });
    RunResult started = MgmtOverTls(box_, "0xF0C", {"--version", "52", "--body-hex", MdcBodyHex(52)}, 90s);
    done = true;
    mdc.join();
    ASSERT_TRUE(started.Exited(0)) << started.out << started.err;
    EXPECT_EQ(started.out.rfind("status=0 ", 0), 0u) << started.out << box_.RunLog();
    EXPECT_NE(ReadFile(box_.Path("/opt/kelvane/agent/conf/agentMonitor")).find("[MDC_PROCESS]"), std::string::npos)
        << ReadFile(box_.Path("/opt/kelvane/agent/conf/agentMonitor"));
    EXPECT_NE(Info().find("\nmdc_status=1\n"), std::string::npos) << Info();
  }

  // The node also runs ZooKeeper and an MDC when it comes back.
  ASSERT_GE(agent_.SignalAndReap(SIGTERM), 0);
  WriteFile(box_.Path("/opt/kelvane/agent/conf/agentMonitor"),
            "[ZK_PROCESS]\nzk_para=SANDBOX-ZK-1\nzk_alarm_status=True\nzk_is_monitor=True\nprocess_name=ZK\n\n"
            "[MDC_PROCESS]\nmdc_alarm_status=True\nmdc_is_monitor=True\nprocess_name=MDC\n");
  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;
  ASSERT_TRUE(WaitFor([&] { return box_.RunLogHas("norvane_agent add process monitor success"); }, 30s))
      << "the monitored processes were not loaded at start";

  // The refresh records the card's OSD slices as the script lists them: slots 70 and 71, not the 64 and
  // 65 a fresh split would take.
  box_.AddReply(
      "norvane_agent_handle.sh get_osd_info* "
      "result=0;value=osd_info:vSlot=70@slot=5001@esn=SANDBOX-NVME-1#vSlot=71@slot=5001@esn=SANDBOX-NVME-1;");
  RunResult refresh = MgmtOverTls(box_, "0x913", {"--version", "52", "--body-hex", RefreshBodyHex(3)});
  ASSERT_TRUE(refresh.Exited(0)) << refresh.out << refresh.err;
  EXPECT_EQ(refresh.out.rfind("status=0 length=0", 0), 0u) << refresh.out;
  EXPECT_EQ(CallsOf("get_osd_info"),
            std::vector<std::string>{"norvane_agent_handle.sh [get_osd_info] [3] [1] [10.1.0.1] [10100]"});

  // The pool loaded at start and the refreshed slots let the restarted agent find the OSDs' virtual
  // disks: both are supervised.
  RunResult add = MgmtOverTls(box_, "0x40", {"--version", "52", "--body-hex",
                                             OsdListHex({"SANDBOX-NVME-1_70", "SANDBOX-NVME-1_71"}, 3)});
  ASSERT_TRUE(add.Exited(0)) << add.out << add.err;
  EXPECT_EQ(add.out.rfind("status=0 length=0", 0), 0u) << add.out << box_.RunLog();
  const std::string monitor = ReadFile(box_.Path("/opt/kelvane/agent/conf/agentMonitor"));
  for (const char *line : {"_para=SANDBOX-NVME-1_70\n", "_para=SANDBOX-NVME-1_71\n", "\nosd_3_num=2\n"}) {
    EXPECT_NE(monitor.find(line), std::string::npos) << line << monitor;
  }

  // Check node against those records; the agent's own manager needs no multi-system support.
  std::string manager = ReadFile(box_.Path("/opt/kelvane/agent/conf/norvane_manager_ip"));
  manager = manager.substr(manager.find('=') + 1);
  manager = manager.substr(0, manager.find_first_of("\r\n"));
  struct Check {
    const char *name;
    std::string body_hex;
    int status;
  } const checks[] = {
      {"mdc: ZooKeeper recorded", CheckNodeHex(manager, "mdc", 0xFFFF, 0, {}), 33605890},
      {"only_mdc: MDC recorded", CheckNodeHex(manager, "only_mdc", 0xFFFF, 0, {}), 33605889},
      {"osd: supervised OSD's disk", CheckNodeHex(manager, "osd", 0xFFFF, 0, {{8, 5001, "SANDBOX-NVME-1_71"}}),
       33760393},
      {"osd: pool with OSDs", CheckNodeHex(manager, "osd", 3, 0, {}), 33760393},
      {"osd: free disk", CheckNodeHex(manager, "osd", 0xFFFF, 0, {{4, 3, "SANDBOX-HDD-1"}, {4, 4, ""}}), 0},
      {"unknown role", CheckNodeHex(manager, "mds", 0xFFFF, 0, {}), 501001},
      {"another manager, no multi-system flag", CheckNodeHex("10.9.9.9", "mdc", 0xFFFF, 0, {}), 501001},
      {"one byte short", CheckNodeHex(manager, "osd", 0xFFFF, 0, {{4, 3, "SANDBOX-HDD-1"}}).substr(2), 0x3000003},
  };
  for (const Check &c : checks) {
    SCOPED_TRACE(c.name);
    RunResult r = MgmtOverTls(box_, "0xF07", {"--version", "1", "--body-hex", c.body_hex});
    ASSERT_TRUE(r.Exited(0)) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("status=" + std::to_string(c.status) + " ", 0), 0u) << r.out;
  }

  // A repeat of the pool's parameters keeps its record.
  RunResult again = MgmtOverTls(box_, "0x450", {"--body-hex", PoolBodyHex()});
  ASSERT_TRUE(again.Exited(0)) << again.out << again.err;
  EXPECT_EQ(again.out.rfind("status=0 length=0", 0), 0u) << again.out;
  // The run log is written in batches: its line can trail the answer.
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("refresh osd_min_slot and osd_max_slot."); }, 30s))
      << "the pool was not loaded at start";

  // A card below 98 % of the nominal size is refused and changes nothing.
  std::string big = PoolBodyHex();
  big.replace(6, 8, "00000834");  // 2,100 GB
  RunResult refused = MgmtOverTls(box_, "0x450", {"--body-hex", big});
  ASSERT_TRUE(refused.Exited(0)) << refused.out << refused.err;
  EXPECT_EQ(refused.out.rfind("status=50331651", 0), 0u) << refused.out;
  EXPECT_NE(Info().find("\nosd_3_storageUseSsdSize=1600\n"), std::string::npos);
}

}  // namespace
}  // namespace agent_prog
