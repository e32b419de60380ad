// Maintenance requests and the alarm collection wired into a running agent: the serial check of the
// management service and the node serial answer, with the collection thread started at start-up; the
// stop flag through the asynchronous table and the global key query through its registered hook; the
// system parameter command, the node version and the highest message version through their rows;
// with a fake MDC on loop-back: the alarm cycle's journal, the disk-pool status query and the local
// change of the VBS I/O limits; with two fake VBSs of a stand-in management service and a fake OSD: the
// alarm cycle's VBS row (one VBS silent) and OSD row, and the detach relayed through the service to a VBS.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "agent_harness.h"
#include "grpc_manager/grpc_stand_in.h"
#include "loop_client/loop_client.h"
#include "manager/stand_in_manager.h"
#include "monitor_port.h"
#include "storage_fake/fake_storage.h"

namespace agent_prog {
namespace {

using namespace std::chrono_literals;

// Lines of text that begin with prefix.
size_t CountLines(const std::string &text, const std::string &prefix) {
  size_t n = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, prefix.size(), prefix) == 0) ++n;
    at = end + 1;
  }
  return n;
}

// The cases ask one agent, started once for the suite (they change nothing another case reads).
class AgentMaintenance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_box_ = std::make_unique<Sandbox>();
    shared_agent_ = std::make_unique<AgentProcess>(shared_box_.get());
    Sandbox &box = *shared_box_;
    failure_ = LayAndStart(box, *shared_agent_,
                           [&] { box.AddReply("norvane_agent_handle.sh query_cluster_sn result=0;value=SN-OWN;"); });
  }
  static void TearDownTestSuite() {
    shared_agent_.reset();  // kills and reaps the daemon
    shared_box_.reset();
  }
  void SetUp() override {
    ASSERT_EQ("", failure_);
    client_ = std::make_unique<Client>(box_);
  }
  void TearDown() override {
    ExpectNoSanitizerReport(box_);
  }

  static std::unique_ptr<Sandbox> shared_box_;
  static std::unique_ptr<AgentProcess> shared_agent_;
  static std::string failure_;
  Sandbox &box_ = *shared_box_;
  std::unique_ptr<Client> client_;
};

std::unique_ptr<Sandbox> AgentMaintenance::shared_box_;
std::unique_ptr<AgentProcess> AgentMaintenance::shared_agent_;
std::string AgentMaintenance::failure_;

TEST_F(AgentMaintenance, SerialCheckAndAnswer) {
  struct Case {
    const char *what;
    std::string esn;
    int32_t status;
  } cases[] = {
      {"own serial", std::string("SN-OWN") + std::string(26, '\0'), 0},
      {"foreign serial", std::string("SN-FOREIGN") + std::string(22, '\0'), 33605910},
      {"31 bytes", std::string(31, 'S'), 0x3000003},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = client_->Tls(Frame(0xA11, 0, c.esn));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(c.status, r.status());
    EXPECT_EQ(0u, r.length());
  }
  Reply sn = client_->Tls(Frame(0x555));
  ASSERT_TRUE(sn.Answered()) << sn.Describe();
  EXPECT_EQ(0, sn.status());
  ASSERT_EQ(64u, sn.body().size());
  EXPECT_EQ(std::string(4, '\0') + "SN-OWN", sn.body().substr(0, 10));
  // The step "AsyncThread" started the alarm collection.
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("start to handle alarm."); }, 30s)) << box_.RunLog();
}

