// Node disk, process, pool and maintenance requests in a running agent: the inquiry, the disk queries
// and the stop by letter reach the laid node's disk table and stand-in scripts; the pool and OSD
// queries round-trip with the node's MDC (a fake storage process); the maintenance commands reach
// their stand-ins through the dispatch tables.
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

// Laying a root and starting the agent (certificates, every start-up step) takes seconds on its own.
TEST(AgentNodeRequests, DiskAnswersFormatAndStopStartReachTheNode) {
  BecomeSubreaper();
  Sandbox box;
  AgentProcess agent(&box);
  std::string why;
  int port = PickPortPair();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(box.Lay(port, &why)) << why;
  ASSERT_TRUE(agent.Start(&why)) << why;
  Client client(box);

  // Storage disks over TLS and every disk through the tool table on the plain port: 316-byte records
  // behind their byte length; the whole list holds the storage list.
  Reply storage = client.Tls(Frame(0x39));
  ASSERT_TRUE(storage.Answered()) << storage.Describe();
  ASSERT_EQ(0, storage.status()) << storage.Describe();
  Reply all = client.Plain(Frame(0x502));
  ASSERT_TRUE(all.Answered()) << all.Describe();
  ASSERT_EQ(0, all.status()) << all.Describe();
  for (const Reply *r : {&storage, &all}) {
    const std::string body = r->body();
    ASSERT_GE(body.size(), 4u);
    uint32_t len = 0;
    memcpy(&len, body.data(), 4);
    EXPECT_EQ(body.size(), 4u + len);
    EXPECT_EQ(0u, len % 316);
  }
  EXPECT_GT(all.body().size(), storage.body().size()) << "the system disks are only in the whole list";
  // Each storage record stands byte for byte in the whole list.
  for (size_t at = 4; at + 316 <= storage.body().size(); at += 316) {
    const std::string record = storage.body().substr(at, 316);
    EXPECT_NE(std::string::npos, all.body().find(record)) << "storage record " << (at - 4) / 316 << " "
                                                          << record.c_str();
  }

  // The inquiry of version 50: the first storage address in 16 bytes, then the records' byte length.
  std::string scan(48, '\0');
  memcpy(scan.data(), "hdd", 3);
  scan += std::string("\x00\x01", 2);
  Reply inquiry = client.Tls(Frame(0xF02, 50, scan));
  ASSERT_TRUE(inquiry.Answered()) << inquiry.Describe();
  ASSERT_EQ(0, inquiry.status()) << inquiry.Describe();
  const std::string body = inquiry.body();
  ASSERT_GE(body.size(), 18u);
  EXPECT_EQ(std::string("192.168.20.11"), std::string(body.c_str()));
  uint16_t rec = 0;
  memcpy(&rec, body.data() + 16, 2);
  EXPECT_EQ(body.size(), 18u + rec);
  EXPECT_EQ(0u, rec % 190u);
  // The laid SAS disk SANDBOX-HDD-1 (slot 3, 7,814,037,168 sectors of 512 bytes, model DATAHDD,
  // firmware R001) as its record reads, field by field.
  std::string golden(190, '\0');
  memcpy(golden.data(), "SANDBOX-HDD-1", 13);
  const uint16_t slot = 3, gib = 3726;  // 7,814,037,168 / 2^21 sectors
  memcpy(golden.data() + 64, &slot, 2);
  memcpy(golden.data() + 66, &gib, 2);
  golden[68] = '4';  // media type 4, SAS HDD
  memcpy(golden.data() + 136, "DATAHDD", 7);
  memcpy(golden.data() + 168, "R001", 4);
  const uint64_t bytes = 7814037168ull * 512;
  memcpy(golden.data() + 180, &bytes, 8);
  bool found = false;
  for (size_t at = 18; at + 190 <= body.size(); at += 190) {
    if (body.compare(at, 14, std::string("SANDBOX-HDD-1\0", 14)) != 0) continue;
    found = true;
    EXPECT_EQ(golden, body.substr(at, 190));
  }
  EXPECT_TRUE(found) << "no record of SANDBOX-HDD-1";

  // Stop by letter reaches supervision's stop of the MDC.
  Reply stop = client.Tls(Frame(0x13, 0, "m"));
  ASSERT_TRUE(stop.Answered()) << stop.Describe();
  EXPECT_EQ(0, stop.status()) << stop.Describe();
  EXPECT_TRUE(WaitFor([&] { return ReadFile(box.Path("/calls")).find("norvane_agent_handle.sh [stop_mdc]") != std::string::npos; }))
      << ReadFile(box.Path("/calls"));

  // The format of one serial formats only its disk.
  std::string serial(32, '\0');
  memcpy(serial.data(), "SANDBOX-HDD-2", 13);
  Reply format = client.Tls(Frame(0x8, 0, serial));
  ASSERT_TRUE(format.Answered()) << format.Describe();
  EXPECT_EQ(0, format.status()) << box.RunLog();
  // Calls of the stand-in scripts holding the word.
  auto calls_of = [&](const std::string &word) {
    size_t n = 0;
    const std::string c = ReadFile(box.Path("/calls"));
    for (size_t at = 0; (at = c.find(word, at)) != std::string::npos; at += word.size()) ++n;
    return n;
  };
  EXPECT_EQ(1u, calls_of("[format_disk] ")) << ReadFile(box.Path("/calls"));
  EXPECT_EQ(1u, calls_of("[format_disk] [sde]"));

  // Stop and start by type (address, type, pool, 8 bytes) and the start of every process reach supervision.
  auto by_type = [](const std::string &type) {
    std::string b(16, '\0');
    memcpy(b.data(), "127.0.0.1", 9);
    std::string t(32, '\0');
    memcpy(t.data(), type.data(), type.size());
    return b + t + std::string("\xFF\xFF", 2) + std::string(8, '\0');
  };
  const size_t stops = calls_of("[stop_mdc]");
  Reply stop_type = client.Tls(Frame(0x559, 0, by_type("mdc")));
  ASSERT_TRUE(stop_type.Answered()) << stop_type.Describe();
  EXPECT_EQ(0, stop_type.status()) << box.RunLog();
  EXPECT_TRUE(WaitFor([&] { return calls_of("[stop_mdc]") > stops; })) << ReadFile(box.Path("/calls"));
  Reply bad_type = client.Tls(Frame(0x559, 0, by_type("mdc").substr(0, 57)));
  ASSERT_TRUE(bad_type.Answered()) << bad_type.Describe();
  EXPECT_EQ(50331651, bad_type.status());
  // The laid node supervises no MDC: its start by type reaches supervision, which refuses it.
  Reply start_type = client.Tls(Frame(0x55A, 0, by_type("mdc")));
  ASSERT_TRUE(start_type.Answered()) << start_type.Describe();
  EXPECT_EQ(501025, start_type.status());
  EXPECT_TRUE(WaitFor([&] { return box.RunLogHas("add_process_monitor_status_by_type[MDC] failed"); }));
  Reply start_all = client.Tls(Frame(0x14));
  ASSERT_TRUE(start_all.Answered()) << start_all.Describe();
  EXPECT_EQ(0, start_all.status());

  std::string out = box.AgentOutput();
  EXPECT_EQ(std::string::npos, out.find("runtime error:")) << out;
}


