// The key plugin over real loop-back connections in a network namespace of the test's own: clients play
// the storage processes (net points 23 and 24) and the agent (net point 0); the test drives the
// one-second pass itself, and the dispatch thread's pass runs on a pump thread.
#include "devmon/devmon_tesk.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "devmon/devmon.h"
#include "devmon/devmon_test_net.h"
#include "file_config/oru_user_map_fixture.h"
#include "loop_client/loop_client.h"
#include "peerowner/peer_owner_fixture.h"

namespace {

using loop_client::Bytes;
using loop_client::Client;
using loop_client::Head;
using loop_client::Message;

constexpr uint16_t kTeskPort = 5556;
constexpr int kAgentNid = 0;

std::string TeskU32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

class DevmonTesk : public testing::Test {
 protected:
  static bool Start() {
    static int started = -1;
    if (started == -1) {
      started = 0;
      if (!devmon_test::OwnNetworkNamespace()) return false;
      g_agent_sys_val.cluster_ip_family = 0;
      g_devmon_loop_port = kTeskPort;
      if (nrv_init_sub_health_ctrl(&g_sub_health_ctrl) != 0 || InitServerSocket() != 0) return false;
      started = 1;
    }
    return started == 1;
  }
  void SetUp() override {
    // The server binds its fixed port in a network namespace of the case's own: root only.
    if (!Start()) GTEST_SKIP() << "needs root for a network namespace";
    g_devmon_peer_users.clear();
    devmon_switches_reset();
    devmon_tesk_reset_for_test();
    pump_.Start();
  }
  void TearDown() override { pump_.Stop(); }

  // A negotiated connection with the given net point and node id, of the test's user or of user uid.
  std::unique_ptr<Client> Peer(uint8_t net_point, uint32_t nid, int uid = -1) {
    auto c = std::make_unique<Client>();
    if (uid < 0) {
      EXPECT_TRUE(c->Connect(false, kTeskPort, 5000));
    } else {
      EXPECT_TRUE(c->Adopt(peer_test::ConnectAs(static_cast<uint32_t>(uid), kTeskPort)));
    }
    EXPECT_TRUE(c->Negotiate(nid, net_point, nullptr, 0));
    peers_nid_[c.get()] = {net_point, nid};
    return c;
  }
  bool Send(Client *c, uint32_t cmd, const std::string &body) {
    auto [np, nid] = peers_nid_[c];
    std::vector<std::string> segs;
    if (!body.empty()) segs.push_back(body);
    return c->Send(Bytes(Head(cmd, nid, 0, np), segs));
  }
  // An OSD record round trip: everything the connection sent before it was handled.
  static bool Sync(Client *c) {
    std::string body = TeskU32(1) + TeskU32(6000) + TeskU32(0x0302010a) + TeskU32(0) + std::string(64, 's');
    body.resize(136, '\0');
    body += std::string(64, 's');
    if (!c->Send(Bytes(Head(DEVMON_CMD_OSD_INFO, 0, 9), {body}))) return false;
    Message m;
    return c->Read(&m) && +m.head.cmd_type == DEVMON_CMD_OSD_INFO_RSP;
  }
  // The blob a query answers with ("" for an empty answer); "?" when no 57 came.
  std::string Query(Client *c) {
    if (!Send(c, NRV_CMD_DEVMON_QUERY_TESK, "")) return "?";
    Message m;
    if (!c->Read(&m) || +m.head.cmd_type != NRV_CMD_DEVMON_QUERY_TESK_ACK) return "?";
    return m.segs.empty() ? "" : m.segs[0];
  }
  // The agent's start-up blob, handled before this returns.
  void Config(Client *agent, const std::string &blob) {
    ASSERT_TRUE(Send(agent, NRV_CMD_DEVMON_CONFIG_TESK, blob));
    ASSERT_TRUE(Sync(agent));
  }
  void Change(Client *agent, const std::string &blob) {
    ASSERT_TRUE(Send(agent, NRV_CMD_VBP_NOTIFY_VBM_TESK, blob));
    ASSERT_TRUE(Sync(agent));
  }
  // One pass; the notices it queues are sent by the pump.
  static void Tick() { (void)tesk_timer_handler(0); }
  static bool Expect(Client *c, uint32_t cmd, std::string *body) {
    Message m;
    if (!c->Read(&m) || +m.head.cmd_type != cmd) return false;
    if (body != nullptr) *body = m.segs.empty() ? "" : m.segs[0];
    return true;
  }

