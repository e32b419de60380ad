#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client_pool/agent_sync_service.h"
#include "net/net_test_support.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"

namespace {

using nrv_test::FakeStorage;
using nrv_test::StorageReply;

std::string Head(uint64_t id) {
  nrv_message_head_t h{};
  h.magic = NRV_MSG_MAGIC;
  h.request_id = id;
  h.cmd_type = 0x19000010;
  return std::string(reinterpret_cast<const char *>(&h), sizeof(h));
}

StorageReply Raw(const std::string &body) {
  StorageReply r;
  r.raw = true;
  r.body = body;
  return r;
}

TEST(SyncService, StrayAnswersAreDroppedAndTheMatchingOneReturned) {
  net_test::NetRoot root;
  ASSERT_TRUE(root.ok());
  FakeStorage mdc;
  ASSERT_TRUE(mdc.ok());
  StorageReply r;
  r.stray_before = 3;
  r.ret_code = 9;
  mdc.SetReply(r);
  std::string req = Head(41);
  char *answer = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(handle_mdc_service("127.0.0.1", mdc.port(), 1, req.data(), 98, &answer, &len, 41), 0);
  ASSERT_NE(answer, nullptr);
  nrv_message_head_t h;
  memcpy(&h, answer, sizeof(h));
  EXPECT_EQ(+h.request_id, 41u);
  EXPECT_EQ(len, 102u);
  free(answer);
  // The MDC negotiation is made as the fixed agent node.
  EXPECT_EQ(+mdc.Messages()[0].head.src_nid, 0x90009u);

  mdc.SetReply([] {
    StorageReply u;
    u.mode = StorageReply::Mode::kUnsupported;
    return u;
  }());
  EXPECT_EQ(handle_mdc_service("127.0.0.1", mdc.port(), 1, req.data(), 98, &answer, &len, 41), 1);
  ASSERT_NE(answer, nullptr);  // handed to the caller all the same
  free(answer);
}

TEST(SyncService, FailuresGiveTheirStatus) {
  net_test::NetRoot root;
  ASSERT_TRUE(root.ok());
  FakeStorage vbs;
  ASSERT_TRUE(vbs.ok());
  std::string req = Head(5);
  char *answer = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(handle_vbs_service("127.0.0.1", vbs.port(), 1, req.data(), 97, &answer, &len, 5, 0x90011),
            DA_ERR_NET_PARAM);
  EXPECT_EQ(handle_vbs_service(nullptr, vbs.port(), 1, req.data(), 98, &answer, &len, 5, 0x90011), DA_ERR_NET_PARAM);
  vbs.SetReply([] {
    StorageReply c;
    c.mode = StorageReply::Mode::kCloseMidBody;
    c.body = "0123456789";
    return c;
  }());
  EXPECT_EQ(handle_vbs_service("127.0.0.1", vbs.port(), 1, req.data(), 98, &answer, &len, 5, 0x90011),
            DA_ERR_NET_RECV);
  vbs.SetHandshake({nrv_test::StorageHandshake::Mode::kWrongMagic});
  EXPECT_EQ(handle_vbs_service("127.0.0.1", vbs.port(), 1, req.data(), 98, &answer, &len, 5, 0x90011),
            NRV_VBS_CONNECT_FAILED);
  EXPECT_EQ(handle_mdc_service("127.0.0.1", vbs.port(), 1, req.data(), 98, &answer, &len, 5), NRV_MDC_CONNECT_FAILED);
  vbs.SetHandshake({nrv_test::StorageHandshake::Mode::kAck});
  vbs.SetReply(StorageReply());
  ASSERT_EQ(handle_named_vbs_service("127.0.0.1", vbs.port(), 3, req.data(), 98, &answer, &len, 5), 0);
  free(answer);
  auto msgs = vbs.Messages();
  ASSERT_GE(msgs.size(), 2u);
  const auto &hs = msgs[msgs.size() - 2];  // the named-VBS handshake before the request
  EXPECT_TRUE(hs.handshake);
  EXPECT_EQ(+hs.head.src_nid, 0x90009u);
  EXPECT_EQ(+hs.head.dst_mid, 22);
}

// The master query takes 144 bytes and refuses 143 (240 and 239 with IPv6 or several cluster IPs).
TEST(SyncService, MasterQueryAnswerSizes) {
  query_mdc_master_res_t v4{};
  v4.ips[0] = htonl(0x0A010203);
  std::string v4body(reinterpret_cast<const char *>(&v4), sizeof(v4));
  query_mdc_master_res_ipv6_t v6{};
  snprintf(v6.ips[0].ip_addr, sizeof(v6.ips[0].ip_addr), "fd00::7");
  std::string v6body(reinterpret_cast<const char *>(&v6), sizeof(v6));
  const struct {
    const char *name;
    int family;
    int cluster_ips;
    std::string body;
    int want;
    const char *addr;
  } cases[] = {
      {"ipv4 144", IP_FAMILY_IPV4, 1, v4body, 0, "10.1.2.3"},
      {"ipv4 143", IP_FAMILY_IPV4, 1, v4body.substr(0, 45), -1, ""},
      {"ipv6 240", IP_FAMILY_IPV6, 1, v6body, 0, "fd00::7"},
      {"ipv6 239", IP_FAMILY_IPV6, 1, v6body.substr(0, 141), -1, ""},
      {"multi-ip 240", IP_FAMILY_IPV4, 2, v6body, 0, "fd00::7"},
      {"multi-ip 239", IP_FAMILY_IPV4, 2, v6body.substr(0, 141), -1, ""},
  };
  bool no_ipv6 = false;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    net_test::NetRoot root(c.family);
    ASSERT_TRUE(root.ok());
    g_agent_sys_val.cluster_ip_num = c.cluster_ips;
    root.MdcConf(1, 1, 0);
    FakeStorage mdc(c.family == IP_FAMILY_IPV6 ? AF_INET6 : AF_INET);
    if (!mdc.ok()) {
      // A container may have no IPv6 loop-back: its rows are left out (the test then reports skipped
      // after the IPv4 rows ran). IPv4 loop-back is always there.
      ASSERT_EQ(c.family, IP_FAMILY_IPV6) << "IPv4 loop-back listener failed";
      no_ipv6 = true;
      continue;
    }
    mdc.SetReply(Raw(c.body));
    char addr[64] = {0};
    const char *loop = c.family == IP_FAMILY_IPV6 ? "::1" : "127.0.0.1";
    EXPECT_EQ(query_mdc_master(loop, mdc.port(), 1, addr), c.want);
    if (c.want == 0) {
      EXPECT_STREQ(addr, c.addr);
    }
    EXPECT_EQ(+mdc.Requests()[0].head.cmd_type, NRV_CMD_AGENT_QUERY_MDC_MASTER);
  }
  // Reported as skipped, not passed, where the machine has no ::1 (IPv6 disabled in the kernel): the
  // IPv4 rows above have run, the IPv6 rows could not.
  if (no_ipv6) GTEST_SKIP() << "no IPv6 loop-back on this machine: IPv6 rows not run";
}

