#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "client_pool/channel_test_support.h"
#include "common_cmd/agent_common_cmd.h"
#include "config/common_cmd_map.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "config/oru_time_out.h"
#include "net/agent_net_conn.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

using namespace chan_test;
using nrv_test::FakeStorage;

std::string Be16(uint16_t v) {
  v = htons(v);
  return std::string(reinterpret_cast<const char *>(&v), 2);
}
std::string Be32(uint32_t v) {
  v = htonl(v);
  return std::string(reinterpret_cast<const char *>(&v), 4);
}
std::string He16(uint16_t v) { return std::string(reinterpret_cast<const char *>(&v), 2); }
std::string He32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
std::string Ip16(const char *ip) {
  std::string f(16, '\0');
  memcpy(f.data(), ip, strlen(ip));
  return f;
}

norvane_agent_req_hdr *MgmtRequest(int32_t type, const std::string &body) {
  auto *req = static_cast<norvane_agent_req_hdr *>(calloc(1, sizeof(norvane_agent_req_hdr)));
  req->type = type;
  req->length = static_cast<uint32_t>(body.size());
  req->value = static_cast<uint8_t *>(malloc(body.size() + 1));
  memcpy(req->value, body.data(), body.size());
  return req;
}

// The ports of the fakes reach the laid instance files through the lay's environment.
const char *Ports(const FakeStorage &vbs, const FakeStorage &vfs, const FakeStorage &kvs, const FakeStorage &mdc) {
  setenv("VBS_PORT", std::to_string(vbs.port()).c_str(), 1);
  setenv("VFS_PORT", std::to_string(vfs.port()).c_str(), 1);
  setenv("KVS_PORT", std::to_string(kvs.port()).c_str(), 1);
  setenv("MDC_PORT", std::to_string(mdc.port()).c_str(), 1);
  return "60-storage-clients.sh";
}

// A sandbox with the laid command map and instance files, the client tables loaded from them, fakes
// for a VBS (two instances), a VFS, a KVS and the MDC, and the channel running.
class CommonCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.laid());
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
    snprintf(g_agent_sys_val.g_cluster_sn, sizeof(g_agent_sys_val.g_cluster_sn), "2102351SANDBOX0000001");
    g_agent_sys_val.cluster_ip_num = 1;
    g_agent_sys_val.storage_ip_num = 1;
    oru_test::WriteFile(box_.Path("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg"), "agent_recv_time_out=1\n");
    ASSERT_EQ(init_time_out_conf(), 0);
    StartChannelOnce();
    TEST_net_reset_agent_node_ids();
    ASSERT_EQ(InitCommonCmd(), 0);
    free_vbs_op_info();
    ASSERT_EQ(InitUvoVbs(), 0);
    ASSERT_EQ(InitUvoVfs(), 0);
    ASSERT_EQ(InitAgentOpProcess(), 0);
    ASSERT_NE(g_vbs_op_info.head, nullptr);
    vbs_op_info_s_m *rec = g_vbs_op_info.head;
    rec->vbs_sock_info[0].vbs_status = 0;
    rec->vbs_sock_info[1] = {{2, static_cast<uint16_t>(vbs2_.port())}, -1, 0};
    rec->vbs_num = 2;
  }
  void TearDown() override {
    EXPECT_TRUE(Eventually([] { return async_ev_pending_count() == 0; }));
    EXPECT_TRUE(Eventually(NodeIdsAllFree));
    free_vbs_op_info();
    init_g_vfs_info();
    init_g_process_info(NODE_PROCESS_KVS);
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
  }

  FakeStorage vbs_, vbs2_, vfs_, kvs_, mdc_;
  oru_test::SandboxRoot box_{{"10-tree.sh", "20-scripts.sh", "32-log-conf.sh", Ports(vbs_, vfs_, kvs_, mdc_),
                              "61-command-map.sh"}};
};

