#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "client_pool/agent_vbs_forward.h"
#include "client_pool/channel_test_support.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "config/oru_time_out.h"
#include "manager/stand_in_manager.h"
#include "net/agent_net_conn.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_test_sandbox.h"

namespace {

using namespace chan_test;
using nrv_test::FakeStorage;
using std::chrono::seconds;

// A management request as the asynchronous queue hands it over: no head, the body as sent.
norvane_agent_req_hdr *MgmtRequest(int32_t type, const std::string &body, uint8_t version = 0) {
  auto *req = static_cast<norvane_agent_req_hdr *>(calloc(1, sizeof(norvane_agent_req_hdr)));
  req->type = type;
  req->version = version;
  req->length = static_cast<uint32_t>(body.size());
  req->value = static_cast<uint8_t *>(malloc(body.size() + 1));
  memcpy(req->value, body.data(), body.size());
  return req;
}

std::string Field(const std::string &text, size_t width) {
  std::string f(width, '\0');
  memcpy(f.data(), text.data(), std::min(text.size(), width));
  return f;
}

std::string Be32(uint32_t v) {
  v = htonl(v);
  return std::string(reinterpret_cast<const char *>(&v), 4);
}
std::string He32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

// The old IPv6 manager field: the address as four host-order words.
std::string Ipv6Words(const char *text) {
  uint32_t words[4];
  EXPECT_EQ(nrv_addr_pton_ipv6(text, words), 0);
  for (auto &w : words) w = ntohl(w);
  return std::string(reinterpret_cast<const char *>(words), 16);
}

class Forward : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.laid());
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
    snprintf(g_agent_sys_val.g_cluster_sn, sizeof(g_agent_sys_val.g_cluster_sn), "SN0001");
    g_agent_sys_val.cluster_ip_num = 1;
    g_agent_sys_val.storage_ip_num = 1;
    oru_test::WriteFile(box_.Path("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg"), "agent_recv_time_out=1\n");
    ASSERT_EQ(init_time_out_conf(), 0);
    oru_test::WriteFile(box_.Path("/opt/norvane/vbs/conf/vbs_SN0001_config.cfg"), "[NRV_GLOBAL]\ng_cluster_id=1\n");
    StartChannelOnce();
    TEST_net_reset_agent_node_ids();
    ASSERT_TRUE(vbs_a_.ok());
    ASSERT_TRUE(vbs_b_.ok());
    free_vbs_op_info();
    // New records go to the head: 10.1.1.6 is the first, which serves requests without a manager IP.
    AddVbs("10.1.1.5", 5, vbs_a_.port());
    AddVbs("10.1.1.6", 6, vbs_b_.port());
    ASSERT_TRUE(mgr_.Start(nrv_test::ManagerOptions())) << mgr_.Error();
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "127.0.0.2");
    g_agent_sys_val.manager_port = mgr_.port();
    g_agent_sys_val.connect_timeout = 5;
    g_agent_sys_val.sent_recv_manage_timeout = 5;
  }
  void TearDown() override {
    EXPECT_TRUE(Eventually([] { return async_ev_pending_count() == 0; }));
    EXPECT_TRUE(Eventually(NodeIdsAllFree));
    free_vbs_op_info();
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
  }
  static void AddVbs(const char *manager_ip, uint32_t nid, int port) {
    auto *rec = static_cast<vbs_op_info_s_m *>(calloc(1, sizeof(vbs_op_info_s_m)));
    snprintf(rec->manager_ip, sizeof(rec->manager_ip), "%s", manager_ip);
    snprintf(rec->vbs_ip, sizeof(rec->vbs_ip), "127.0.0.1");
    rec->vbs_num = 1;
    rec->vbs_sock_info[0] = {{nid, static_cast<uint16_t>(port)}, -1, 0};
    rec->next = g_vbs_op_info.head;
    g_vbs_op_info.head = rec;
    ++g_vbs_op_info.vbs_manager_num;
  }

  // Runs handler on the request: its result and, when forwarded, the management side's answer.
  int Run(int (*handler)(norvane_agent_req_hdr *, int, ev_user_data_t *), norvane_agent_req_hdr *req,
          Answer *answer) {
    North north;
    int ret = handler(req, north.agent_fd(), north.user());
    if (ret != 0) {
      norvane_agent_req_free(req);
      return ret;
    }
    north.HandedOver();
    *answer = north.Read();
    return 0;
  }

  oru_test::SandboxRoot box_{oru_test::kScriptParts};
  FakeStorage vbs_a_;  // manager 10.1.1.5
  FakeStorage vbs_b_;  // manager 10.1.1.6, the first record
  nrv_test::StandInManager mgr_;
};