  devmon_test::Pump pump_;
  std::map<Client *, std::pair<uint8_t, uint32_t>> peers_nid_;
};

TEST_F(DevmonTesk, QueriesAndTheStartUpBlob) {
  auto agent = Peer(0, kAgentNid);
  auto vbs = Peer(23, 7);
  auto osd = Peer(24, 8);
  auto other = Peer(19, 9);  // no key watcher for this net point
  EXPECT_EQ(Query(vbs.get()), "");  // before the start-up blob: an empty answer
  Config(agent.get(), "blob-A");
  EXPECT_EQ(Query(vbs.get()), "blob-A");
  EXPECT_EQ(Query(osd.get()), "blob-A");
  EXPECT_EQ(Query(other.get()), "?");  // not answered
  Config(agent.get(), "blob-B");  // the first start-up blob wins
  EXPECT_EQ(Query(vbs.get()), "blob-A");

  // The largest blob the agent sends goes out whole, byte for byte.
  devmon_tesk_reset_for_test();
  auto vbs2 = Peer(23, 10);
  std::string big(2 + 8 * 32 + 262 * 8192, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
  Config(agent.get(), big);
  EXPECT_TRUE(Query(vbs2.get()) == big);
}

TEST_F(DevmonTesk, ChangeCycles) {
  auto agent = Peer(0, kAgentNid);
  auto vbs = Peer(23, 7);
  auto osd = Peer(24, 8);
  std::string body;

  // A change before the start-up blob is dropped and never acknowledged.
  Change(agent.get(), "early");
  for (int i = 0; i < 12; ++i) Tick();
  EXPECT_TRUE(agent->Quiet(200));
  Config(agent.get(), "blob-A");
  Change(agent.get(), "x");  // under 2 bytes: dropped
  Tick();
  EXPECT_TRUE(agent->Quiet(200));
  EXPECT_EQ(Query(vbs.get()), "blob-A");

  // A change: the non-OSD process gets 64 at the next tick, acknowledges, and the agent gets 67.
  Change(agent.get(), "blob-B");
  Tick();
  ASSERT_TRUE(Expect(vbs.get(), NRV_CMD_DEVMON_NOTIFY_TESK, &body));
  EXPECT_EQ(body, "blob-B");
  EXPECT_TRUE(osd->Quiet(200));  // OSDs query
  Tick();
  EXPECT_TRUE(agent->Quiet(200));  // still waiting for the acknowledgement
  ASSERT_TRUE(Send(vbs.get(), NRV_CMD_DEVMON_NOTIFY_TESK_ACK, ""));
  ASSERT_TRUE(Sync(vbs.get()));
  Tick();
  ASSERT_TRUE(Expect(agent.get(), NRV_CMD_DEVMON_TESK_CHANGE_ACK, &body));
  EXPECT_EQ(body, std::string(68, '\0'));
  Tick();
  EXPECT_TRUE(agent->Quiet(200));  // once per change

  // A process that queries while the cycle waits for it counts as served.
  Change(agent.get(), "blob-C");
  EXPECT_EQ(Query(vbs.get()), "blob-C");
  Tick();
  ASSERT_TRUE(Expect(agent.get(), NRV_CMD_DEVMON_TESK_CHANGE_ACK, nullptr));
  EXPECT_TRUE(vbs->Quiet(200));

  // A silent process keeps the cycle open for 11 ticks; it then ends without 67.
  Change(agent.get(), "blob-D");
  for (int i = 0; i < TESK_WAIT_ACK_TICKS; ++i) Tick();
  ASSERT_TRUE(Expect(vbs.get(), NRV_CMD_DEVMON_NOTIFY_TESK, &body));
  EXPECT_EQ(body, "blob-D");
  ASSERT_TRUE(Send(vbs.get(), NRV_CMD_DEVMON_NOTIFY_TESK_ACK, ""));  // too late
  ASSERT_TRUE(Sync(vbs.get()));
  Tick();
  EXPECT_TRUE(agent->Quiet(200));

  // Two quick changes: the notice already sent carries the older blob, the next one the newer.
  Change(agent.get(), "blob-E");
  Tick();
  Change(agent.get(), "blob-F");
  Tick();
  ASSERT_TRUE(Expect(vbs.get(), NRV_CMD_DEVMON_NOTIFY_TESK, &body));
  EXPECT_EQ(body, "blob-E");
  ASSERT_TRUE(Expect(vbs.get(), NRV_CMD_DEVMON_NOTIFY_TESK, &body));
  EXPECT_EQ(body, "blob-F");
}

// The key is set by root or the agent's user alone: a map user's start-up blob or change is dropped and
// leaves root's read as it was; its own read is answered (storage processes read the key).
TEST_F(DevmonTesk, OnlyRootOrTheAgentsUserSetsTheKey) {
  passwd *pw = getpwnam("nobody");
  // Skipped without root: a peer of user nobody: only root can make a socket of it, and the node must have it.
  if (pw == nullptr || geteuid() != 0) GTEST_SKIP() << "needs root and the user nobody";
  oru_test::LoadUserMap("/opt/b.sh=nobody\n");
  auto agent = Peer(0, kAgentNid);
  auto vbs = Peer(23, 7);
  auto mapped = Peer(0, kAgentNid, static_cast<int>(pw->pw_uid));
  auto mapped_vbs = Peer(23, 8, static_cast<int>(pw->pw_uid));
  Config(mapped.get(), "forged-start");  // before the agent's own: it would win
  EXPECT_EQ(Query(vbs.get()), "");
  Config(agent.get(), "blob-A");
  Change(mapped.get(), "forged-change");
  Tick();
  EXPECT_TRUE(vbs->Quiet(200));  // no change notice either
  EXPECT_EQ(Query(vbs.get()), "blob-A");
  EXPECT_EQ(Query(mapped_vbs.get()), "blob-A");
  Change(agent.get(), "blob-B");
  EXPECT_EQ(Query(mapped_vbs.get()), "blob-B");
  oru_test::LoadUserMap("");
}

TEST_F(DevmonTesk, OnlyOsdWatchersAndReconnects) {
  auto agent = Peer(0, kAgentNid);
  auto osd = Peer(24, 8);
  Config(agent.get(), "blob-A");
  Change(agent.get(), "blob-B");
  Tick();
  ASSERT_TRUE(Expect(agent.get(), NRV_CMD_DEVMON_TESK_CHANGE_ACK, nullptr));  // nobody to wait for
  EXPECT_TRUE(osd->Quiet(200));

  // A process reconnecting with the same identity: only the new connection gets notices.
  auto first = Peer(23, 7);
  auto second = Peer(23, 7);
  Change(agent.get(), "blob-C");
  Tick();
  std::string body;
  ASSERT_TRUE(Expect(second.get(), NRV_CMD_DEVMON_NOTIFY_TESK, &body));
  EXPECT_EQ(body, "blob-C");
  EXPECT_TRUE(first->Quiet(200));
  ASSERT_TRUE(Send(second.get(), NRV_CMD_DEVMON_NOTIFY_TESK_ACK, ""));
  ASSERT_TRUE(Sync(second.get()));
  Tick();
  ASSERT_TRUE(Expect(agent.get(), NRV_CMD_DEVMON_TESK_CHANGE_ACK, nullptr));
  // The old connection goes away with its watcher; nothing is left pointing at it.
  first->Close();
  Change(agent.get(), "blob-D");
  Tick();
  ASSERT_TRUE(Expect(second.get(), NRV_CMD_DEVMON_NOTIFY_TESK, nullptr));
}

}  // namespace