#pragma pack(push, 1)
struct agt_del_body {
  uint16_t pool_id;
  uint8_t force_flag;
  uint8_t is_rollback_del;
  uint8_t reserved[6];
};
#pragma pack(pop)

// The node's MDC is a fake storage process on loop-back, laid into the MDC's instance file before the
// agent starts.
class AgentNodeMdc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mdc_.ok());
    agent_ = std::make_unique<AgentProcess>(&box_);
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
  std::vector<nrv_test::StorageMessage> MdcRequests(uint32_t cmd) const {
    std::vector<nrv_test::StorageMessage> out;
    for (const auto &m : mdc_.Requests()) {
      if (m.head.cmd_type == cmd) out.push_back(m);
    }
    return out;
  }
  void MdcAnswers(const std::string &body) {
    nrv_test::StorageReply reply;
    reply.body = body;
    mdc_.SetReply(reply);
  }

  nrv_test::FakeStorage mdc_;
  Sandbox box_;
  std::unique_ptr<AgentProcess> agent_;
  std::unique_ptr<Client> client_;
};

// Seconds: each case lays a root and starts the agent.
// Each query sends pool 9 (big-endian in the request, host order to the MDC) and answers the MDC's
// bytes in its own form: 0x25 on the asynchronous channel, 0x23 and 0x22 synchronously; the pool
// deletion (0x35) and the cache change (0x102) answer the MDC's result; the VBS list at the MDC is added
// to (0x33), read (0x32) and deleted from (0x34); the master MDC is asked for (0x5).
TEST_F(AgentNodeMdc, PoolOsdAndCacheRequestsRoundTrip) {
  const std::string pool9("\x00\x09", 2);
  const std::string to_mdc = Bytes(uint16_t{9}) + std::string(8, '\0');

  std::string status;
  for (int i = 0; i < 34; ++i) status += static_cast<char>(0x40 + i);
  MdcAnswers(status);
  Reply pool = client_->Tls(Frame(0x25, 0, pool9));
  ASSERT_TRUE(pool.Answered()) << pool.Describe() << box_.RunLog();
  EXPECT_EQ(0, pool.status());
  EXPECT_EQ(status, pool.body());
  std::vector<nrv_test::StorageMessage> asked = MdcRequests(0x19A00158);
  ASSERT_EQ(1u, asked.size());
  EXPECT_EQ(to_mdc, asked[0].body);

  // Rebalance: pool, 8 reserved bytes, two 24-byte parts; the answer keeps 16 bytes of each.
  std::string parts = Bytes(uint16_t{9}) + std::string(8, 'r') + Bytes(uint32_t{2});
  std::string want = Bytes(uint16_t{9}) + Bytes(uint32_t{2});
  for (uint32_t i = 0; i < 2; ++i) {
    const std::string part = Bytes(uint32_t{10 + i}) + Bytes(uint32_t{20 + i}) + Bytes(int32_t{-1}) + Bytes(int32_t(50 + i));
    parts += part + std::string(8, 'x');
    want += part;
  }
  MdcAnswers(parts);
  Reply rebalance = client_->Tls(Frame(0x23, 0, pool9));
  ASSERT_TRUE(rebalance.Answered()) << rebalance.Describe();
  EXPECT_EQ(0, rebalance.status()) << box_.RunLog();
  EXPECT_EQ(want, rebalance.body());
  asked = MdcRequests(0x19000015);
  ASSERT_EQ(1u, asked.size());
  EXPECT_EQ(to_mdc, asked[0].body);

  // One OSD in the MDC's 110-byte IPv4 record: the version-0 answer is its 160-byte form.
  std::string rec = Field("OSD-1", 64) + Bytes(uint16_t{9}) + std::string(8, '\0') + std::string(36, '\0');
  MdcAnswers(std::string(8, '\0') + Bytes(uint16_t{1}) + rec);
  Reply osds = client_->Tls(Frame(0x22, 0, pool9));
  ASSERT_TRUE(osds.Answered()) << osds.Describe();
  ASSERT_EQ(0, osds.status()) << box_.RunLog();
  ASSERT_EQ(4u + 160u, osds.body().size());
  uint32_t count = 0;
  memcpy(&count, osds.body().data(), 4);
  EXPECT_EQ(1u, count);
  EXPECT_EQ("OSD-1", std::string(osds.body().c_str() + 4));
  ASSERT_EQ(1u, MdcRequests(0x1900000D).size());

  // The MDC's refusal of the pool status becomes the answer's status; its answer goes back as it came.
  nrv_test::StorageReply refused;
  refused.ret_code = 7001;
  refused.body = status;
  mdc_.SetReply(refused);
  Reply no = client_->Tls(Frame(0x25, 0, pool9));
  ASSERT_TRUE(no.Answered()) << no.Describe();
  EXPECT_EQ(7001, no.status());
  EXPECT_EQ(Bytes(int32_t{7001}) + status, no.body());

  // 0x35 deletes pool 7 by force; the MDC's result is the status.
  struct Case {
    const char *what;
    uint32_t cmd;
    std::string body;
    int32_t mdc;
    uint32_t to_mdc;
  };
  std::string cache = std::string(8, '\0') + std::string("\x00\x00\x00\x5A", 4) + Field("CACHE-1", 90);
  const Case cases[] = {
      {"pool deleted", 0x35, std::string("\x00\x07", 2), 0, 0x1900001D},
      {"pool deletion refused", 0x35, std::string("\x00\x07", 2), 50160020, 0x1900001D},
      {"cache change", 0x102, cache, 0, 0x1900003F},
      {"cache change refused", 0x102, cache, 50160003, 0x1900003F},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    nrv_test::StorageReply r;
    r.ret_code = c.mdc;
    r.body = std::string(8, '\0');
    mdc_.SetReply(r);
    const size_t before = MdcRequests(c.to_mdc).size();
    Reply a = client_->Tls(Frame(c.cmd, 0, c.body));
    ASSERT_TRUE(a.Answered()) << a.Describe();
    EXPECT_EQ(c.mdc, a.status()) << box_.RunLog();
    EXPECT_EQ("", a.body());
    EXPECT_EQ(before + 1, MdcRequests(c.to_mdc).size());
  }
  agt_del_body del{7, 1, 0, {}};
  EXPECT_EQ(Bytes(del), MdcRequests(0x1900001D).back().body);
  const std::string change = MdcRequests(0x1900003F).back().body;
  ASSERT_EQ(100u, change.size());
  EXPECT_EQ("CACHE-1", std::string(change.c_str() + 10));
  // A cache change too short for its record count reaches no MDC.
  const size_t sent = mdc_.Requests().size();
  Reply bad = client_->Tls(Frame(0x102, 0, cache.substr(0, 50)));
  ASSERT_TRUE(bad.Answered()) << bad.Describe();
  EXPECT_NE(0, bad.status());
  EXPECT_EQ(sent, mdc_.Requests().size());

  // The MDC's VBS list. 0x33 adds VBS 5 (client type 1; the request's id and port big-endian): the MDC
  // gets 7 zero bytes, the client type, the count and the record in the node's form.
  const std::string vbs5 = std::string("\x00\x00\x00\x05", 4) + Field("10.0.0.5", 64) + Field("10.1.0.5", 64) +
                           std::string("\x27\x11\x01", 3);
  mdc_.SetReply(nrv_test::StorageReply{});
  Reply added = client_->Tls(Frame(0x33, 42, std::string("\x01\x00\x01", 3) + vbs5));
  ASSERT_TRUE(added.Answered()) << added.Describe();
  EXPECT_EQ(0, added.status()) << box_.RunLog();
  ASSERT_EQ(1u, MdcRequests(0x19000017).size());
  const std::string to_mdc_add = MdcRequests(0x19000017).back().body;
  ASSERT_GE(to_mdc_add.size(), 14u);
  EXPECT_EQ(std::string(7, '\0') + std::string("\x01\x01\x00", 3) + Bytes(uint32_t{5}), to_mdc_add.substr(0, 14));
  // 0x32 reads the list back: the MDC answers that record, the agent its own 135-byte form.
  const std::string record = to_mdc_add.substr(10);
  MdcAnswers(std::string(8, '\0') + Bytes(uint16_t{1}) + record);
  Reply listed = client_->Tls(Frame(0x32));
  ASSERT_TRUE(listed.Answered()) << listed.Describe();
  ASSERT_EQ(0, listed.status()) << box_.RunLog();
  ASSERT_EQ(2u + 135u, listed.body().size());
  EXPECT_EQ(Bytes(uint16_t{1}) + Bytes(uint32_t{5}), listed.body().substr(0, 6));
  EXPECT_EQ("10.0.0.5", std::string(listed.body().c_str() + 6));
  EXPECT_EQ("10.1.0.5", std::string(listed.body().c_str() + 70));
  EXPECT_EQ(Bytes(uint16_t{10001}), listed.body().substr(134, 2));
  // 0x34 deletes it; the MDC's refusal is the answer.
  nrv_test::StorageReply no_delete;
  no_delete.ret_code = 33605891;
  mdc_.SetReply(no_delete);
  Reply deleted = client_->Tls(Frame(0x34, 0, std::string("\x00\x00\x01\x00\x00\x00\x05", 7)));
  ASSERT_TRUE(deleted.Answered()) << deleted.Describe();
  EXPECT_EQ(33605891, deleted.status());
  ASSERT_EQ(1u, MdcRequests(0x1900001B).size());
  EXPECT_EQ(std::string(7, '\0') + std::string("\x00\x01\x00", 3) + Bytes(uint32_t{5}),
            MdcRequests(0x1900001B).back().body);

  // 0x5 asks the node's MDC which MDC is the master: the address the MDC names (network order in its
  // 46-byte IPv4 answer, after the head) comes back in the request's address width; an answer too short for the form
  // is no master.
  const std::string master = Bytes(uint32_t{3}) + std::string("\x0a\x09\x08\x07", 4) + std::string(4, '\0') +
                             Bytes(uint16_t{10100}) + std::string(32, '\0');
  const struct {
    const char *name;
    uint8_t version;
    std::string answer;
    int status;
    std::string body;
  } masters[] = {
      {"16-byte address class", 0, master, 0, Field("10.9.8.7", 16)},
      {"64-byte address class", 51, master, 0, Field("10.9.8.7", 64)},
      {"answer cut short", 51, master.substr(0, 20), 501011, ""},
  };
  for (const auto &m : masters) {
    SCOPED_TRACE(m.name);
    const size_t before = MdcRequests(0x19000003).size();
    nrv_test::StorageReply raw;  // the master answer carries no return code
    raw.raw = true;
    raw.body = m.answer;
    mdc_.SetReply(raw);
    Reply r = client_->Tls(Frame(0x5, m.version));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(m.status, r.status()) << box_.RunLog();
    EXPECT_EQ(m.body, r.body());
    EXPECT_EQ(before + 1, MdcRequests(0x19000003).size());
  }
}

