// The disk health watch in a running agent: the system-disk SMART monitor's thread starts with the
// agent, checks the laid node's system disks and raises the SMART alarm of a failing one; a system disk
// turning slow reaches the data-path (vemra) service as a fault report and the journal as an alarm; the
// CPU and inlet temperature thread of a baseboard-7 storage node powers the node off after three
// level-two readings.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <string>

#include "agent_harness.h"
#include "component_fake/fake_component.h"
#include "dido/stand_in_dido.h"
#include "tlv/msg_obj.h"

namespace agent_prog {
namespace {

class AgentDiskHealth : public ::testing::Test {
 protected:
  void TearDown() override {
    agent_.reset();
    ExpectNoSanitizerReport(box_);
  }
  std::string Journal() const { return ReadFile(box_.Path("/var/log/alarm_journal")); }
  std::string Calls() const { return ReadFile(box_.Path("/calls")); }
  // Lines of the calls file that are exactly line.
  size_t CountCalls(const std::string &line) const {
    std::string calls = "\n" + Calls();
    size_t n = 0;
    for (size_t at = calls.find("\n" + line + "\n"); at != std::string::npos; at = calls.find("\n" + line + "\n", at + 1)) ++n;
    return n;
  }
  // Before the start: a disk health setting, and a manager address alarms are sent from (not loop-back).
  void Prepare(const std::string &monitor_setting) {
    AppendFile(box_.Path("/opt/kelvane/agent/conf/disk_monitor.cfg"), monitor_setting + "\n");
    std::string net = ReadFile(box_.Path("/opt/network/network_config.ini"));
    size_t at = net.find("om_ip=127.0.0.1");
    ASSERT_NE(at, std::string::npos);
    net.replace(at, 15, "om_ip=127.0.0.2");
    WriteFile(box_.Path("/opt/network/network_config.ini"), net);
  }

  Sandbox box_;
  std::unique_ptr<AgentProcess> agent_ = std::make_unique<AgentProcess>(&box_);
};

// Laying and starting take seconds; the monitor runs every second here (its period set in the disk
// monitor file) and its disks come from the system-disk record, which the metadisk thread refreshes
// every 10 seconds: the waits allow a few of those.
TEST_F(AgentDiskHealth, SystemDiskSmartMonitorRaisesTheAlarmOfAFailingDisk) {
  ASSERT_EQ("", LayAndStart(box_, *agent_, [&] {
              Prepare("sys_smart_check_period=1");
              box_.AddReply("norvane_agent_handle.sh sysSmartCheck?/dev/sda result=0;value=2;");
              box_.AddReply("norvane_agent_handle.sh sysSmartCheck?/dev/sdb result=0;value=0;");
            }));
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("create smart system disk monitor service thread success"); }))
      << box_.RunLog();
  const std::string raise_a = "location=\"127.0.0.2;/dev/sda;smart exceed\"";
  const std::string clear_b = "location=\"127.0.0.2;/dev/sdb;smart exceed\"";
  EXPECT_TRUE(WaitFor([&] {
    std::string j = Journal();
    return j.find(raise_a) != std::string::npos && j.find(clear_b) != std::string::npos;
  }, 60s)) << Journal() << box_.RunLog();
  std::string journal = Journal();
  size_t a = journal.find(raise_a);
  ASSERT_NE(a, std::string::npos);
  size_t line = journal.rfind('\n', a);
  std::string raised = journal.substr(line == std::string::npos ? 0 : line + 1, journal.find('\n', a) - line);
  EXPECT_NE(raised.find("type=raise"), std::string::npos) << raised;
  EXPECT_NE(Calls().find("norvane_agent_handle.sh [sysSmartCheck] [/dev/sda]"), std::string::npos) << Calls();
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("send alarm success, disk name: /dev/sda"); })) << box_.RunLog();
}

// One fault message as the vemra service gets it, after the 84-byte component head: the record's
// opcode and its four items (fault type, slot, start or end, time).
struct FaultMsg {
  bool ok = false;
  uint32_t type = 0, slot = 0, status = 0;
};
FaultMsg ReadFault(const std::string &request) {
  FaultMsg m;
  if (request.size() != 84 + 46) return m;
  const char *b = request.data() + 84;
  uint64_t opcode = 0;
  memcpy(&opcode, b, 8);
  m.ok = opcode == 0x80040002ULL;
  memcpy(&m.type, b + 14, 4);
  memcpy(&m.slot, b + 22, 4);
  memcpy(&m.status, b + 30, 4);
  return m;
}

// The vemra service's answer accepting a report: item 4095 of record 0, signed, 0.
std::string Accepted() {
  void *obj = MSGOBJ_CreateSub(1, 4095, __func__, __LINE__);
  MSGOBJ_SetRecordOpcodeSub(obj, 0, 0x80040002ULL, __func__, __LINE__);
  MSGOBJ_SetItemSignedSub(obj, 0, 4095, 0, 8, __func__, __LINE__);
  nrv_u32 len = 0;
  MSGOBJ_GetObjInfoSub(obj, &len, nullptr, nullptr, __func__, __LINE__);
  std::string out(len, '\0');
  MSGOBJ_EncodeSub(obj, out.data(), len, __func__, __LINE__);
  MSGOBJ_DestroySub(obj, __func__, __LINE__);
  return out;
}