// The stop flag goes through the asynchronous table: any failure reaches the manager as 1.
TEST_F(AgentMaintenance, StopSendAlarmFlagThroughTheAsynchronousRow) {
  auto s32 = [](int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
  box_.AddReply("stopSendAlarm.sh create result=1;value=;");
  struct Case {
    const char *what;
    std::string body;
    int32_t status;
    std::string call;  // the stand-in's line, "" for none
  } cases[] = {
      {"isDelete 2 removes the flag", s32(2), 0, "stopSendAlarm.sh [delete]"},
      {"a failing creation", s32(0), 1, "stopSendAlarm.sh [create]"},
      {"8 bytes", s32(1) + s32(1), 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = CountLines(ReadFile(box_.Path("/calls")), "stopSendAlarm.sh");
    Reply r = client_->Tls(Frame(0xFFC, 0, c.body));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(c.status, r.status());
    EXPECT_EQ(0u, r.length());
    std::string calls = ReadFile(box_.Path("/calls"));
    EXPECT_EQ(CountLines(calls, "stopSendAlarm.sh"), before + (c.call.empty() ? 0 : 1));
    if (!c.call.empty()) {
      EXPECT_NE(calls.find(c.call), std::string::npos);
    }
  }
  // The global key query reaches supervision's lists through the hook the program registers.
  Reply key = client_->Tls(Frame(0xF76, 42, std::string(64, '\0') + "g_any" + std::string(91, '\0')));
  ASSERT_TRUE(key.Answered()) << key.Describe();
  EXPECT_FALSE(box_.RunLogHas("process lists not reachable")) << box_.RunLog();
}

// A system parameter list reaches the handle script one key and one value per argument, whatever
// blanks and quotes they hold; the node version comes from the file installed with the product.
TEST_F(AgentMaintenance, SystemParametersAndNodeVersion) {
  auto record = [](const std::string &key, const std::string &value) {
    std::string r = key + std::string(48 - key.size(), '\0');
    uint16_t len = static_cast<uint16_t>(value.size() + 1);
    r += static_cast<char>(len >> 8);
    r += static_cast<char>(len & 0xFF);
    return r + value + '\0';
  };
  std::string area = record("some key", "a b'c \"d\"") + record("vsc_merge_block_size", "64 k");
  std::string body;
  body += static_cast<char>(area.size() >> 8);
  body += static_cast<char>(area.size() & 0xFF);
  body += area;
  Reply set = client_->Tls(Frame(0xF01, 0, body));
  ASSERT_TRUE(set.Answered()) << set.Describe();
  EXPECT_EQ(0, set.status()) << box_.RunLog();
  EXPECT_EQ(0u, set.length());
  std::string calls = ReadFile(box_.Path("/calls"));
  EXPECT_EQ(1u, CountLines(calls, "norvane_agent_handle.sh [set_sys_para] [some key] [a b'c \"d\"]")) << calls;
  EXPECT_EQ(1u, CountLines(calls, "norvane_agent_handle.sh [set_sys_para] [vsc_merge_block_size] [64 k]")) << calls;

  // The sandbox installs the agent's own version: the command and --version agree.
  Reply version = client_->Tls(Frame(0x9));
  ASSERT_TRUE(version.Answered()) << version.Describe();
  EXPECT_EQ(0, version.status());
  RunResult shown = RunProgram({BinDir() + "/norvane_agent", "--version"});
  ASSERT_TRUE(shown.Exited(0)) << shown.err;
  ASSERT_EQ(0u, shown.out.find("version=")) << shown.out;
  EXPECT_EQ(shown.out.substr(8, shown.out.find('\n') - 8) + '\0', version.body()) << shown.out;

  Reply max = client_->Tls(Frame(0xB1B));
  ASSERT_TRUE(max.Answered()) << max.Describe();
  EXPECT_EQ(0, max.status());
  int32_t v = 52;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&v), 4), max.body());
}

// The node's MDC is a fake storage process on loop-back, laid into the MDC's instance file before the
// agent starts; the agent's schedule seconds last 10 ms, so the 120-s alarm cycle comes every 1.2 s.
class AgentMaintenanceMdc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mdc_.ok());
    agent_ = std::make_unique<AgentProcess>(&box_);
    agent_->SetEnv({"NORVANE_TEST_SECOND_MS=10"});
    ASSERT_EQ("", LayAndStart(box_, *agent_, [&] {
                WriteFile(box_.Path("/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg"),
                          "[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_MID_MDC]\nmdc_id=1\nmdc_port=" +
                              std::to_string(mdc_.port()) + "\n");
              }));
    client_ = std::make_unique<Client>(box_);
  }
  void TearDown() override {
    agent_.reset();
    mdc_.Stop();
    ExpectNoSanitizerReport(box_);
  }
  // The MDC's requests of one command.
  std::vector<nrv_test::StorageMessage> MdcRequests(uint32_t cmd) const {
    std::vector<nrv_test::StorageMessage> out;
    for (const auto &m : mdc_.Requests()) {
      if (m.head.cmd_type == cmd) out.push_back(m);
    }
    return out;
  }

  nrv_test::FakeStorage mdc_;
  Sandbox box_;
  std::unique_ptr<AgentProcess> agent_;
  std::unique_ptr<Client> client_;
};