// Each target kind of the laid map: the process gets the line's code, the body without the manager
// IP and the listed fields in host order; refusals are answered at once and nothing is sent.
TEST_F(CommonCmd, LinesReachTheirProcess) {
  g_vbs_op_info.head->vbs_num = 1;  // one VBS: no rotation between the two fakes here
  const std::string ip = Ip16("127.0.0.1");
  std::string vfs_elem = Be32(7) + Be32(0x0A000001) + Be32(0x0A000002) + Be16(9000) + std::string(335 - 14, 'n');
  std::string vfs_body = std::string(64, 'r') + Be16(1) + vfs_elem;
  std::string vfs_sent = std::string(64, 'r') + He16(1) + He32(7) + He32(0x0A000001) + He32(0x0A000002) +
                         He16(9000) + std::string(335 - 14, 'n');
  const struct {
    const char *name;
    int32_t type;
    std::string body;
    int result;
    FakeStorage *to;
    uint32_t cmd;
    std::string sent;
  } cases[] = {
      {"vbs with items", 0xe01, ip + Be32(0x01020304) + Be16(0x0506) + "x", 0, &vbs_, 0x29000e01,
       He32(0x01020304) + He16(0x0506) + "x"},
      {"vbs body of the manager IP only", 0xe05, ip, 0, &vbs_, 0x29000e05, ""},
      {"vbs short of an item", 0xe01, ip + "abc", DA_ERR_PARA, nullptr, 0, ""},
      {"vbs short of the manager IP", 0xe05, "127.0.0.1", DA_ERR_PARA, nullptr, 0, ""},
      {"mdc with an item", 0xe02, Be32(7) + "m", 0, &mdc_, 0x19000e02, He32(7) + "m"},
      {"mdc with its built-in conversion", 0x400, vfs_body, 0, &mdc_, 0x19000400, vfs_sent},
      {"mdc short for its conversion", 0x400, vfs_body.substr(0, 65), DA_ERR_MALLOC_FAIL, nullptr, 0, ""},
      {"vfs", 0xe03, ip + Be16(1) + Be32(2), 0, &vfs_, 0x31000e03, He16(1) + He32(2)},
      {"kvs by the type's first letters", 0xe04, ip + Be32(9), 0, &kvs_, 0x41000e04, He32(9)},
      {"type of no storage process", 0xe06, ip + "x", DA_ERR_TYPE, nullptr, 0, ""},
      {"code not in the map", 0xe07, ip + "x", -1, nullptr, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (FakeStorage *f : {&vbs_, &vfs_, &kvs_, &mdc_}) f->SetReply(Reply(StorageReply::Mode::kAnswer, 0, "ok"));
    size_t before[] = {vbs_.Requests().size(), vfs_.Requests().size(), kvs_.Requests().size(),
                       mdc_.Requests().size()};
    North north;
    norvane_agent_req_hdr *req = MgmtRequest(c.type, c.body);
    int ret = norvane_agent_common_cmd_handle(req, north.agent_fd(), north.user());
    ASSERT_EQ(ret, c.result);
    if (ret != 0) {
      norvane_agent_req_free(req);
      EXPECT_EQ(vbs_.Requests().size(), before[0]);
      EXPECT_EQ(vfs_.Requests().size(), before[1]);
      EXPECT_EQ(kvs_.Requests().size(), before[2]);
      EXPECT_EQ(mdc_.Requests().size(), before[3]);
      continue;
    }
    north.HandedOver();
    Answer a = north.Read();
    ASSERT_TRUE(a.got);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.body, Le32(0) + "ok");
    auto reqs = c.to->Requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(+reqs.back().head.cmd_type, c.cmd);
    EXPECT_EQ(reqs.back().body, c.sent);
  }
}

// 0x395 goes to every VBS of the manager, one failing among them, and is answered once, here.
TEST_F(CommonCmd, NoticeReachesEveryVbsAndIsAnsweredOnce) {
  vbs_.SetReply(Reply(StorageReply::Mode::kAnswer, 7, ""));
  vbs2_.SetReply(Reply(StorageReply::Mode::kAnswer, 0, ""));
  North north;
  const std::string body = Ip16("127.0.0.1") + std::string(128, 'n');
  ASSERT_EQ(norvane_agent_common_cmd_handle(MgmtRequest(0x395, body), north.agent_fd(), north.user()), 0);
  north.HandedOver();
  Answer a = north.Read();
  ASSERT_TRUE(a.got);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.body, "");
  EXPECT_TRUE(a.closed_after);
  for (FakeStorage *f : {&vbs_, &vbs2_}) {
    auto reqs = f->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(+reqs[0].head.cmd_type, 0x29000327u);
    EXPECT_EQ(reqs[0].body, std::string(128, 'n'));
  }
  EXPECT_EQ(async_ev_pending_count(), 0u);
}

