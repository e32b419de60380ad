// The component monitor in a running agent: one laid dr cluster (a FIFO-watched "cm" and a
// script-watched "zk") loaded at start, kept alive by heartbeats, restarted after silence, alarmed
// and cleared in the alarm journal, left down after a "not pull" heartbeat across an agent restart;
// and the component commands 0xF27 and 0xF58 over TLS. Reviews run every 100 ms (a configuration
// key): the case takes half a minute of reviews, each running stand-in scripts, and an agent restart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "agent_harness.h"

namespace agent_prog {
namespace {

#pragma pack(push, 1)
struct Heartbeat {  // the 148-byte record a component process writes
  int32_t hb_flag, pid, timeouts, retcode, detail_retcode;
  char name[32];
  char para[64];
  uint8_t has_next_hb;
  uint8_t reserve[23];
  uint32_t msg_vision, msg_crc;
};
#pragma pack(pop)
static_assert(sizeof(Heartbeat) == 148);

constexpr char kConf[] = "/opt/kelvane/agent/conf/componentConfig/";
constexpr char kFifo[] = "/opt/norvane/service/dr/fifo/cm_1_fifo";


class AgentComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeSubreaper();
    std::string why;
    int port = PickPortPair();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(box_.Lay(port, &why)) << why;
    WriteFile(box_.Path(std::string(kConf) + "component_deploy.cfg"),
              "[dr_cluster]\ninstallDir=/opt/norvane/service/dr\n");
    WriteFile(box_.Path(std::string(kConf) + "component_cluster_info"),
              "[DEFAULT]\ncomponent_list=dr\ndr_id_list=1\ndr_1_process_type=cm@zk\n");
    WriteFile(box_.Path(std::string(kConf) + "agentMonitor_dr_1"),
              "[cm_PROCESS]\nprocess_name=cm\ncm_mon_type=0\ncm_alarm_status=True\ncm_num=1\ncm_1_para=1\n"
              "cm_1_is_monitor=True\n[zk_PROCESS]\nprocess_name=zk\nzk_mon_type=1\nzk_alarm_status=True\n"
              "zk_num=1\nzk_1_para=1\nzk_1_is_monitor=True\n");
    WriteFile(box_.Path("/opt/norvane/service/dr/cm/config/cm.cfg"), "service_alarm_id=7340033\n");
    AppendFile(box_.Path("/opt/kelvane/agent/conf/norvane_agent_conf"), "\ncomponent_monitor_interval_ms=100\n");
    std::string net = ReadFile(box_.Path("/opt/network/network_config.ini"));
    size_t at = net.find("om_ip=127.0.0.1");
    ASSERT_NE(at, std::string::npos);
    net.replace(at, 15, "om_ip=127.0.0.2");  // alarms are not sent from a loop-back manager address
    WriteFile(box_.Path("/opt/network/network_config.ini"), net);
  }
  void TearDown() override {
    ExpectNoSanitizerReport(box_);
  }
  bool FifoExists() const {
    struct stat st {};
    return stat(box_.Path(kFifo).c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  }
  bool Send(int hb_flag, int retcode, int timeouts) const {
    Heartbeat hb{};
    hb.hb_flag = hb_flag;
    hb.retcode = retcode;
    hb.timeouts = timeouts;
    hb.pid = 99;
    int fd = open(box_.Path(kFifo).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, &hb, sizeof(hb)) == static_cast<ssize_t>(sizeof(hb));
    close(fd);
    return ok;
  }
  // cm's heartbeats every 20 ms while the object lives, each allowing `allowance` silent reviews once
  // cm runs. Sends that find no FIFO or no reader yet are dropped, as a starting process's would be.
  class Beats {
   public:
    Beats(const AgentComponent &test, int allowance)
        : sender_([this, &test, allowance] {
            while (!stop_) {
              (void)test.Send(1, 0, allowance);
              std::this_thread::sleep_for(20ms);
            }
          }) {}
    ~Beats() {
      stop_ = true;
      sender_.join();
    }
    Beats(const Beats &) = delete;
    Beats &operator=(const Beats &) = delete;

   private:
    std::atomic<bool> stop_{false};
    std::thread sender_;
  };
  std::string Calls() const { return ReadFile(box_.Path("/calls")); }
  std::string Journal() const { return ReadFile(box_.Path("/var/log/alarm_journal")); }

  Sandbox box_;
};

TEST_F(AgentComponent, MonitorAndCommands) {
  AgentProcess agent(&box_);
  std::string why;
  // Heartbeats keep cm running: while they come, no stop. The agent loads cm as starting, and a
  // starting process is stopped after a dozen reviews without a heartbeat read, whatever allowance its
  // heartbeats carry; the agent reads them only once its start-up is over. So they are sent from
  // before the start, to wait in the FIFO for the agent's first read: sent only once the agent
  // answered, they came too late on a loaded machine. Once cm runs, each allows 100 reviews without
  // the next, so a sender or reader stalled for a while stops nothing.
  std::string during;
  {
    Beats beats(*this, 100);
    ASSERT_TRUE(agent.Start(&why)) << why;
    ASSERT_TRUE(WaitFor([&] { return FifoExists(); }, 30s)) << box_.RunLog();
    bool reviewed = WaitFor([&] { return Calls().find("dr_zk.sh [status] [1]") != std::string::npos; }, 30s);
    size_t zk_before = Count(Calls(), "dr_zk.sh [status] [1]");
    reviewed = reviewed && WaitFor([&] { return Count(Calls(), "dr_zk.sh [status] [1]") >= zk_before + 15; }, 60s);
    during = Calls();
    ASSERT_TRUE(reviewed) << during;
  }
  EXPECT_EQ(during.find("dr_cm.sh [stop] [1]"), std::string::npos) << during;
  // The last heartbeat allows no silent review, so that the silence below is judged after a dozen
  // reviews rather than a hundred (each review runs stand-in scripts: seconds on a busy machine).
  ASSERT_TRUE(WaitFor([&] { return Send(1, 0, 0); }, 10s));

  // Silence: stopped and restarted asynchronously.
  ASSERT_TRUE(WaitFor([&] { return Calls().find("dr_cm.sh [stop] [1]") != std::string::npos; }, 60s)) << Calls();
  EXPECT_TRUE(WaitFor(
      [&] {
        return Calls().find("component_process_monitor.sh [start_async] [" + box_.dir() +
                            "/opt/norvane/service/dr] [dr] [cm] [1]") != std::string::npos;
      },
      30s))
      << Calls();

  // Six faulty reviews raise the alarm with its id; six running ones clear it.
  box_.AddReply("dr_cm.sh status* result=0;value=stopped;");
  ASSERT_TRUE(WaitFor([&] { return Journal().find("type=raise(0) id=0x700001(7340033)") != std::string::npos; }, 60s))
      << Journal();
  box_.AddReply("dr_cm.sh status* result=0;value=running;");
  // The clear that counts follows the raise (one may precede it from the start). A raise the alarm
  // library did not confirm is sent again at later reviews, so the raise may stand more than once
  // before it; none after it.
  size_t raised_at = Journal().find("type=raise(0) id=0x700001(7340033)");
  size_t cleared_at = std::string::npos;
  {
    Beats beats(*this, 30);
    ASSERT_TRUE(WaitFor(
        [&] {
          cleared_at = Journal().find("type=clear(1) id=0x700001(7340033)", raised_at);
          return cleared_at != std::string::npos;
        },
        60s))
        << Journal();
  }
  std::string journal = Journal();
  EXPECT_EQ(journal.find("type=raise(0)", cleared_at), std::string::npos) << journal;
  EXPECT_EQ(Count(journal, "type=raise(0)"), Count(journal, "type=raise(0) id=0x700001(7340033)")) << journal;

  // 0xF27 writes componentInfo; 0xF58 answers the stand-in's addresses, each field one argument.
  Client client(box_);
  std::string rec(48, '\0');
  rec.replace(0, 2, "ip");
  std::string value = "10.0.0.1";
  uint16_t vlen = static_cast<uint16_t>(value.size() + 1);
  rec += std::string(reinterpret_cast<char *>(&vlen), 2) + value + std::string(1, '\0');
  std::string name(64, '\0');
  name.replace(0, 2, "dr");
  uint16_t tlv = static_cast<uint16_t>(rec.size());
  Reply f27 = client.Tls(Frame(0xF27, 0, name + std::string(reinterpret_cast<char *>(&tlv), 2) + rec));
  ASSERT_TRUE(f27.Answered()) << f27.Describe();
  EXPECT_EQ(f27.status(), 0);
  EXPECT_EQ(ReadFile(box_.Path(std::string(kConf) + "componentInfo")), "[dr]\nip=10.0.0.1\n");

  box_.AddReply("inquery_ip.sh get_ips* result=0;value=10.0.0.7@10.0.0.8;");
  std::string q = std::string("10.0.0.0/24 x").append(51, '\0') + std::string("eth 0").append(251, '\0');
  Reply f58 = client.Tls(Frame(0xF58, 0, q));
  ASSERT_TRUE(f58.Answered()) << f58.Describe();
  EXPECT_EQ(f58.status(), 0);
  ASSERT_EQ(f58.body().size(), 514u);
  EXPECT_EQ(f58.body().substr(0, 2), std::string("\x02\x00", 2));
  EXPECT_EQ(f58.body().substr(2, 9), std::string("10.0.0.7\0", 9));
  EXPECT_EQ(f58.body().substr(66, 9), std::string("10.0.0.8\0", 9));
  EXPECT_NE(Calls().find("inquery_ip.sh [get_ips] [10.0.0.0/24 x] [eth 0]"), std::string::npos) << Calls();

  // A "not pull" start record writes False; after an agent restart cm stays unmonitored.
  ASSERT_TRUE(WaitFor([&] { return Send(0, 1, 0); }, 10s));
  ASSERT_TRUE(WaitFor([&] {
    return ReadFile(box_.Path(std::string(kConf) + "agentMonitor_dr_1")).find("cm_1_is_monitor=False") !=
           std::string::npos;
  }, 30s));
  ASSERT_TRUE(WaitFor([&] { return !FifoExists(); }, 30s)) << "the record left with its FIFO";
  agent.Kill();
  AgentProcess again(&box_);
  ASSERT_TRUE(again.Start(&why)) << why;
  size_t zk_now = Count(Calls(), "dr_zk.sh [status] [1]");
  ASSERT_TRUE(WaitFor([&] { return Count(Calls(), "dr_zk.sh [status] [1]") >= zk_now + 3; }, 60s));
  EXPECT_FALSE(FifoExists()) << "cm was loaded again";
}

}  // namespace
}  // namespace agent_prog