// One 716-byte alarm as a storage process holds it: id, type, level, cause, time, then its texts.
std::string AlarmEntry(int64_t id, const std::string &resource) {
  std::string a(716, '\0');
  memcpy(a.data(), &id, 8);
  int32_t level = 2;
  memcpy(a.data() + 12, &level, 4);
  memcpy(a.data() + 24, "mdc", 3);
  memcpy(a.data() + 152, resource.data(), resource.size());
  return a;
}

// A storage process's answer to the alarm query: code 543015 and the entries' count, then the entries.
std::string AlarmList(const std::vector<std::string> &entries) {
  int32_t code = 543015;
  uint32_t count = static_cast<uint32_t>(entries.size());
  std::string list(16, '\0');
  memcpy(list.data(), &code, 4);
  memcpy(list.data() + 12, &count, 4);
  for (const std::string &e : entries) list += e;
  return list;
}

// Non-overlapping occurrences of what in text.
size_t Occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Every cycle asks the MDC; each alarm of its 543015 list reaches the journal once per cycle.
TEST_F(AgentMaintenanceMdc, AlarmCycleSendsEachMdcAlarmOnce) {
  nrv_test::StorageReply reply;
  reply.raw = true;
  reply.body = AlarmList({AlarmEntry(0x7A11, "res-a"), AlarmEntry(0x7A12, "res-b")});
  mdc_.SetReply(reply);

  // A cycle logs its MDC record before it sends the record's alarms: once the journal has caught up,
  // both alarms appear exactly as often as cycles went by (a cycle sending one twice never catches up).
  size_t a = 0, b = 0, cycles = 0;
  auto caught_up = [&] {
    std::string journal = ReadFile(box_.Path("/var/log/alarm_journal"));
    std::string log = box_.RunLog();
    a = b = cycles = 0;
    for (size_t at = 0; (at = journal.find("id=0x7A11(", at)) != std::string::npos; ++at) ++a;
    for (size_t at = 0; (at = journal.find("id=0x7A12(", at)) != std::string::npos; ++at) ++b;
    for (size_t at = 0; (at = log.find("process name=MDC, para = 1, alarm_num=2, status = 543015", at)) !=
                        std::string::npos;
         ++at) {
      ++cycles;
    }
    return cycles >= 2 && a == cycles && b == cycles;
  };
  EXPECT_TRUE(WaitFor(caught_up, 30s)) << "alarm a " << a << ", b " << b << ", cycles " << cycles << "\n"
                                       << box_.RunLog();
  std::vector<nrv_test::StorageMessage> queries = MdcRequests(0x19000132);
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(64u, queries[0].body.size());
  std::string journal = ReadFile(box_.Path("/var/log/alarm_journal"));
  EXPECT_NE(journal.find("resource=\"res-a\""), std::string::npos) << journal;
}

