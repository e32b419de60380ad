// The disk subsystem in a running agent: the board identity learnt at start-up and the disk-owner tool
// command, against the sandbox's disk scripts and devices.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "manager/stand_in_manager.h"

namespace agent_prog {
namespace {

// Laying a root and starting the agent (certificates, every start-up step) takes seconds on its own.
TEST(AgentDisks, BoardIdentityAtStartAndOwnerToolOffFailoverBoards) {
  BecomeSubreaper();
  Sandbox box;
  AgentProcess agent(&box);
  std::string why;
  int port = PickPortPair();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(box.Lay(port, &why)) << why;
  // Node B of an ordinary board: the node id is learnt, but no disk is claimed off failover boards.
  box.AddReply("hardware_handle.sh get_server_node_id* result=0;value=1;");
  ASSERT_TRUE(agent.Start(&why)) << why;
  EXPECT_TRUE(WaitFor([&] { return box.RunLogHas("board type:0, node_id:1"); }, 30s)) << box.RunLog();
  // A late start-up step: its line may reach the run log after the first answer over TLS.
  EXPECT_TRUE(WaitFor([&] { return box.RunLogHas("env is not 38240-failover, no need to set disk owner."); })) << box.RunLog();
  Client client(box);
  Reply r = client.Plain(Frame(0x530));
  ASSERT_TRUE(r.Answered()) << r.Describe();
  EXPECT_EQ(r.status(), 1);
  EXPECT_EQ(r.length(), 0u);
  EXPECT_EQ(ReadFile(box.Path("/dev/damctl.calls")), "");
  std::string out = box.AgentOutput();
  EXPECT_EQ(std::string::npos, out.find("runtime error:")) << out;
}

// The names of a scan answer's entries.
std::vector<std::string> ScanNames(const std::string &body) {
  std::vector<std::string> out;
  if (body.size() < 2) return out;
  uint16_t n = 0;
  memcpy(&n, body.data(), 2);
  for (size_t i = 0; i < n && 2 + (i + 1) * 260 <= body.size(); ++i) out.emplace_back(body.c_str() + 2 + i * 260);
  return out;
}


// The media commands against the laid node (sda and sdb system disks, sdc the ZooKeeper partition
// disk, four data HDDs, an NVMe card, a RAID entry) and the ZooKeeper switch. Laying and starting take
// seconds; each scan runs a few stand-in scripts.
TEST(AgentDisks, MediaCommandsOverTheLaidNode) {
  BecomeSubreaper();
  Sandbox box;
  AgentProcess agent(&box);
  std::string why;
  int port = PickPortPair();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(box.Lay(port, &why)) << why;
  // The NVMe card reports write protection (hw_status 12) in the laid table.
  {
    std::fstream media(box.Path("/dev/dido-dm.media"), std::ios::in | std::ios::out | std::ios::binary);
    const uint32_t wp = 12;
    media.seekp(7 * 458 + 272);
    media.write(reinterpret_cast<const char *>(&wp), sizeof wp);
  }
  ASSERT_TRUE(agent.Start(&why)) << why;
  Client client(box);

  Reply scan = client.Tls(Frame(0x300));
  ASSERT_TRUE(scan.Answered()) << scan.Describe();
  EXPECT_EQ(scan.status(), 0);
  EXPECT_EQ(scan.length(), 133122u);
  EXPECT_EQ(ScanNames(scan.body()), (std::vector<std::string>{"sdd", "sde", "sdf", "sdg", "nvme0n1"}));

  Reply meta = client.Tls(Frame(0x305));
  ASSERT_TRUE(meta.Answered()) << meta.Describe();
  EXPECT_EQ(meta.status(), 0);
  EXPECT_EQ(ScanNames(meta.body()), (std::vector<std::string>{"sdc", "sdd", "sde", "sdf", "sdg", "nvme0n1"}));
  EXPECT_EQ(meta.length(), 2u + 6 * 260);

  uint32_t one = htonl(1), slot = htonl(3);
  std::string write_body = std::string(reinterpret_cast<char *>(&one), 4) + std::string(reinterpret_cast<char *>(&slot), 4) +
                           Field("SANDBOX-HDD-1", 64) + Field("sdd", 64);
  Reply wr = client.Tls(Frame(0x302, 0, write_body));
  ASSERT_TRUE(wr.Answered()) << wr.Describe();
  EXPECT_EQ(wr.status(), 0);
  std::string flags = ReadFile(box.Path("/dev/dido-dm.flags"));
  ASSERT_EQ(flags.size(), 8704u) << "the driver's write table";
  EXPECT_STREQ(flags.c_str() + 4, "sdd") << "entry 0 names the disk after its slot";

  uint16_t two = htons(2);
  std::string cache_body = Field("cache", 48) + std::string(1, '\1') + std::string(reinterpret_cast<char *>(&two), 2) +
                           Field("SANDBOX-ZK-1", 64) + Field("SANDBOX-NVME-1", 64);
  Reply cache = client.Tls(Frame(0xF04, 0, cache_body));
  ASSERT_TRUE(cache.Answered()) << cache.Describe();
  EXPECT_EQ(cache.status(), 0x200D82D) << "a write-protected cache SSD";
  EXPECT_EQ(cache.length(), 0u);

  std::string sw = Field("", 32) + Field("uvi_confirm", 32) + Field("192.168.30.12", 64);
  Reply zk = client.Tls(Frame(0xF10, 0, sw));
  ASSERT_TRUE(zk.Answered()) << zk.Describe();
  EXPECT_EQ(zk.status(), 0);
  EXPECT_NE(ReadFile(box.Path("/calls")).find("norvane_zk.sh [zk_switch_master] [192.168.30.12]"), std::string::npos);
  std::string out = box.AgentOutput();
  EXPECT_EQ(std::string::npos, out.find("runtime error:")) << out;
}

}  // namespace
}  // namespace agent_prog