// ---- Built-in conversions ----

common_tran_f TranOf(int code) {
  size_t rows = 0;
  const common_tran_fun_entry_t *t = GetTranFuntionsTable(&rows);
  for (size_t i = 0; i < rows; ++i) {
    if (t[i].agent_code == code) return t[i].tran_f;
  }
  return nullptr;
}

// Runs the code's conversion on a body behind 98 bytes of head room: the result and the body after.
int Convert(int code, std::string *body) {
  std::string msg = std::string(98, '\0') + *body;
  norvane_agent_req_hdr req{code, static_cast<uint32_t>(msg.size()), 0, reinterpret_cast<uint8_t *>(msg.data())};
  common_tran_f f = TranOf(code);
  EXPECT_NE(f, nullptr);
  int ret = f == nullptr ? -1 : f(&req);
  *body = msg.substr(98);
  return ret;
}

std::string Counted(size_t header, size_t count_at, uint16_t count, size_t elem, size_t elems, size_t extra = 0) {
  std::string b(header, '\0');
  b.replace(count_at, 2, Be16(count));
  for (size_t i = 0; i < elems; ++i) {
    std::string e(elem, '\0');
    b += e;
  }
  return b + std::string(extra, '\0');
}

// Each layout at its minimum, exact, one byte over, and at its count limit.
TEST(CommonTran, LengthsAgainstTheCount) {
  const struct {
    const char *name;
    int code;
    std::string body;
    bool ok;
  } cases[] = {
      {"lun: two volumes exact", 0x390, Counted(98, 32, 2, 162, 2), true},
      {"lun: one byte over", 0x392, Counted(98, 32, 2, 162, 2, 1), false},
      {"lun: minimum, no volumes", 0x390, Counted(98, 32, 0, 162, 0), true},
      {"lun: below the minimum", 0x390, Counted(98, 32, 0, 162, 0).substr(0, 97), false},
      {"add mdc ipv4 exact", 0x444, Counted(10, 8, 1, 33, 1), true},
      {"delete mdc: spare bytes", 0x44a, Counted(10, 8, 1, 4, 1, 4), false},
      {"remove node ipv4 exact", 0xf0b, Counted(10, 8, 2, 110, 2), true},
      {"recovery media exact", 0x44d, Counted(12, 10, 1, 164, 1), true},
      {"recovery media short", 0x554, Counted(12, 10, 2, 164, 1), false},
      {"force media out exact", 0x44f, Counted(12, 10, 3, 82, 3), true},
      {"force media out alias", 0x3f0, Counted(12, 10, 1, 82, 1), true},
      {"scale: 96 nodes", 0xb176, Counted(36, 34, 96, 36, 96), true},
      {"scale: 97 nodes", 0xb176, Counted(36, 34, 97, 36, 97), false},
      {"add vfs: 20 spare bytes", 0x400, Counted(66, 64, 1, 335, 1, 20), true},
      {"add vfs: short", 0x400, Counted(66, 64, 2, 335, 1), false},
      {"add vfs: below the minimum", 0x401, std::string(65, '\0'), false},
      {"del vfs exact", 0x401, Counted(66, 64, 3, 4, 3), true},
      {"add port ipv4", 0x403, Counted(66, 64, 1, 76, 1), true},
      {"del port", 0x404, Counted(66, 64, 1, 4, 1), true},
      {"add namespace", 0x406, Counted(66, 64, 1, 1300, 1), true},
  };
  g_agent_sys_val.cluster_ip_num = 1;
  g_agent_sys_val.storage_ip_num = 1;
  g_agent_sys_val.cluster_ip_family = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = c.body;
    EXPECT_EQ(Convert(c.code, &body) == 0, c.ok);
  }
}