// 0x25A: the pool id reaches the MDC, whose 11 bytes behind a zero code come back as the answer; 0x66A
// answers the MDC's pool capacity.
TEST_F(AgentMaintenanceMdc, PoolStatusAndCapacityAnswerTheMdcBytes) {
  nrv_test::StorageReply reply;
  reply.ret_code = 0;
  reply.body = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B", 11);
  mdc_.SetReply(reply);
  Reply r = client_->Tls(Frame(0x25A, 0, std::string("\x00\x05", 2)));
  ASSERT_TRUE(r.Answered()) << r.Describe() << box_.RunLog();
  EXPECT_EQ(0, r.status());
  EXPECT_EQ(reply.body, r.body());
  std::vector<nrv_test::StorageMessage> asked = MdcRequests(0x19000013);
  ASSERT_EQ(1u, asked.size());
  ASSERT_EQ(10u, asked[0].body.size());
  uint16_t pool = 0;
  memcpy(&pool, asked[0].body.data(), 2);
  EXPECT_EQ(5, pool);

  // The MDC's refusal becomes the answer's status.
  reply.ret_code = 7001;
  mdc_.SetReply(reply);
  Reply refused = client_->Tls(Frame(0x25A, 0, std::string("\x00\x05", 2)));
  ASSERT_TRUE(refused.Answered()) << refused.Describe();
  EXPECT_EQ(7001, refused.status());

  // 0x66A: pool 9's id, total and used capacity (18 bytes behind the MDC's zero code) are the answer.
  const uint64_t total = 0x1122334455667788ULL, used = 42;
  std::string capacity("\x09\x00", 2);
  capacity += std::string(reinterpret_cast<const char *>(&total), 8);
  capacity += std::string(reinterpret_cast<const char *>(&used), 8);
  reply.ret_code = 0;
  reply.body = capacity;
  mdc_.SetReply(reply);
  Reply cap = client_->Tls(Frame(0x66A, 0, std::string("\x00\x09", 2)));
  ASSERT_TRUE(cap.Answered()) << cap.Describe() << box_.RunLog();
  EXPECT_EQ(0, cap.status());
  EXPECT_EQ(capacity, cap.body());
  std::vector<nrv_test::StorageMessage> cap_asked = MdcRequests(0x19A00140);
  ASSERT_EQ(1u, cap_asked.size());
  EXPECT_EQ(std::string("\x09\0\0\0", 4), cap_asked[0].body);
}

// 0xF05: one OSD of pool 5 in the management service's 1,122-byte form reaches the MDC as one 110-byte
// IPv4 record behind its segment head; the MDC's partition count comes back with the OSD's pool.
TEST_F(AgentMaintenanceMdc, AddStoragePoolRelaysTheOsdsAndAnswersThePartitions) {
  auto be16 = [](std::string &b, uint16_t v) { b += static_cast<char>(v >> 8), b += static_cast<char>(v & 0xFF); };
  auto be32 = [&](std::string &b, uint32_t v) { be16(b, static_cast<uint16_t>(v >> 16)), be16(b, static_cast<uint16_t>(v)); };
  std::string osd(1122, '\0');
  memcpy(osd.data(), "SN-A", 4);
  osd[64] = 0, osd[65] = 5;  // pool id
  osd[74] = 1;               // one storage address
  memcpy(osd.data() + 75, "10.0.0.1", 8);
  std::string body(8, '\0');
  be32(body, 1122);
  body += osd + std::string(8, '\0');
  be32(body, 0);  // no cache device
  body += std::string(8, '\0');
  be16(body, 7);
  for (int i = 0; i < 2; ++i) be32(body, 1);
  for (int i = 0; i < 3; ++i) be16(body, 1);
  body += std::string(2, '\0');
  be16(body, 1);
  be32(body, 0);  // no parameters
  nrv_test::StorageReply reply;
  const uint32_t parts = 4096;
  reply.body = std::string(reinterpret_cast<const char *>(&parts), 4);
  mdc_.SetReply(reply);
  Reply r = client_->Tls(Frame(0xF05, 52, body));
  ASSERT_TRUE(r.Answered()) << r.Describe() << box_.RunLog();
  EXPECT_EQ(0, r.status()) << box_.RunLog();
  EXPECT_EQ(std::string("\x05\0\0\0", 4) + reply.body, r.body());
  std::vector<nrv_test::StorageMessage> asked = MdcRequests(0x19000045);
  ASSERT_EQ(1u, asked.size());
  ASSERT_EQ(20u + 110u, asked[0].body.size());
  EXPECT_EQ("SN-A", asked[0].body.substr(10, 4));
}