// A slow disk needs ten samples of a second or more per I/O, and the third-service thread samples the
// system disks every 3 seconds: the case runs for 40 seconds or more. The tool command's injected report
// shares the run. The stand-in DIDO service answers the thread's media scans, without which its cycles
// stop at the failed scan. /proc/diskstats under the root is rewritten at every poll from a clock of the test:
// sda's busy time grows at twice the real time with one I/O per second (2 seconds per I/O at every
// sample), sdb stays idle.
TEST_F(AgentDiskHealth, SlowSystemDiskReachesTheVemraServiceAndTheJournal) {
  nrv_test::FakeComponent vemra;
  nrv_test::FakeComponentOptions opt;  // type 2, pid 7, sub-pid 3, service 21
  opt.records = Accepted();
  ASSERT_TRUE(vemra.Start(opt));
  nrv_test::StandInDido dido(box_.dir());
  const auto start = std::chrono::steady_clock::now();
  auto write_stats = [&] {
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::string text = "   8       0 sda " + std::to_string(100 + ms / 1000) + " 0 0 0 0 0 0 0 0 " +
                       std::to_string(1000 + 2 * ms) + " 0\n" + "   8      16 sdb 5 0 0 0 5 0 0 0 0 50 50\n";
    std::string path = box_.Path("/proc/diskstats");
    WriteFile(path + ".new", text);
    std::filesystem::rename(path + ".new", path);
  };
  ASSERT_EQ("", LayAndStart(box_, *agent_, [&] {
              Prepare("");
              ASSERT_TRUE(dido.Start());
              std::filesystem::create_directories(box_.Path("/proc"));
              write_stats();
              std::filesystem::create_directories(box_.Path("/opt/kelvane/vemra/conf"));
              WriteFile(box_.Path("/opt/kelvane/vemra/conf/vemra_srv.conf"),
                        "[GLOBAL]\nlocal_ip=21:127.0.0.1:" + std::to_string(vemra.port()) +
                            "\nservice_comm_opcode=9\nservice_comm_pid=7\nservice_comm_sub_pid=3\n");
            }));
  auto find = [&](uint32_t type, uint32_t slot) {
    for (const std::string &r : vemra.Requests()) {
      FaultMsg m = ReadFault(r);
      if (m.ok && m.type == type && m.slot == slot && m.status == 1) return true;
    }
    return false;
  };
  // Tool command 0x52A: slot 3, notify type 4 (disk faults), status 0 (present).
  std::string body;
  for (int32_t v : {3, 4, 0}) body.append(reinterpret_cast<const char *>(&v), 4);
  static const char *digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : body) hex += {digits[c >> 4], digits[c & 15]};
  RunResult r = MgmtOverTls(box_, "0x52A", {"--body-hex", hex});
  EXPECT_NE(r.out.find("status=0 length=0"), std::string::npos) << r.out << r.err;
  EXPECT_TRUE(WaitFor([&] { return find(3, 3); }, 20s)) << box_.RunLog();

  const std::string raised = "location=\"127.0.0.2;/dev/sda;slow disk\"";
  EXPECT_TRUE(WaitFor([&] {
    write_stats();
    return find(1, 0) && Journal().find(raised) != std::string::npos;
  }, 90s)) << Journal() << box_.RunLog();
  std::string journal = Journal();
  size_t a = journal.find(raised);
  ASSERT_NE(a, std::string::npos);
  size_t line = journal.rfind('\n', a);
  std::string alarm = journal.substr(line == std::string::npos ? 0 : line + 1, journal.find('\n', a) - line);
  EXPECT_NE(alarm.find("type=raise"), std::string::npos) << alarm;
  // Accepted, so never sent again.
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("parse sys disk fault tlv rsp success, result(0)."); }))
      << box_.RunLog();
  EXPECT_FALSE(box_.RunLogHas("need retry")) << box_.RunLog();
}

// Laying and starting take seconds; the readings come every second here (the period set in the disk
// monitor file), and the window needs three of them.
TEST_F(AgentDiskHealth, ThreeLevelTwoReadingsPowerTheNodeOff) {
  ASSERT_EQ("", LayAndStart(box_, *agent_, [&] {
              Prepare("cpu_temp_check_period=1");
              WriteFile(box_.Path("/etc/infra_ostrinos"), "");  // a storage operating system
              box_.AddReply("norvane_agent_handle.sh load_baseboard_type* result=0;value=7;");
              box_.AddReply("norvane_agent_handle.sh getEnvTemp result=0;value=200@200;");
            }));
  EXPECT_TRUE(WaitFor([&] { return CountCalls("norvane_shutdown_node.sh") > 0; }, 60s)) << Calls() << box_.RunLog();
  EXPECT_GE(CountCalls("norvane_agent_handle.sh [getEnvTemp]"), 3u) << Calls();
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("send second level high temperature alarm."); })) << box_.RunLog();
  std::string journal = ReadFile(box_.Path("/var/log/alarm_journal"));
  EXPECT_NE(journal.find("type=raise(0) id=0x1001EA670001("), std::string::npos) << journal;
  // The loop flag is down: the temperature thread takes no further reading and shuts down only once.
  EXPECT_EQ(CountCalls("norvane_shutdown_node.sh"), 1u) << Calls();
}

}  // namespace
}  // namespace agent_prog