TEST(SyncService, RoleQueryReturnsTheMdcCode) {
  net_test::NetRoot root;
  ASSERT_TRUE(root.ok());
  root.MdcConf(1, 1, 0);
  FakeStorage mdc;
  ASSERT_TRUE(mdc.ok());
  query_mdc_role_rsp_t role{};
  mdc.SetReply({StorageReply::Mode::kAnswer, 33605900, "", 0, 0, 0, false});
  EXPECT_EQ(query_mdc_role("127.0.0.1", mdc.port(), 1, &role), 33605900);
  query_mdc_role_rsp_t want{0, 2, 3, 1, {}};
  mdc.SetReply(Raw(std::string(reinterpret_cast<const char *>(&want), sizeof(want))));
  ASSERT_EQ(query_mdc_role("127.0.0.1", mdc.port(), 1, &role), 0);
  EXPECT_EQ(+role.master_id, 2u);
  EXPECT_EQ(+role.my_role, 1);
  mdc.SetReply(Raw(std::string(reinterpret_cast<const char *>(&want), 20)));
  EXPECT_EQ(query_mdc_role("127.0.0.1", mdc.port(), 1, &role), -1);
}

// The filler stores a record for a usable answer, never past the last slot, and counts every query.
TEST(AlarmFiller, RecordsOnlyUsableAnswers) {
  auto body = [](uint32_t status, uint32_t n, uint32_t entries) {
    std::string b(16 + 716 * entries, '\0');
    memcpy(b.data(), &status, 4);
    memcpy(b.data() + 12, &n, 4);
    if (entries > 0) b[16 + 8] = 0x11;  // first entry's alarm type
    return b;
  };
  const struct {
    const char *name;
    int32_t status;
    std::string body;
    bool stored;
    uint32_t alarms;
  } cases[] = {
      {"two entries", DA_ERR_REC_TIMEOUT, body(DA_ERR_REC_TIMEOUT, 2, 2), true, 2},
      {"count does not match the length", DA_ERR_REC_TIMEOUT, body(DA_ERR_REC_TIMEOUT, 3, 2), false, 0},
      {"time-out answer without body", DA_ERR_REC_TIMEOUT, "", false, 0},
      {"status 0: a record without entries", 0, body(0, 5, 0), true, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto *all = static_cast<all_process_alarm_t *>(calloc(1, sizeof(all_process_alarm_t)));
    fill_alarm_args_t args{all, "osd", "7"};
    norvane_agent_rsp_hdr rsp{c.status, static_cast<uint32_t>(c.body.size()),
                              reinterpret_cast<uint8_t *>(const_cast<char *>(c.body.data()))};
    fill_process_alarms(nullptr, &rsp, &args);
    EXPECT_EQ(all->recv_process_num, 1);
    EXPECT_EQ(all->process_alarms[0] != nullptr, c.stored);
    if (c.stored) {
      EXPECT_EQ(all->process_alarms[0]->alarm_num, c.alarms);
      EXPECT_EQ(all->process_alarms[0]->status, c.status);
      EXPECT_STREQ(all->process_alarms[0]->process_name, "osd");
      if (c.alarms > 0) {
        EXPECT_EQ(all->process_alarms[0]->alarms[0].i_alarm_type, 0x11);
      }
    }
    free(all->process_alarms[0]);
    free(all);
  }
  // No slot left: the record is freed, nothing is written past the table.
  auto *all = static_cast<all_process_alarm_t *>(calloc(1, sizeof(all_process_alarm_t)));
  all->alarm_index = ALARM_COLLECT_SLOTS;
  fill_alarm_args_t args{all, "osd", "8"};
  std::string b = body(0, 0, 0);
  norvane_agent_rsp_hdr rsp{0, static_cast<uint32_t>(b.size()), reinterpret_cast<uint8_t *>(b.data())};
  fill_process_alarms(nullptr, &rsp, &args);
  EXPECT_EQ(all->recv_process_num, 1);
  free(all);
}

}  // namespace