// 0x7D with the local flag: the records, in any order, reach the handle script as the six values in
// the order of the limit keys, each one argument.
TEST_F(AgentMaintenanceMdc, VbsLimitChangeRunsTheScriptWithSixValues) {
  auto be32 = [](uint32_t v) {
    v = htonl(v);
    return std::string(reinterpret_cast<const char *>(&v), 4);
  };
  auto field = [](const std::string &text) { return text + std::string(48 - text.size(), '\0'); };
  const char *keys[] = {"g_io_limit_alarm_report_period", "g_iobw_limit_per_vbs",
                        "g_io_limit_restore_ratio",       "g_iops_limit_per_vbs",
                        "g_io_limit_alarm_time_threshold", "g_io_limit_alarm_ratio"};
  const char *values[] = {"66", "22", "44", "11", "55", "33"};
  std::string body = field("127.0.0.1") + std::string(16, '\0') + be32(1) + be32(6);
  for (int i = 0; i < 6; ++i) body += field(keys[i]) + field(values[i]) + std::string(8, '\0');
  Reply r = client_->Tls(Frame(0x7D, 0, body));
  ASSERT_TRUE(r.Answered()) << r.Describe();
  EXPECT_EQ(0, r.status()) << box_.RunLog();
  std::string calls = ReadFile(box_.Path("/calls"));
  size_t at = calls.find("norvane_agent_handle.sh [mod_vbs_proc_cfg] [");
  ASSERT_NE(at, std::string::npos) << calls;
  std::string line = calls.substr(at, calls.find('\n', at) - at);
  EXPECT_EQ(line.find("[mod_vbs_proc_cfg]"), line.rfind("[mod_vbs_proc_cfg]"));
  EXPECT_EQ("] [11] [22] [33] [44] [55] [66]", line.substr(line.size() - std::min<size_t>(line.size(), 31)))
      << line;
}

// CRC-32C (reflected, initial 0, no final XOR) as storage processes seal their heartbeats.
uint32_t Crc32c(const std::string &bytes) {
  uint32_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
  }
  return crc;
}

// One 148-byte running heartbeat of a storage process, written whole into its FIFO (no reader: false).
bool WriteHeartbeat(const std::string &fifo, const std::string &name, const std::string &para) {
  std::string rec(148, '\0');
  int32_t words[5] = {1, static_cast<int32_t>(getpid()), 3, 0, 0};  // flag, pid, timeouts, codes
  memcpy(rec.data(), words, sizeof words);
  memcpy(rec.data() + 20, name.data(), std::min<size_t>(name.size(), 32));
  memcpy(rec.data() + 52, para.data(), std::min<size_t>(para.size(), 64));
  uint32_t vision = 1;
  memcpy(rec.data() + 140, &vision, 4);
  uint32_t crc = Crc32c(rec.substr(0, 144));
  memcpy(rec.data() + 144, &crc, 4);
  int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, rec.data(), rec.size()) == static_cast<ssize_t>(rec.size());
  close(fd);
  return ok;
}

// The address record an OSD files with the device monitor: id, port, IPv4 address, then its ESN.
std::string OsdAddressBody(uint32_t nid, uint32_t port, const std::string &esn) {
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
  in_addr a{};
  inet_pton(AF_INET, "127.0.0.1", &a);
  std::string e = esn;
  e.resize(64, '\0');
  return u32(nid) + u32(port) + u32(a.s_addr) + u32(0) + e;
}

// Two fake VBSs of the management service on 127.0.0.2 (the node's service address, laid in its network
// file before start): the service's gRPC side answers each heartbeat with that address, which the alarm
// cycle then asks the VBSs of; the monitor cycle marks both VBSs running through their status answers.
// The outbound link reaches the service's stand-in on the same address. A fake OSD, supervised through
// conf/agentMonitor, files its address on the device monitor's port. Schedule seconds last 10 ms.
class AgentMaintenanceVbs : public ::testing::Test {
 protected:
  static constexpr uint32_t kVbsStatusQuery = 0x29A00528;
  static constexpr uint32_t kVbsAlarmQuery = 0x29700083;
  static constexpr uint32_t kOsdAlarmQuery = 0x33000200;
  static constexpr uint32_t kDevmonOsdAddress = 0x33000203;