// Seconds: laying a root and starting the agent.
// The maintenance commands check their bodies before anything runs, then reach their stand-ins: the
// clean-up script (0x30), the MDC / ZooKeeper operation script (0x3A) and the RoCE ping mesh (0x525).
TEST(AgentNodeMaintenance, CommandsCheckBodiesAndReachTheirStandIns) {
  BecomeSubreaper();
  Sandbox box;
  AgentProcess agent(&box);
  ASSERT_EQ("", LayAndStart(box, agent));
  Client client(box);
  auto calls = [&] { return ReadFile(box.Path("/calls")); };
  const char *const clear = "norvane_agent_handle.sh [clear_sys_env]";
  const char *const zk = "norvane_agent_handle.sh [mdc_operate] [zkClear]";
  struct Case {
    const char *what;
    uint32_t cmd;
    std::string body;
    bool tool;  // the tool table, on the plain port
    int status;
    const char *call;  // the script's call, present afterwards exactly when the request runs
    const char *whole;
  } cases[] = {
      {"0x30 with a pipe", 0x30, Field("10.0.0.9|ls", 16), false, 50331651, clear, nullptr},
      {"0x30", 0x30, Field("127.0.0.1", 16), false, 0, clear, clear},
      {"0x3A of 79 bytes", 0x3A, Field("zkClear", 16) + Field("", 63), false, 50331651, zk, nullptr},
      {"0x3A with shell text", 0x3A, Field("zkClear", 16) + Field("m2;reboot", 64), false, 50331651, zk, nullptr},
      {"0x3A", 0x3A, Field("zkClear", 16) + Field("m2 disk", 64), false, 0, zk,
       "norvane_agent_handle.sh [mdc_operate] [zkClear] [m2 disk]"},
      {"0x525 of 67 bytes", 0x525, Field("10.1.0.7", 64) + std::string(3, '\0'), true, 50331651, nullptr, nullptr},
      {"0x525 address without an end", 0x525, std::string(64, '1') + Bytes(int32_t{500}), true, 50331651, nullptr,
       nullptr},
      {"0x525", 0x525, Field("10.1.0.7", 64) + Bytes(int32_t{500}), true, 0, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = calls().size();
    Reply r = c.tool ? client.Plain(Frame(c.cmd, 0, c.body)) : client.Tls(Frame(c.cmd, 0, c.body));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(c.status, r.status()) << box.RunLog();
    EXPECT_EQ("", r.body());
    if (c.call == nullptr) continue;
    const std::string now = calls();
    if (c.whole == nullptr) {
      EXPECT_EQ(std::string::npos, now.find(c.call, before)) << now;
    } else {
      EXPECT_NE(std::string::npos, now.find(c.whole, before)) << now;
    }
  }
  // The latency reached the ping mesh.
  EXPECT_TRUE(WaitFor([&] { return box.RunLogHas("[roce_ping] norvane_agent_roce_ping_lat_inject success"); }))
      << box.RunLog();
  EXPECT_FALSE(box.RunLogHas("devmon_roce_ping_lat_inject fail"));
}

// Seconds: laying a root and starting the agent.
// The node's management address moves from 127.0.0.2 to 127.0.0.3 (both non-loop-back for the
// listeners, so the TLS listener binds the node's address beside loop-back): 0x28 rewrites
// /etc/node_manager_ip and tells the node scripts; once rebound, the TLS port answers at the new
// address and no longer at the old one, while the plain port (tool commands) stays on loop-back. An
// address outside 127.0.0.0/8 is stored but never listened on in a sandbox; nor is a management service
// moved outside it reached: no channel is made to it.
TEST(AgentNodeAddress, ManagerIpChangeRebindsTheListeners) {
  BecomeSubreaper();
  Sandbox box;
  AgentProcess agent(&box);
  ASSERT_EQ("", LayAndStart(box, agent, [&] {
              // The node's management address, which the agent reads at start and writes to
              // /etc/node_manager_ip.
              const std::string ini = box.Path("/opt/network/network_config.ini");
              std::string text = ReadFile(ini);
              const size_t at = text.find("om_ip=127.0.0.1");
              ASSERT_NE(std::string::npos, at) << text;
              WriteFile(ini, text.replace(at, 15, "om_ip=127.0.0.2"));
              // A heartbeat every second: the reports try the service's address soon after a move.
              const std::string conf = box.Path("/opt/kelvane/agent/conf/norvane_agent_conf");
              std::string settings = ReadFile(conf);
              const size_t period = settings.find("heartbeat_report_period=120\n");
              ASSERT_NE(std::string::npos, period) << settings;
              WriteFile(conf, settings.replace(period, 28, "heartbeat_report_period=1\n"));
            }));
  ASSERT_FALSE(::testing::Test::HasFailure());
  Client client(box);
  auto answers_at = [&](const char *host) {
    RunResult r = MgmtOverTls(box, "0xF4C", {"--host", host});
    return r.Exited(0) && r.out.rfind("status=", 0) == 0;
  };
  ASSERT_TRUE(answers_at("127.0.0.2"));
  ASSERT_FALSE(answers_at("127.0.0.3"));

  const std::string manager_file = ReadFile(box.Path("/opt/kelvane/agent/conf/norvane_manager_ip"));
  ASSERT_NE(std::string::npos, manager_file.find("norvane_manager_ip=127.0.0.1")) << manager_file;
  struct Case {
    const char *what;
    std::string body;
    int status;
  } refused[] = {
      {"a node address with ';'", Field("127.0.0.1", 16) + Field("127.0.0.1", 16) + Field("127.0.0.1", 16) +
                                      Field("--", 16) + Field("127.0.0.3;id", 16), 50331651},
      {"three addresses", Field("127.0.0.1", 16) + Field("127.0.0.1", 16) + Field("127.0.0.1", 16), 501020},
      // `C --type 0x28 --body-text 127.0.0.1 --pad 64`: the service moved to no address.
      {"an empty new service address", Field("127.0.0.1", 64), 50331651},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.what);
    Reply r = client.Tls(Frame(0x28, 0, c.body));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(c.status, r.status());
  }
  EXPECT_NE(std::string::npos, ReadFile(box.Path("/etc/node_manager_ip")).find("node_manager_ip=127.0.0.2"));
  EXPECT_EQ(manager_file, ReadFile(box.Path("/opt/kelvane/agent/conf/norvane_manager_ip")));
  EXPECT_EQ(std::string::npos, ReadFile(box.Path("/calls")).find("change_manage_ip"));

  // The service's address unchanged, the node's new: the node-level steps only.
  Reply r = client.Tls(Frame(0x28, 0, Field("127.0.0.1", 16) + Field("127.0.0.1", 16) + Field("127.0.0.1", 16) +
                                          Field("--", 16) + Field("127.0.0.3", 16)));
  ASSERT_TRUE(r.Answered()) << r.Describe();
  EXPECT_EQ(0, r.status()) << box.RunLog();
  EXPECT_EQ("", r.body());
  EXPECT_EQ("node_manager_ip=127.0.0.3\n", ReadFile(box.Path("/etc/node_manager_ip")));
  const std::string calls = ReadFile(box.Path("/calls"));
  EXPECT_NE(std::string::npos,
            calls.find("norvane_agent_handle.sh [update_zk_conf] [update_zk_cluster_info] [127.0.0.3]"))
      << calls;
  EXPECT_NE(std::string::npos,
            calls.find("network_command.sh [net_op] [change_manage_ip] [127.0.0.1] [127.0.0.1] [--] [127.0.0.3]"))
      << calls;
  EXPECT_TRUE(WaitFor([&] { return answers_at("127.0.0.3"); })) << box.RunLog();
  EXPECT_FALSE(answers_at("127.0.0.2"));
  EXPECT_TRUE(client.Plain(Frame(0x531)).Answered());

  // An address outside the loop-back ones: stored as on a node, but a sandbox listens there not at all,
  // says why in one line, and goes on answering on 127.0.0.1 alone.
  const std::string kTurnedAway = "the node's management address 198.51.100.77 is not a loop-back address";
  r = client.Tls(Frame(0x28, 0, Field("127.0.0.1", 16) + Field("127.0.0.1", 16) + Field("127.0.0.1", 16) +
                                    Field("--", 16) + Field("198.51.100.77", 16)));
  ASSERT_TRUE(r.Answered()) << r.Describe();
  EXPECT_EQ(0, r.status()) << box.RunLog();
  EXPECT_EQ("node_manager_ip=198.51.100.77\n", ReadFile(box.Path("/etc/node_manager_ip")));
  EXPECT_TRUE(WaitFor([&] { return box.RunLog().find(kTurnedAway) != std::string::npos; })) << box.RunLog();
  EXPECT_TRUE(WaitFor([&] { return !answers_at("127.0.0.3"); })) << box.RunLog();
  EXPECT_TRUE(answers_at("127.0.0.1"));
  const std::string log = box.RunLog();
  EXPECT_EQ(std::string::npos, log.find("bind failed", log.find(kTurnedAway))) << log;

  // The service moves off the machine (the form with the node's address unchanged): recorded as on a
  // node, but the reports' channel to its address is refused before it is made, in one line for the
  // address and port.
  const std::string kRefused =
      "192.0.2.2:10533 is not a loop-back address and NORVANE_ROOT is set (a sandbox, which reaches loop-back "
      "addresses only): no channel made";
  r = client.Tls(Frame(0x28, 0, Field("127.0.0.1", 16) + Field("192.0.2.2", 16) + Field("127.0.0.1", 16) +
                                    Field("--", 16)));
  ASSERT_TRUE(r.Answered()) << r.Describe();
  EXPECT_EQ(0, r.status()) << box.RunLog();
  EXPECT_EQ("norvane_manager_ip=192.0.2.2\n", ReadFile(box.Path("/opt/kelvane/agent/conf/norvane_manager_ip")));
  EXPECT_TRUE(WaitFor([&] { return box.RunLogHas(kRefused); })) << box.RunLog();
  EXPECT_EQ(1u, Count(box.RunLog(), kRefused)) << box.RunLog();
  EXPECT_TRUE(answers_at("127.0.0.1"));
  ExpectNoSanitizerReport(box);
}

}  // namespace
}  // namespace agent_prog