// Each layout reaches the VBS of its manager with the mapped code, the manager field removed and the
// listed fields in host order; refusals are answered at once.
TEST_F(Forward, LayoutsReachTheirVbs) {
  const std::string vbs_body = std::string(96, 'v') + Be32(0x01020304) + "tail";
  const std::string host_body = std::string(96, 'v') + He32(0x01020304) + "tail";
  const struct {
    const char *name;
    int family;
    int (*handler)(norvane_agent_req_hdr *, int, ev_user_data_t *);
    int32_t type;
    uint8_t version;
    std::string body;
    int result;
    char vbs;  // 'a', 'b' or 0 (nothing sent)
    uint32_t cmd;
    std::string sent;
  } cases[] = {
      {"api old ipv4", 0, norvane_agent_op_vbs_api, 0x55, 0, Field("10.1.1.5", 16) + vbs_body, 0, 'a', 0x29000005,
       host_body},
      {"api old, not an address", 0, norvane_agent_op_vbs_api, 0x55, 0, Field("vol-1", 16) + vbs_body, 0, 'b',
       0x29000005, ""},
      {"api old, refused characters", 0, norvane_agent_op_vbs_api, 0x55, 0, Field("10.1.1.5;id", 16) + vbs_body, 1, 0,
       0, ""},
      {"api version 51", 0, norvane_agent_op_vbs_api, 0x55, 51, Field("10.1.1.5", 64) + vbs_body, 0, 'a', 0x29000005,
       host_body},
      {"api version 51, other manager", 0, norvane_agent_op_vbs_api, 0x55, 51, Field("10.1.1.6", 64) + vbs_body, 0,
       'b', 0x29000005, host_body},
      {"api old ipv6", 1, norvane_agent_op_vbs_api, 0x55, 0, Ipv6Words("fd00::5") + vbs_body, 0, 'a', 0x29000005,
       host_body},
      {"api short body, no manager", 0, norvane_agent_op_vbs_api, 0x6D, 0, Be32(7) + std::string(11, 'q'), 0, 'b',
       0x29A00455, He32(7) + std::string(11, 'q')},
      {"api body short of a listed field", 0, norvane_agent_op_vbs_api, 0x57, 0, "q", DA_ERR_PARA, 0, 0, ""},
      {"api unknown to the map", 0, norvane_agent_op_vbs_api, 0x7FF0, 0, Field("10.1.1.5", 16) + "x", DA_ERR_TYPE, 0, 0,
       ""},
      {"mng too short", 0, norvane_agent_op_vbs_mng, 0x7B, 0, "abc", DA_ERR_PARA, 0, 0, ""},
      {"custom old", 0, norvane_agent_vbs_custom_cmd, 0x725, 0, Field("10.1.1.5", 16) + He32(0x12345678) + "cust", 0,
       'a', 0x12345678, "cust"},
      {"custom version 51", 0, norvane_agent_vbs_custom_cmd, 0x725, 51,
       Field("10.1.1.6", 64) + He32(0x55) + "cust", 0, 'b', 0x55, "cust"},
      {"custom too short", 0, norvane_agent_vbs_custom_cmd, 0x725, 0, Field("10.1.1.5", 16) + "abc", DA_ERR_TYPE, 0, 0,
       ""},
      {"custom version 51 without NUL", 0, norvane_agent_vbs_custom_cmd, 0x725, 51, std::string(64, '1') + He32(1),
       DA_ERR_PARA, 0, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    g_agent_sys_val.manager_ip_family = c.family;
    free_vbs_op_info();
    AddVbs(c.family == 1 ? "fd00::5" : "10.1.1.5", 5, vbs_a_.port());
    AddVbs(c.family == 1 ? "fd00::6" : "10.1.1.6", 6, vbs_b_.port());
    vbs_a_.SetReply(Reply(StorageReply::Mode::kAnswer, 0, "A"));
    vbs_b_.SetReply(Reply(StorageReply::Mode::kAnswer, 0, "B"));
    size_t before_a = vbs_a_.Requests().size();
    size_t before_b = vbs_b_.Requests().size();
    Answer a;
    ASSERT_EQ(Run(c.handler, MgmtRequest(c.type, c.body, c.version), &a), c.result);
    if (c.vbs == 0) {
      EXPECT_EQ(vbs_a_.Requests().size(), before_a);
      EXPECT_EQ(vbs_b_.Requests().size(), before_b);
      continue;
    }
    ASSERT_TRUE(a.got);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.body, Le32(0) + (c.vbs == 'a' ? "A" : "B"));
    auto reqs = (c.vbs == 'a' ? vbs_a_ : vbs_b_).Requests();
    ASSERT_EQ(reqs.size(), (c.vbs == 'a' ? before_a : before_b) + 1);
    EXPECT_EQ(+reqs.back().head.cmd_type, c.cmd);
    EXPECT_EQ(reqs.back().body, c.sent.empty() ? c.body : c.sent);
  }
  g_agent_sys_val.manager_ip_family = 0;
}