  void SetUp() override {
    for (auto &v : vbs_) ASSERT_TRUE(v.ok());
    ASSERT_TRUE(osd_.ok());
    SetVbsReplies();
    agent_ = std::make_unique<AgentProcess>(&box_);
    agent_->SetEnv({"NORVANE_TEST_SECOND_MS=10"});
    bool started = false;
    ASSERT_EQ("", LayAndStart(box_, *agent_, [&] { started = BeforeStart(); }));
    ASSERT_TRUE(started) << manager_.Error() << grpc_.Error();
    ASSERT_TRUE(devmon_.HandOver()) << "the device monitor's start never came to its gate\n" << box_.RunLog();
    client_ = std::make_unique<Client>(box_);
  }
  void TearDown() override {
    agent_.reset();
    for (auto &v : vbs_) v.Stop();
    osd_.Stop();
    grpc_.Stop();
    manager_.Stop();
    ExpectNoSanitizerReport(box_);
  }
  bool BeforeStart() {
    nrv_test::ManagerOptions mopt;
    mopt.cert_file = box_.Path("/manager/manager.crt");
    mopt.key_file = box_.Path("/manager/manager.key");
    if (!manager_.Start(mopt)) return false;
    nrv_test::GrpcStandInOptions gopt;
    gopt.bind_ip = "127.0.0.2";
    gopt.cert_file = box_.Path("/manager/grpc_server.crt");
    gopt.key_file = box_.Path("/manager/grpc_server.key");
    gopt.client_ca_file = box_.Path("/client/ca.crt");
    if (!grpc_.Start(gopt)) return false;
    com::zentho::base::cmd::HeartBeatResponse beat;
    beat.set_manager_float_ip("127.0.0.2");
    grpc_.SetHeartBeatAnswer(beat);
    SetConf("norvane_manager_port", std::to_string(manager_.port()));
    SetConf("grpc_server_port", std::to_string(grpc_.port()));
    SetConf("heartbeat_report_period", "1");
    SetConf("norvane_agent_progress_monitor_time", "1");  // the monitor cycle finds the VBSs running sooner
    std::string ini_path = box_.Path("/opt/network/network_config.ini");
    std::string ini = ReadFile(ini_path);
    const std::string own = "service_float_ip=127.0.0.1";
    size_t at = ini.find(own);
    if (at == std::string::npos) return false;
    WriteFile(ini_path, ini.replace(at, own.size(), "service_float_ip=127.0.0.2"));
    // The VBS client table: the service's two VBSs, ids 1 and 2.
    std::string conf = box_.Path("/opt/norvane/vbs/conf/");
    WriteFile(conf + "vbs_cluster_info", "[DA_MID_VBS_MANAGER_IPS]\nvbs_manager_ips=127.0.0.2\n");
    WriteFile(conf + "vbs_2102351SANDBOX0000001_config.cfg",
              "[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_MID_VBS]\nvbs_url=1:" + std::to_string(vbs_[0].port()) + ",2:" +
                  std::to_string(vbs_[1].port()) +
                  "\n[NRV_MID_ISCSI]\niscsi_switch=close\niscsi_compatibility_switch=close\nlun_acl_feature=disable\n");
    // One supervised OSD in pool 3 (an HDD pool, whose OSD disks are looked up among the HDDs) on the
    // sandbox's disk SANDBOX-HDD-1, and the pool's parameters.
    WriteFile(box_.Path("/opt/kelvane/agent/conf/agentMonitor"),
              "[OSD_PROCESS]\nosd_3_1_is_monitor=True\nosd_3_1_para=" + std::string(kOsdEsn) +
                  "\nosd_3_1_out_reason=0\nosd_3_1_vnode_id=0\nosd_alarm_status=True\nosd_3_num=1\nprocess_name=OSD\n");
    std::string cluster_path = box_.Path("/opt/kelvane/agent/conf/norvane_cluster_info");
    std::string cluster = ReadFile(cluster_path);
    const std::string head = "[NORVANE_CLUSTER_INFO]\n";
    size_t section = cluster.find(head);
    if (section == std::string::npos) return false;
    cluster.insert(section + head.size(),
                   "osd_3_ssd_media_num=0\nosd_3_storageMinOsdSize=1\nosd_3_storage_type=4\nosd_3_slot_list=3\n");
    WriteFile(cluster_path, cluster);
    // The device monitor's loop-back port, where storage processes file their addresses, held by the
    // case until the monitor's late start is about to bind it (monitor_port.h).
    std::string why;
    if (!devmon_.Take(box_, &why)) {
      ADD_FAILURE() << why;
      return false;
    }
    std::string cfg_path = box_.Path("/opt/kelvane/agent/conf/network.cfg");
    std::string cfg = ReadFile(cfg_path);
    const std::string unconfirmed = "notify_storage_ip_family_flag=0";
    size_t flag = cfg.find(unconfirmed);
    if (flag == std::string::npos) return false;
    WriteFile(cfg_path, cfg.replace(flag, unconfirmed.size(), "notify_storage_ip_family_flag=1"));
    return true;
  }
  // VBS 1 answers its alarm query with one alarm, VBS 2 never answers its own; both answer the status
  // query as running and anything else with "detached". Set before the agent starts: its monitor and
  // alarm cycles run from its start, and on a loaded machine a cycle came before the case's first line,
  // so VBS 2 answered that query with the fakes' default (code 0) and the agent rightly kept a record.
  void SetVbsReplies() {
    nrv_test::StorageReply running;  // the status query's answer of a running VBS
    nrv_test::StorageReply list;
    list.raw = true;
    list.body = AlarmList({AlarmEntry(0x7B01, "vbs-res")});
    nrv_test::StorageReply silent;
    silent.mode = nrv_test::StorageReply::Mode::kNever;
    nrv_test::StorageReply detached;
    detached.body = "detached";
    for (auto &v : vbs_) {
      v.SetReplyFor(kVbsStatusQuery, running);
      v.SetReply(detached);
    }
    vbs_[0].SetReplyFor(kVbsAlarmQuery, list);
    vbs_[1].SetReplyFor(kVbsAlarmQuery, silent);
  }
  // Replaces key=value in the agent configuration.
  void SetConf(const std::string &key, const std::string &value) {
    std::string path = box_.Path("/opt/kelvane/agent/conf/norvane_agent_conf");
    std::string text = ReadFile(path), out;
    for (size_t pos = 0; pos < text.size();) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      if (line.rfind(key + "=", 0) != 0) out += line + "\n";
      pos = end + 1;
    }
    WriteFile(path, out + key + "=" + value + "\n");
  }
  static size_t CountRequests(const nrv_test::FakeStorage &f, uint32_t cmd) {
    size_t n = 0;
    for (const auto &m : f.Requests()) n += m.head.cmd_type == cmd ? 1 : 0;
    return n;
  }

  static constexpr const char *kOsdEsn = "SANDBOX-HDD-1";
  OwnMonitorPort devmon_;
  nrv_test::FakeStorage vbs_[2];
  nrv_test::FakeStorage osd_;
  nrv_test::StandInManager manager_;
  nrv_test::GrpcStandIn grpc_;
  Sandbox box_;
  std::unique_ptr<AgentProcess> agent_;
  std::unique_ptr<Client> client_;
};