// The element form follows the node: IPv6 cluster or multi-IP for the MDC and node records, the
// cluster family alone for the VFS and port records.
TEST(CommonTran, ElementFormByTheNode) {
  const struct {
    const char *name;
    int family;
    int cluster_ips;
    int code;
    std::string body;
  } cases[] = {
      {"add mdc, multi-IP ipv4", 0, 2, 0x444, Counted(10, 8, 1, 273, 1)},
      {"add mdc, ipv6", 1, 1, 0x444, Counted(10, 8, 1, 273, 1)},
      {"remove node, multi-IP", 0, 2, 0xf0b, Counted(10, 8, 1, 1120, 1)},
      {"remove node, ipv6", 1, 1, 0xf0b, Counted(10, 8, 1, 350, 1)},
      {"add vfs, multi-IP ipv4", 0, 2, 0x400, Counted(66, 64, 1, 335, 1)},
      {"add vfs, ipv6", 1, 1, 0x400, Counted(66, 64, 1, 455, 1)},
      {"add port, ipv6", 1, 1, 0x403, Counted(66, 64, 1, 196, 1)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    g_agent_sys_val.cluster_ip_family = c.family;
    g_agent_sys_val.cluster_ip_num = c.cluster_ips;
    std::string body = c.body;
    EXPECT_EQ(Convert(c.code, &body), 0);
  }
  g_agent_sys_val.cluster_ip_family = 0;
  g_agent_sys_val.cluster_ip_num = 1;
}

TEST(CommonTran, FieldsTurnToHostOrder) {
  g_agent_sys_val.cluster_ip_family = 0;
  g_agent_sys_val.cluster_ip_num = 1;
  std::string lun = std::string(32, 'h') + Be16(1) + std::string(64, '\0') + std::string(96, 'v') + Be16(0x0102) +
                    std::string(64, '\0');
  ASSERT_EQ(Convert(0x390, &lun), 0);
  EXPECT_EQ(lun.substr(32, 2), He16(1));
  EXPECT_EQ(lun.substr(98 + 96, 2), He16(0x0102));
  std::string scale = std::string(32, '\0') + Be16(5) + Be16(1) + Be16(3) + Be16(4) + std::string(32, '\0');
  ASSERT_EQ(Convert(0xb176, &scale), 0);
  EXPECT_EQ(scale.substr(32, 8), He16(5) + He16(1) + He16(3) + He16(4));
  // Force media out leaves the cache size as received.
  std::string media = std::string(8, '\0') + Be16(2) + Be16(1) + std::string(64, 'e') + Be16(1) + Be16(2) + Be16(3) +
                      Be16(4) + Be16(5) + Be32(77) + std::string(4, '\0');
  ASSERT_EQ(Convert(0x44f, &media), 0);
  EXPECT_EQ(media.substr(8, 4), He16(2) + He16(1));
  EXPECT_EQ(media.substr(12 + 64, 10), He16(1) + He16(2) + He16(3) + He16(4) + He16(5));
  EXPECT_EQ(media.substr(12 + 74, 4), Be32(77));
}

// Inform MDC of all IPs: exactly 14,441 groups of room; a group count above it is refused.
// (Moves 2.8 MB bodies: a second or so under the sanitizers.)
TEST(CommonTran, AllIpsTable) {
  const size_t len = 16 + 14441 * 196;
  const struct {
    const char *name;
    size_t length;
    uint32_t groups;
    int result;
  } cases[] = {
      {"all groups", len, 14441, 0},
      {"one group", len, 1, 0},
      {"one group more", len, 14442, DA_ERR_PARA},
      {"one byte short", len - 1, 1, DA_ERR_PARA},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string body(c.length, '\0');
    body.replace(0, 4, Be32(c.groups));
    if (c.length == len) body.replace(16 + 196, 4, Be32(1));  // the second group's first family word
    EXPECT_EQ(Convert(0x603, &body), c.result);
    if (c.result == 0) {
      EXPECT_EQ(body.substr(0, 4), He32(c.groups));
      EXPECT_EQ(body.substr(16 + 196, 4), c.groups > 1 ? He32(1) : Be32(1)) << "groups past the count stay";
    }
  }
}

// ---- Every built-in layout, forwarded ----

// One row per body layout of the built-in conversions, as the management service sends it: the header
// (count and pool id big-endian), the record size and the converted fields of a record, each at its
// offset and width. Exact layouts need their length to the byte, the VFS family at least its need.
struct LayoutRow {
  const char *layout;
  int32_t code;
  int family;       // cluster address family
  int cluster_ips;  // more than one: a multi-IP node
  size_t header, count_at;
  int pool_at;  // -1: none
  size_t record;
  std::vector<std::pair<size_t, int>> fields;  // offset in the record, width
  bool exact;
  uint16_t limit;     // 0: only the length bounds the count
  int32_t refusal;    // the path's status for a body refused
  bool manager_ip;    // the body carries the manager IP in front (VBS target)
};

std::vector<std::pair<size_t, int>> Media(size_t at, bool cache_size) {
  std::vector<std::pair<size_t, int>> f = {{at + 64, 2}, {at + 66, 2}, {at + 68, 2}, {at + 70, 2}, {at + 72, 2}};
  if (cache_size) f.push_back({at + 74, 4});
  return f;
}

const std::vector<LayoutRow> &LayoutRows() {
  static const std::vector<LayoutRow> rows = {
      {"vbs_add_lun_mapping_req_s", 0x390, 0, 1, 98, 32, -1, 162, {{96, 2}}, true, 0, DA_ERR_PARA, true},
      {"agt_add_mdc_req", 0x444, 0, 1, 10, 8, -1, 33, {{0, 4}, {4, 4}, {8, 4}, {12, 2}, {17, 4}, {21, 4}}, true, 0,
       DA_ERR_MALLOC_FAIL, false},
      {"agt_add_mdc_req_ipv6", 0x444, 1, 1, 10, 8, -1, 273, {{0, 4}, {132, 2}}, true, 0, DA_ERR_MALLOC_FAIL, false},
      {"agt_del_mdc_req", 0x44a, 0, 1, 10, 8, -1, 4, {{0, 4}}, true, 0, DA_ERR_MALLOC_FAIL, false},
      {"agt_check_rmv_osds_mdc_req", 0xb176, 0, 1, 36, 34, 32, 36, {{0, 2}, {2, 2}}, true, 96, DA_ERR_MALLOC_FAIL,
       false},
      {"agt_rmv_osd_req", 0xf0b, 0, 1, 10, 8, -1, 110,
       [] {
         auto f = Media(0, false);
         f.insert(f.end(), {{74, 4}, {78, 4}, {82, 2}, {85, 4}, {89, 4}, {94, 4}, {98, 4}});
         return f;
       }(),
       true, 0, DA_ERR_MALLOC_FAIL, false},
      {"agt_rmv_osd_req_ipv6", 0xf0b, 1, 1, 10, 8, -1, 350,
       [] {
         auto f = Media(0, false);
         f.insert(f.end(), {{202, 2}, {205, 4}, {209, 4}});
         return f;
       }(),
       true, 0, DA_ERR_MALLOC_FAIL, false},
      {"agt_rmv_osd_req_mi", 0xf0b, 0, 2, 10, 8, -1, 1120,
       [] {
         auto f = Media(0, false);
         f.insert(f.end(), {{587, 2}, {590, 4}, {594, 4}});
         return f;
       }(),
       true, 0, DA_ERR_MALLOC_FAIL, false},
      {"agt_recovery_req", 0x44d, 0, 1, 12, 10, 8, 164,
       [] {
         auto f = Media(0, true);
         auto n = Media(82, true);
         f.insert(f.end(), n.begin(), n.end());
         return f;
       }(),
       true, 0, DA_ERR_MALLOC_FAIL, false},
      {"agt_force_media_out_req", 0x44f, 0, 1, 12, 10, 8, 82, Media(0, false), true, 0, DA_ERR_MALLOC_FAIL, false},
      {"mdc_add_vfs_req_s", 0x400, 0, 1, 66, 64, -1, 335, {{0, 4}, {4, 4}, {8, 4}, {12, 2}}, false, 0,
       DA_ERR_MALLOC_FAIL, false},
      {"mdc_add_vfs_req_s_ipv6", 0x400, 1, 1, 66, 64, -1, 455, {{0, 4}, {132, 2}}, false, 0, DA_ERR_MALLOC_FAIL,
       false},
      {"mdc_del_vfs_req_s", 0x401, 0, 1, 66, 64, -1, 4, {{0, 4}}, false, 0, DA_ERR_MALLOC_FAIL, false},
      {"mdc_add_vfs_srvport_req_s", 0x403, 0, 1, 66, 64, -1, 76, {{0, 4}, {4, 4}, {8, 4}}, false, 0,
       DA_ERR_MALLOC_FAIL, false},
      {"mdc_add_vfs_srvport_req_s_ipv6", 0x403, 1, 1, 66, 64, -1, 196, {{0, 4}}, false, 0, DA_ERR_MALLOC_FAIL, false},
      {"mdc_del_vfs_srvport_req_s", 0x404, 0, 1, 66, 64, -1, 4, {{0, 4}}, false, 0, DA_ERR_MALLOC_FAIL, false},
      {"vfs_create_namespace_req_s", 0x406, 0, 1, 66, 64, -1, 1300,
       {{1216, 4}, {1220, 4}, {1224, 4}, {1228, 4}, {1232, 4}}, false, 0, DA_ERR_MALLOC_FAIL, false},
  };
  return rows;
}

// A body of the row's layout announcing `count` records and holding `records` of them: every byte a
// pattern, each converted field a distinct big-endian value. *sent is what the process must get.
std::string LayoutBody(const LayoutRow &r, uint16_t count, size_t records, std::string *sent) {
  std::string body(r.header + records * r.record, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(0xA0 + i % 31);
  *sent = body;
  body.replace(r.count_at, 2, Be16(count));
  sent->replace(r.count_at, 2, He16(count));
  if (r.pool_at >= 0) {
    body.replace(static_cast<size_t>(r.pool_at), 2, Be16(0x0102));
    sent->replace(static_cast<size_t>(r.pool_at), 2, He16(0x0102));
  }
  for (size_t n = 0; n < records; ++n) {
    for (size_t f = 0; f < r.fields.size(); ++f) {
      const size_t at = r.header + n * r.record + r.fields[f].first;
      const uint32_t v = 0x11223300u + static_cast<uint32_t>(f * 16 + n);
      if (r.fields[f].second == 2) {
        body.replace(at, 2, Be16(static_cast<uint16_t>(v)));
        sent->replace(at, 2, He16(static_cast<uint16_t>(v)));
      } else {
        body.replace(at, 4, Be32(v));
        sent->replace(at, 4, He32(v));
      }
    }
  }
  return body;
}

// Every code of the built-in table is a common command here: the LUN mapping to the VBS, the rest to
// the MDC.
class CommonTranToPeer : public CommonCmd {
 protected:
  void SetUp() override {
    CommonCmd::SetUp();
    std::ofstream map(box_.Path("/opt/kelvane/agent/conf/command_map"), std::ios::app);
    for (int code : {0x392, 0x444, 0x44a, 0xf0b, 0x401, 0x403, 0x404, 0x406, 0x44d, 0x44f, 0x3f0, 0x554, 0x603,
                     0xb176}) {
      char line[96];
      snprintf(line, sizeof line, "0x%x@0x1900%04x@0x1901%04x@built-in %x@%s\n", code, code & 0xffff,
               code & 0xffff, code, code == 0x392 ? "vbs" : "mdc");
      map << line;
    }
    map.close();
    ASSERT_EQ(InitCommonCmd(), 0);
    g_vbs_op_info.head->vbs_num = 1;
    for (FakeStorage *f : {&vbs_, &mdc_, &mdc6_}) f->SetReply(Reply(StorageReply::Mode::kAnswer, 0, "ok"));
  }

  // The MDC of the node's cluster family: an IPv6 cluster reaches its processes on "::1".
  void ClusterFamily(int family) {
    g_agent_sys_val.cluster_ip_family = family;
    char file[256];
    ASSERT_EQ(DumpMdcConfigFilePath(file, sizeof file), 0);
    ASSERT_EQ(write_profile_string("NRV_MID_MDC", "mdc_port", std::to_string((family == 0 ? mdc_ : mdc6_).port()).c_str(),
                                   file),
              0);
  }

  // Hands the body on as a common command: 0 once the process got it (its body in *got), else the
  // status the request was refused with, nothing sent.
  int Forward(int32_t code, bool to_vbs, const std::string &body, std::string *got) {
    FakeStorage &peer = to_vbs ? vbs_ : g_agent_sys_val.cluster_ip_family == 0 ? mdc_ : mdc6_;
    const size_t before = peer.Requests().size();
    North north;
    norvane_agent_req_hdr *req = MgmtRequest(code, (to_vbs ? Ip16("127.0.0.1") : "") + body);
    int ret = norvane_agent_common_cmd_handle(req, north.agent_fd(), north.user());
    if (ret != 0) {
      norvane_agent_req_free(req);
      EXPECT_EQ(peer.Requests().size(), before);
      return ret;
    }
    north.HandedOver();
    Answer a = north.Read();
    EXPECT_TRUE(a.got);
    EXPECT_EQ(a.status, 0);
    auto reqs = peer.Requests();
    EXPECT_EQ(reqs.size(), before + 1);
    if (reqs.size() == before + 1) *got = reqs.back().body;
    return ret;
  }

  FakeStorage mdc6_{AF_INET6};
};

// Each layout: exactly its size converts and reaches the process with the listed fields in host order
// and every other byte as sent; one byte short, and a count above what it may hold, are refused with
// the path's status. (The all-IPs body moves 2.8 MB: a second or so under the sanitizers.)
TEST_F(CommonTranToPeer, EveryLayoutByTheByte) {
  for (const LayoutRow &r : LayoutRows()) {
    SCOPED_TRACE(r.layout);
    ClusterFamily(r.family);
    g_agent_sys_val.cluster_ip_num = r.cluster_ips;
    const bool to_vbs = r.manager_ip;
    std::string sent, got;
    std::string body = LayoutBody(r, 2, 2, &sent);
    ASSERT_EQ(Forward(r.code, to_vbs, body, &got), 0);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(Forward(r.code, to_vbs, body.substr(0, body.size() - 1), &got), r.refusal) << "one byte short";
    EXPECT_EQ(Forward(r.code, to_vbs, body.substr(0, r.header - 1), &got), r.refusal) << "short of the header";
    const uint16_t over = r.limit != 0 ? r.limit + 1 : 3;
    EXPECT_EQ(Forward(r.code, to_vbs, LayoutBody(r, over, r.limit != 0 ? over : 2, &sent), &got), r.refusal)
        << "count above its limit";
    if (r.limit != 0) {
      std::string full = LayoutBody(r, r.limit, r.limit, &sent);
      ASSERT_EQ(Forward(r.code, to_vbs, full, &got), 0) << "count at its limit";
      EXPECT_EQ(got, sent);
    }
  }
  ClusterFamily(0);
  g_agent_sys_val.cluster_ip_num = 1;

  // agt_ip_group_s: the room of every host, exactly; the groups in use turned, the rest as sent.
  SCOPED_TRACE("agt_ip_group_s");
  const size_t len = 16 + 14441 * 196;
  std::string body(len, 'x');
  body.replace(0, 4, Be32(2));
  std::string sent = body;
  sent.replace(0, 4, He32(2));
  for (size_t g = 0; g < 3; ++g) {
    for (size_t at : {0, 64, 128}) {
      body.replace(16 + g * 196 + at, 4, Be32(1));
      sent.replace(16 + g * 196 + at, 4, g < 2 ? He32(1) : Be32(1));
    }
  }
  std::string got;
  ASSERT_EQ(Forward(0x603, false, body, &got), 0);
  EXPECT_TRUE(got == sent) << "the process got other bytes";
  EXPECT_EQ(Forward(0x603, false, body.substr(0, len - 1), &got), DA_ERR_MALLOC_FAIL) << "one byte short";
  body.replace(0, 4, Be32(14442));
  EXPECT_EQ(Forward(0x603, false, body, &got), DA_ERR_MALLOC_FAIL) << "count above its limit";
}

}  // namespace