vbs_fl_pool_volume_info_api_t Pool(uint8_t type) {
  vbs_fl_pool_volume_info_api_t p{};
  p.poolid = 9;
  p.pool_type = type;
  return p;
}

TEST(PoolCapacity, OnePoolForTheManager) {
  auto dl = Pool(0);
  dl.total_capacity = 100;
  dl.used_capacity = 150;
  dl.alloc_capacity = 77;
  auto fl = Pool(1);
  fl.used_capacity = 100;
  fl.metadata_space = 20;
  fl.used_space_after_compress = 30;
  fl.writable_phy_total_capacity = 100;
  fl.total_capacity = 200;
  fl.mark_del_capacity = 5;
  auto fresh = Pool(1);
  fresh.dedup_compress_attr = 1;
  fresh.media_type = 4;
  fresh.total_raw_capacity = 1000;
  fresh.total_capacity = 50;
  auto fresh_small = fresh;
  fresh_small.total_capacity = 5000;
  auto plain = Pool(1);
  plain.total_capacity = 70;
  auto huge = Pool(1);
  huge.used_capacity = UINT64_MAX;
  huge.used_space_after_compress = 1;
  huge.writable_phy_total_capacity = UINT64_MAX;
  huge.total_capacity = 3;
  const struct {
    const char *name;
    vbs_fl_pool_volume_info_api_t pool;
    uint64_t total, used, mark_del, available;
  } cases[] = {
      {"dl pool: used capped at total", dl, 100, 100, 0, 0},
      {"fl pool: rate 0.5", fl, 240, 120, 5, 200},
      {"fl pool without use, compressed media 4", fresh, 1186, 0, 0, 50},
      {"reported total larger", fresh_small, 5000, 0, 0, 5000},
      {"fl pool without use or compression", plain, 70, 0, 0, 70},
      {"beyond the u64 range: clamped", huge, UINT64_MAX, UINT64_MAX, 0, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vbs_pool_volume_info_t r;
    compute_one_pool_capacity(&r, &c.pool);
    uint64_t total = r.total_capacity, used = r.used_capacity, mark = r.mark_del_capacity;
    uint64_t avail = r.total_available_capacity;
    uint32_t id = r.poolid;
    EXPECT_EQ(id, 9u);
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(mark, c.mark_del);
    EXPECT_EQ(avail, c.available);
  }
}

std::string CapacityReply(uint8_t flag, uint16_t pools, size_t records) {
  vbs_query_pool_alloc_capacity_api_res head{};
  head.new_type_flag = flag;
  head.pool_num = pools;
  std::string body(reinterpret_cast<const char *>(&head), sizeof(head));
  for (size_t i = 0; i < records; ++i) {
    auto p = Pool(0);
    p.poolid = static_cast<uint32_t>(i + 1);
    p.total_capacity = 1000;
    p.used_capacity = 10;
    body.append(reinterpret_cast<const char *>(&p), sizeof(p));
  }
  return body;
}

TEST(PoolCapacity, ReplyBecomesManagerRecords) {
  const struct {
    const char *name;
    int32_t type;
    int32_t status;
    std::string body;
    size_t length;  // after the callback
  } cases[] = {
      {"two pools", 0x6D, 0, CapacityReply(1, 2, 2), 14 + 88},
      {"old layout", 0x6D, 0, CapacityReply(0, 2, 2), 14 + 256},
      {"no pools", 0x6D, 0, CapacityReply(1, 0, 0), 14},
      {"short of its pools", 0x6D, 0, CapacityReply(1, 3, 2), 14 + 256},
      {"failed", 0x6D, 5, CapacityReply(1, 2, 2), 14 + 256},
      {"shorter than the head", 0x6D, 0, CapacityReply(1, 2, 0).substr(0, 13), 13},
      {"another command", 0x55, 0, CapacityReply(1, 2, 2), 14 + 256},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    norvane_agent_req_hdr req{c.type, 0, 0, nullptr};
    norvane_agent_rsp_hdr rsp{c.status, static_cast<uint32_t>(c.body.size()),
                              static_cast<uint8_t *>(malloc(c.body.size()))};
    memcpy(rsp.value, c.body.data(), c.body.size());
    handle_vbs_message_callback(&req, &rsp, nullptr);
    EXPECT_EQ(rsp.length, c.length);
    EXPECT_EQ(memcmp(rsp.value, c.body.data(), std::min<size_t>(14, c.body.size())), 0) << "head kept";
    if (c.length == 14 + 88 && c.type == 0x6D) {
      vbs_pool_volume_info_t second;
      memcpy(&second, rsp.value + 14 + 44, sizeof(second));
      uint32_t id = second.poolid;
      uint64_t total = second.total_capacity;
      EXPECT_EQ(id, 2u);
      EXPECT_EQ(total, 1000u);
    }
    free(rsp.value);
  }
}

// The 0x6D reply reaches the management service converted.
TEST_F(Forward, PoolCapacityAnswerIsConverted) {
  std::string reply = CapacityReply(1, 2, 2).substr(4);  // the fake puts the return code in front
  vbs_a_.SetReply(Reply(StorageReply::Mode::kAnswer, 0, reply));
  Answer a;
  ASSERT_EQ(Run(norvane_agent_op_vbs_api, MgmtRequest(0x6D, Field("10.1.1.5", 16) + Be32(3) + std::string(16, 0)), &a),
            0);
  ASSERT_TRUE(a.got);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.body.size(), 14u + 88u);
  auto reqs = vbs_a_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(+reqs[0].head.cmd_type, 0x29A00455u);
  EXPECT_EQ(reqs[0].body.substr(0, 4), He32(3)) << "the pool id turned to host order";
}