// The alarm cycle's VBS row: VBS 1's list reaches the journal once per cycle while VBS 2 never answers
// its alarm query (each cycle still ends, at the query's time-out, and asks it again); then its OSD row.
// Then the detach by address: the service is asked first, and its answer's body goes on to a running
// VBS, whose answer comes back. The sandbox's lay, the agent's start, the first heartbeat, the monitor's
// first cycles and the silent VBS's time-outs make this case 15 to 60 s.
TEST_F(AgentMaintenanceVbs, AlarmCycleGathersVbsAndOsdAlarmsAndDetachGoesThroughTheService) {
  size_t sent = 0, cycles = 0;
  auto caught_up = [&] {
    sent = Occurrences(ReadFile(box_.Path("/var/log/alarm_journal")), "id=0x7B01(");
    cycles = Occurrences(box_.RunLog(), "process name=VBS, para = 1, alarm_num=1, status = 543015");
    return cycles >= 2 && sent == cycles;
  };
  EXPECT_TRUE(WaitFor(caught_up, 90s)) << "sent " << sent << ", cycles " << cycles << "\n" << box_.RunLog();
  EXPECT_GE(CountRequests(vbs_[1], kVbsAlarmQuery), 2u);
  // Silence leaves no record of VBS 2: its only records are those of the cycles before the monitor
  // found it running, 500022 without a query.
  // Only whole lines: the agent's flush of its log buffer may be under way as the file is read.
  std::string log = box_.RunLog();
  const size_t whole = log.rfind('\n');
  log.resize(whole == std::string::npos ? 0 : whole + 1);
  std::string vbs2_lines;
  for (size_t at = log.find("process name=VBS, para = 2,"); at != std::string::npos;
       at = log.find("process name=VBS, para = 2,", at + 1)) {
    size_t from = log.rfind('\n', at);
    from = from == std::string::npos ? 0 : from + 1;
    vbs2_lines += log.substr(from, log.find('\n', at) - from) + "\n";
  }
  EXPECT_EQ(Occurrences(log, "process name=VBS, para = 2,"),
            Occurrences(log, "process name=VBS, para = 2, alarm_num=0, status = 500022"))
      << vbs2_lines;

  // The OSD row: the supervised OSD runs once its heartbeats come; the address record it files with
  // the device monitor is then asked every cycle. The record of an ESN nothing supervises leaves the
  // list at its third cycle.
  nrv_test::StorageReply osd_list;
  osd_list.raw = true;
  osd_list.body = AlarmList({AlarmEntry(0x7C01, "osd-res")});
  osd_.SetReplyFor(kOsdAlarmQuery, osd_list);
  loop_client::Client devmon;
  ASSERT_TRUE(WaitFor([&] { return devmon.Connect(false, static_cast<uint16_t>(devmon_.port())); }, 30s))
      << box_.RunLog();
  const struct {
    uint32_t nid;
    int port;
    const char *esn;
  } filed[] = {{7, osd_.port(), kOsdEsn}, {8, osd_.port(), "SANDBOX-GONE"}};
  for (const auto &f : filed) {
    ASSERT_TRUE(devmon.Send(loop_client::Bytes(loop_client::Head(kDevmonOsdAddress, 0, 9),
                                               {OsdAddressBody(f.nid, static_cast<uint32_t>(f.port), f.esn)})));
    loop_client::Message done;
    ASSERT_TRUE(devmon.Read(&done)) << f.esn;
    ASSERT_EQ(1u, done.segs.size());
    EXPECT_EQ("done", done.segs[0].substr(0, 4));
  }
  const std::string fifo = box_.Path("/opt/kelvane/agent/fifo/_OSD");
  size_t osd_sent = 0, osd_cycles = 0;
  auto osd_caught_up = [&] {
    (void)WriteHeartbeat(fifo, "OSD", kOsdEsn);
    std::string log = box_.RunLog();
    osd_sent = Occurrences(ReadFile(box_.Path("/var/log/alarm_journal")), "id=0x7C01(");
    osd_cycles =
        Occurrences(log, std::string("process name=OSD, para = ") + kOsdEsn + ", alarm_num=1, status = 543015");
    return osd_cycles >= 2 && osd_sent == osd_cycles &&
           log.find("osd:SANDBOX-GONE should be down,delete it from osd info list!") != std::string::npos;
  };
  EXPECT_TRUE(WaitFor(osd_caught_up, 90s)) << "sent " << osd_sent << ", cycles " << osd_cycles << "\n"
                                           << box_.RunLog();

  std::string payload(48, 'v');
  std::string asked = std::string("127.0.0.2") + std::string(7, '\0');  // the manager address field
  manager_.SetAnswer(0x8C, nrv_test::ManagerAnswer::Status(0, asked + payload));
  Reply r = client_->Tls(Frame(0x8C, 0, asked));
  ASSERT_TRUE(r.Answered()) << r.Describe();
  EXPECT_EQ(0, r.status()) << box_.RunLog();
  EXPECT_EQ(std::string(4, '\0') + "detached", r.body());  // the VBS's code, then its body
  std::vector<nrv_test::ManagerRequest> to_service;
  for (const auto &m : manager_.Requests()) {
    if (m.type != 0x3006) to_service.push_back(m);  // the monitor configuration sync of start-up aside
  }
  ASSERT_EQ(1u, to_service.size());
  EXPECT_EQ(0x8Cu, to_service[0].type);
  EXPECT_EQ(asked, to_service[0].Text());
  std::vector<nrv_test::StorageMessage> to_vbs;
  for (auto &v : vbs_) {
    for (const auto &m : v.Requests()) {
      if (m.head.cmd_type == 0x29A00702) to_vbs.push_back(m);
    }
  }
  ASSERT_EQ(1u, to_vbs.size());
  EXPECT_NE(to_vbs[0].body.find(payload), std::string::npos);
}

}  // namespace
}  // namespace agent_prog