namespace agent_prog {
namespace {

// The locate light and the process operation rows in a running agent on a failover board: slot 205
// reaches /dev/damctl as SAS slot 5, and the allowed restart reaches operate_process.sh. Laying and
// starting take seconds.
TEST(AgentDisks, LocateLightAndProcessOperationRows) {
  BecomeSubreaper();
  Sandbox box;
  AgentProcess agent(&box);
  std::string why;
  int port = PickPortPair();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(box.Lay(port, &why)) << why;
  box.AddReply("norvane_agent_handle.sh load_baseboard_type* result=0;value=4;");
  ASSERT_TRUE(agent.Start(&why)) << why;
  EXPECT_TRUE(WaitFor([&] { return box.RunLogHas("board type:4"); }, 30s)) << box.RunLog();
  Client client(box);

  // The disk-owner service of failover boards writes its own records there too: take what follows.
  const size_t before = ReadFile(box.Path("/dev/damctl.calls")).size();
  const int32_t slot = 205;
  Reply light = client.Tls(Frame(0x804, 0, std::string(reinterpret_cast<const char *>(&slot), sizeof slot)));
  ASSERT_TRUE(light.Answered()) << light.Describe();
  EXPECT_EQ(light.status(), 0);
  EXPECT_EQ(light.body(), std::string(4, '\0'));
  std::string calls = ReadFile(box.Path("/dev/damctl.calls")).substr(before);
  ASSERT_GE(calls.size(), 84u);
  uint32_t op = 0, sent_slot = 0, sub = 9;
  memcpy(&op, calls.data() + 8, 4);
  memcpy(&sent_slot, calls.data() + 12, 4);
  memcpy(&sub, calls.data() + 16, 4);
  EXPECT_EQ(op, 1u);
  EXPECT_EQ(sent_slot, 5u);
  EXPECT_EQ(sub, 0u);

  std::string req(384, '\0');
  memcpy(&req[0], "cm", 2);
  memcpy(&req[32], "cm", 2);
  memcpy(&req[64], "restart", 7);
  Reply op_reply = client.Tls(Frame(0xB38, 0, req));
  ASSERT_TRUE(op_reply.Answered()) << op_reply.Describe();
  EXPECT_EQ(op_reply.status(), 0);
  std::string script_calls = ReadFile(box.Path("/calls"));
  EXPECT_NE(script_calls.find("operate_process.sh [restart] [cm] [cm]\n"), std::string::npos) << script_calls;
  std::string out = box.AgentOutput();
  EXPECT_EQ(std::string::npos, out.find("runtime error:")) << out;
}

// Counts the occurrences of needle in text.

// The disk monitor of a node with OSDs reports, over TLS, an HDD added to the media table and an NVMe
// card replaced in its slot to the stand-in management service, each once. Laying and starting take
// seconds; the monitor runs with a 1-second period.
TEST(AgentDisks, DiskMonitorReportsAddedAndReplacedDisksOnce) {
  Sandbox box;
  AgentProcess agent(&box);
  nrv_test::StandInManager manager;
  ASSERT_EQ("", LayAndStart(box, agent, [&] {
              nrv_test::ManagerOptions mopt;
              mopt.cert_file = box.Path("/manager/manager.crt");
              mopt.key_file = box.Path("/manager/manager.key");
              ASSERT_TRUE(manager.Start(mopt)) << manager.Error();
              std::string ini_path = box.Path("/opt/network/network_config.ini");
              std::string ini = ReadFile(ini_path);
              size_t ip_at = ini.find("service_float_ip=127.0.0.1");
              ASSERT_NE(ip_at, std::string::npos) << ini;
              ini.replace(ip_at, std::string("service_float_ip=127.0.0.1").size(), "service_float_ip=127.0.0.2");
              WriteFile(ini_path, ini);
              std::string conf = box.Path("/opt/kelvane/agent/conf/norvane_agent_conf");
              std::string text = ReadFile(conf);
              for (auto [key, value] : {std::pair<std::string, std::string>{"norvane_manager_port=", std::to_string(manager.port())},
                                        {"norvane_agent_disk_monitor_time=", "1"}}) {
                size_t at = text.find(key);
                ASSERT_NE(at, std::string::npos) << key;
                text.replace(at, text.find('\n', at) - at, key + value);
              }
              WriteFile(conf, text);
              box.AddReply("norvane_agent_handle.sh get_osd_num_in_monitor_file result=0;value=1;");
            }));
  ASSERT_TRUE(WaitFor([&] { return box.RunLogHas("query_nvme_info_for_auto_in  succeed."); }, 30s)) << box.RunLog();

  // sdi, a copy of the laid sdd record in slot 7, is added; the NVMe card in slot 5001 is replaced.
  constexpr size_t kRecord = 458;
  std::string media = ReadFile(box.Path("/dev/dido-dm.media"));
  ASSERT_EQ(media.size(), 9 * kRecord);
  std::string added = media.substr(3 * kRecord, kRecord);
  memcpy(added.data(), Field("sdi", 64).data(), 64);
  memcpy(added.data() + 64, Field("SANDBOX-HDD-5", 64).data(), 64);
  uint32_t slot = 7;
  memcpy(added.data() + 288, &slot, 4);
  memcpy(media.data() + 7 * kRecord + 64, Field("SANDBOX-NVME-2", 64).data(), 64);
  RunProgram({"/bin/mkdir", "-p", box.Path("/sys/block/sdi/queue")});
  WriteFile(box.Path("/sys/block/sdi/queue/logical_block_size"), "512\n");
  WriteFile(box.Path("/dev/dido-dm.media.new"), media + added);
  ASSERT_EQ(rename(box.Path("/dev/dido-dm.media.new").c_str(), box.Path("/dev/dido-dm.media").c_str()), 0);

  auto reports = [&] {
    std::vector<nrv_test::ManagerRequest> out;
    for (const auto &r : manager.Requests()) {
      if (r.type == 1 || r.type == 8) out.push_back(r);
    }
    return out;
  };
  ASSERT_TRUE(WaitFor([&] { return reports().size() >= 2; }, 30s)) << box.RunLog();
  // Two more HDD passes (each asks the inquiry script for the system disks) report nothing more.
  size_t passes = Count(ReadFile(box.Path("/calls")), "[get_sys_disk");
  EXPECT_TRUE(WaitFor([&] { return Count(ReadFile(box.Path("/calls")), "[get_sys_disk") >= passes + 2; }, 30s));
  std::vector<nrv_test::ManagerRequest> got = reports();
  ASSERT_EQ(got.size(), 2u);
  for (const auto &r : got) EXPECT_TRUE(r.tls);
  const nrv_test::ManagerRequest &hdd = got[0].type == 1 ? got[0] : got[1];
  const nrv_test::ManagerRequest &nvme = got[0].type == 8 ? got[0] : got[1];
  ASSERT_EQ(hdd.type, 1u);
  ASSERT_EQ(hdd.body.size(), 209u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(hdd.body.data())), "SANDBOX-HDD-5");
  ASSERT_EQ(nvme.type, 8u);
  ASSERT_EQ(nvme.body.size(), 410u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(nvme.body.data())), "SANDBOX-NVME-1");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(nvme.body.data() + 205)), "SANDBOX-NVME-2");
  ExpectNoSanitizerReport(box);
}

}  // namespace
}  // namespace agent_prog