// A command-line create, delete, attach or detach goes to the float IP's VBS under its API code; after success the
// volume script gets the float IP, the volume name and the operation's digit, one argument each.
TEST_F(Forward, CommandLineVolumesAreRecorded) {
  const std::string name = "vol $(id) 1";
  std::string body = Field("10.1.1.5", 64) + Field(name, 96) + std::string(120, 'p');
  const struct {
    const char *label;
    int32_t type;
    std::string body;
    int32_t vbs_ret;
    int result;
    uint32_t cmd;
    std::string calls;
  } cases[] = {
      {"create", 0x85, body, 0, 0, 0x29000001, "[10.1.1.5] [vol $(id) 1] [0]\n"},
      {"delete", 0x87, body, 0, 0, 0x29000003, "[10.1.1.5] [vol $(id) 1] [1]\n"},
      {"attach", 0x89, body, 0, 0, 0x29000009, "[10.1.1.5] [vol $(id) 1] [2]\n"},
      {"detach", 0x8B, body, 0, 0, 0x2900000B, "[10.1.1.5] [vol $(id) 1] [3]\n"},
      {"failed at the VBS", 0x85, body, 9, 0, 0x29000001, ""},
      {"159 bytes", 0x85, body.substr(0, 159), 0, DA_ERR_PARA, 0, ""},
      {"no float IP", 0x85, Field("", 64) + Field(name, 96) + std::string(120, 'p'), 0, DA_ERR_PARA, 0, ""},
      {"no volume name", 0x85, Field("10.1.1.5", 64) + Field("", 96) + std::string(120, 'p'), 0, DA_ERR_PARA, 0, ""},
      {"not a command-line code", 0x55, body, 0, DA_ERR_PARA, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    unlink(box_.Path("/calls").c_str());
    vbs_a_.SetReply(Reply(StorageReply::Mode::kAnswer, c.vbs_ret, ""));
    size_t before = vbs_a_.Requests().size();
    Answer a;
    ASSERT_EQ(Run(norvane_agent_op_vbs_cli, MgmtRequest(c.type, c.body), &a), c.result);
    if (c.result != 0) {
      EXPECT_EQ(vbs_a_.Requests().size(), before);
      continue;
    }
    ASSERT_TRUE(a.got);
    EXPECT_EQ(a.status, c.vbs_ret);
    auto reqs = vbs_a_.Requests();
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(+reqs.back().head.cmd_type, c.cmd);
    EXPECT_EQ(reqs.back().body.substr(0, name.size()), name) << "the body starts at the volume name";
    // The script runs on the channel's thread before the answer is written.
    EXPECT_EQ(box_.Calls(), c.calls.empty() ? "" : "norvane_agent_refresh_volume.sh " + c.calls);
  }
}

}  // namespace
