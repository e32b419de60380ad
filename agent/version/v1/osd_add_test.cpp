#include "version/v1/osd_add.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deploy/deploy_test_support.h"
#include "deploy/osd_deploy_seams.h"
#include "dido/media_table.h"
#include "disk/disk_treat.h"
#include "disk/ssd_slots.h"
#include "handlers/cluster_sn_params.h"
#include "handlers/deploy_req_decode.h"
#include "handlers/deploy_test_support.h"
#include "utility/norvane_agent_err.h"
#include "version/v1/versioned_test_support.h"

namespace {

using deploy_test::Req;
using deploy_test::Wire;
using node_deploy_test::DeployTest;
using versioned_test::Block;
using versioned_test::MdcBytes;
using versioned_test::Osd;
using versioned_test::OsdBytes;
using versioned_test::Params;

uint32_t OsdWidth(uint8_t version) { return version == 52 ? 1122 : (version == 51 || (version >= 42 && version <= 49)) ? 352 : 160; }
uint32_t MdcWidth(uint8_t version) { return version == 52 ? 644 : 260; }

struct OsdBody {
  uint8_t version = 52;
  uint16_t pool = 3;
  uint8_t own_side = 1;
  std::string ctrl_ip = "192.168.9.7";
  int osds = 2;
  int mdcs = 1;
  Params osd_params = {{"osd_log", "1"}};
  Params global = {{"g_cluster_id", "5"}};
  Params pool_params = {{"pool_k", "v"}};
  std::vector<std::string> main_esns = {"MAIN1"};
  std::vector<std::string> cache_esns = {"CACHE1", "CACHE2"};
};

Wire Esns(const std::vector<std::string> &esns) {
  Wire w;
  for (const std::string &e : esns) w.Text(e, 64);
  return Wire().Le16(static_cast<uint16_t>(w.size())).Add(w);
}

Wire OsdList(const OsdBody &b) {
  Wire entries;
  for (int i = 0; i < b.osds; ++i) {
    Osd o;
    o.sn = "OSD" + std::to_string(i);
    o.slot = static_cast<uint16_t>(10 + i);
    entries.Add(OsdBytes(o, OsdWidth(b.version)));
  }
  return Wire().Le32(static_cast<uint32_t>(entries.size())).Add(entries);
}

// Mode "add_osd" at its offsets, little-endian.
Wire BuildOsd(const OsdBody &b) {
  Wire w;
  w.Le16(b.pool).U8(b.own_side);
  if (b.version == 52) w.Text(b.ctrl_ip, 64);
  w.Add(OsdList(b));
  Wire mdc;
  for (int i = 0; i < b.mdcs; ++i) mdc.Add(MdcBytes(static_cast<uint16_t>(i + 1), "10.1.0.1", "10.3.0.1", 10100, MdcWidth(b.version)));
  w.Le16(static_cast<uint16_t>(mdc.size())).Add(mdc);
  return w.Add(Block(b.osd_params)).Add(Block(b.global)).Add(Block(b.pool_params)).Add(Esns(b.main_esns))
      .Add(Esns(b.cache_esns));
}

// What the deployment double saw.
struct Seen {
  int calls = 0;
  uint8_t version = 0;
  uint16_t pool = 0;
  uint8_t own_side = 0;
  std::string ctrl_ip, first_sn, first_ip, first_be_ip;
  uint32_t osd_info_len = 0;
  uint16_t first_slot = 0, mdc_info_len = 0, first_mdc_id = 0;
  uint16_t osd_param_len = 0, global_len = 0, pool_len = 0;
  uint32_t main_len = 0, cache_len = 0;
};
Seen g_seen;
int g_answer = 0;

int RecordingDeploy(add_osd_req_v52 *req, uint8_t version) {
  Seen &s = g_seen;
  ++s.calls;
  s.version = version;
  s.pool = req->poolId;
  s.own_side = req->own_side;
  s.ctrl_ip = req->ctrl_ip;
  s.osd_info_len = req->osd_info_len;
  if (req->osd_info != nullptr) {
    s.first_sn = req->osd_info[0].osd_sn;
    s.first_slot = req->osd_info[0].slot_no;
    s.first_ip = req->osd_info[0].osd_storage_ips[0];
    s.first_be_ip = req->osd_info[0].osd_storage_be_ips[1];
  }
  s.mdc_info_len = req->mdc_info_len;
  if (req->mdc_info != nullptr) memcpy(&s.first_mdc_id, req->mdc_info, sizeof(s.first_mdc_id));
  s.osd_param_len = req->osd_parameter_len;
  s.global_len = req->global_parameter_len;
  s.pool_len = req->pool_parameter_len;
  s.main_len = req->main_storage_esn.param_len;
  s.cache_len = req->cache_esn.param_len;
  return g_answer;
}

// The node's media hold the disks of OSD0 and OSD1, which the own-side OSDs must name.
class OsdAdd : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    nrv_test::WriteMediaTable(root_->root(), {{"sdb", "OSD0", DIDO_MEDIA_TYPE_SATA_HDD, 10},
                                              {"sdc", "OSD1", DIDO_MEDIA_TYPE_SATA_HDD, 11}});
    g_seen = Seen{};
    g_answer = 0;
    TEST_set_start_add_osd_to_monitor_v52(&RecordingDeploy);
    TEST_reset_cluster_sn();
  }
  void TearDown() override {
    TEST_set_start_add_osd_to_monitor_v52(nullptr);
    TEST_reset_cluster_sn();
    DeployTest::TearDown();
  }
  static int Send(const OsdBody &b) {
    Req r(BuildOsd(b), b.version);
    norvane_agent_rsp_hdr rsp{};
    add_osd_v5(&r.req, &rsp);
    EXPECT_EQ(rsp.length, 0u);
    return rsp.status;
  }
};

// Bodies of every class reach the deployment parsed alike: entries widened to 1,122 bytes, MDC
// entries as they came, the blocks and serial lists by their byte counts.
TEST_F(OsdAdd, EveryClassReachesTheDeploymentParsed) {
  for (uint8_t version : {5, 50, 51, 52}) {
    SCOPED_TRACE(static_cast<int>(version));
    SetUp();
    OsdBody b;
    b.version = version;
    ASSERT_EQ(Send(b), 0);
    const Seen &s = g_seen;
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.version, version);
    EXPECT_EQ(s.pool, 3);
    EXPECT_EQ(s.own_side, 1);
    EXPECT_EQ(s.ctrl_ip, version == 52 ? "192.168.9.7" : "");
    EXPECT_EQ(s.osd_info_len, 2u * 1122u);
    EXPECT_EQ(s.first_sn, "OSD0");
    EXPECT_EQ(s.first_slot, 10);
    EXPECT_EQ(s.first_ip, "10.1.0.7");
    EXPECT_EQ(s.first_be_ip, "10.4.0.7");
    EXPECT_EQ(s.mdc_info_len, MdcWidth(version));
    EXPECT_EQ(s.first_mdc_id, 1);
    EXPECT_EQ(s.osd_param_len, 50 + 2);
    EXPECT_EQ(s.global_len, 50 + 2);
    EXPECT_EQ(s.pool_len, 50 + 2);
    EXPECT_EQ(s.main_len, 64u);
    EXPECT_EQ(s.cache_len, 128u);
  }
}

TEST_F(OsdAdd, StatusTable) {
  struct Case {
    const char *name;
    void (*edit)(OsdBody &);
    int answer;  // the deployment double's result
    int status;
    bool deployed;
  };
  const Case cases[] = {
      {"deployed", [](OsdBody &) {}, 0, 0, true},
      {"start timed out", [](OsdBody &) {}, DA_ERR_START_PROCESS_TIMEOUT, DA_ERR_START_PROCESS_TIMEOUT, true},
      {"disk not formatted", [](OsdBody &) {}, DISK_TREAT_FORMAT_FAIL, DISK_TREAT_FORMAT_FAIL, true},
      {"other deployment failure", [](OsdBody &) {}, 501013, DA_ERR_ADD_OSD, true},
      {"own OSDs, none listed", [](OsdBody &b) { b.osds = 0; }, 0, DA_ERR_PARA, false},
      {"own OSD not among the media", [](OsdBody &b) { b.osds = 3; }, 0, DA_ERR_PARA, false},
      {"opposite OSD not among the media", [](OsdBody &b) { b.osds = 3; b.own_side = 0; }, 0, 0, true},
      {"opposite OSDs, none listed", [](OsdBody &b) { b.osds = 0; b.own_side = 0; }, 0, 0, true},
      {"no MDC entry", [](OsdBody &b) { b.mdcs = 0; }, 0, DA_ERR_PARA, false},
      {"97 MDC entries", [](OsdBody &b) { b.mdcs = 97; }, 0, DA_ERR_PARA, false},
      {"no OSD parameter", [](OsdBody &b) { b.osd_params.clear(); }, 0, DA_ERR_PARA, false},
      {"no pool parameter", [](OsdBody &b) { b.pool_params.clear(); }, 0, DA_ERR_PARA, false},
      {"no serials", [](OsdBody &b) { b.main_esns.clear(); b.cache_esns.clear(); }, 0, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    g_answer = c.answer;
    OsdBody b;
    c.edit(b);
    EXPECT_EQ(Send(b), c.status);
    EXPECT_EQ(g_seen.calls, c.deployed ? 1 : 0);
  }
}

// The cluster serial of the global parameters is checked from message version 43 on.
TEST_F(OsdAdd, ClusterSerialFromVersion43) {
  for (uint8_t version : {42, 43}) {
    SCOPED_TRACE(static_cast<int>(version));
    SetUp();
    AddReply("norvane_agent_handle.sh query_cluster_sn result=0;value=SN-MINE;");
    OsdBody b;
    b.version = version;
    b.global = {{"g_cluster_sn", "SN-OTHER"}};
    EXPECT_EQ(Send(b), version == 42 ? 0 : DA_ERR_NODE_ESN_NOT_SAME);
    EXPECT_EQ(g_seen.calls, version == 42 ? 1 : 0);
  }
}

TEST_F(OsdAdd, RefusedWithoutBodyAndByTheStandInDeployment) {
  norvane_agent_rsp_hdr rsp{};
  norvane_agent_req_hdr empty{};
  empty.version = 52;
  EXPECT_EQ(add_osd_v5(&empty, &rsp), DA_ERR_PARA);
  EXPECT_EQ(rsp.status, DA_ERR_PARA);
  // Without a deployment built in, the command fails rather than answering success.
  TEST_set_start_add_osd_to_monitor_v52(nullptr);
  EXPECT_EQ(Send(OsdBody{}), DA_ERR_ADD_OSD);
  EXPECT_EQ(tavirn_switch_osd_v51(), 1);
  TEST_set_tavirn_start_switch_osd_to_monitor_v51([] { return 0; });
  EXPECT_EQ(tavirn_switch_osd_v51(), 0);
  TEST_set_tavirn_start_switch_osd_to_monitor_v51(nullptr);
}

// The control address is read only in mode "add_osd": a list-class body cut inside it is refused,
// while the disk expansion form has none and goes from the OSD list to the serial lists.
TEST(OsdAddBody, ControlAddressAndExpansionMode) {
  Wire cut = Wire().Le16(3).U8(1).Text("192.168.9.7", 63);
  Req short_ctrl(cut, 52);
  EXPECT_EQ(analyze_add_osd_req_v52_from_v1(&short_ctrl.req, "add_osd"), nullptr);

  OsdBody b;
  Wire w = Wire().Le16(3).U8(1).Add(OsdList(b)).Add(Esns(b.main_esns)).Add(Esns(b.cache_esns));
  Req exp(w, 52);
  add_osd_req_v52 *rec = analyze_add_osd_req_v52_from_v1(&exp.req, "expansion_disk");
  ASSERT_NE(rec, nullptr);
  EXPECT_STREQ(rec->ctrl_ip, "");
  EXPECT_EQ(rec->osd_info_len, 2u * 1122u);
  EXPECT_EQ(rec->mdc_info, nullptr);
  EXPECT_EQ(rec->cache_esn.param_len, 128u);
  free_add_osd_req_v52(rec);
}

TEST(OsdAddBody, EveryPrefixIsRefused) {
  for (uint8_t version : {50, 51, 52}) {
    OsdBody b;
    b.version = version;
    b.osds = 1;
    const Wire w = BuildOsd(b);
    for (size_t n = 0; n <= w.size(); ++n) {
      Req r(std::vector<uint8_t>(w.bytes().begin(), w.bytes().begin() + static_cast<long>(n)), version);
      add_osd_req_v52 *rec = analyze_add_osd_req_v52_from_v1(&r.req, "add_osd");
      ASSERT_EQ(rec != nullptr, n == w.size()) << "version " << static_cast<int>(version) << " prefix " << n;
      ASSERT_TRUE(r.Unchanged());
      free_add_osd_req_v52(rec);
    }
  }
}

// 0x913: the pool's SSD OSDs by the handle script into the slot table.
class RefreshOldOsd : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    ssd_osd_info_init();
  }
  void TearDown() override {
    ssd_osd_info_init();
    DeployTest::TearDown();
  }
  static Wire RefreshBody(uint16_t pool, size_t mdc_width = 644) {
    return Wire().Le16(pool).Add(MdcBytes(7, "10.1.0.7", "10.3.0.7", 10100, mdc_width));
  }
  static int Refresh(const Wire &body, uint8_t version = 52) {
    Req r(body, version);
    norvane_agent_rsp_hdr rsp{};
    norvane_agent_refresh_old_osd_info(&r.req, &rsp);
    EXPECT_EQ(rsp.length, 0u);
    return rsp.status;
  }
  static std::vector<std::string> Table() {
    std::vector<std::string> out;
    for (int i = 0; i < ssd_osd_info_list.ssd_osd_num; ++i) {
      const ssd_osd_info_t &e = ssd_osd_info_list.ssd_osd_info[i];
      out.push_back(std::string(e.esn) + " " + e.phy_esn + " " + std::to_string(e.phy_no) + " " +
                    std::to_string(e.slot_no));
    }
    return out;
  }
};

TEST_F(RefreshOldOsd, Replies) {
  const std::string reply = "norvane_agent_handle.sh get_osd_info* ";
  struct Case {
    const char *name;
    std::string reply;  // empty: the stand-in's default
    int status;
    std::vector<std::string> table;
  } const cases[] = {
      {"two pieces of one card", "result=0;value=osd_info:vSlot=3@slot=7@esn=S#vSlot=4@slot=8@esn=S;", 0,
       {"S_3 S 7 3", "S_4 S 8 4"}},
      {"third piece without serial", "result=0;value=osd_info:vSlot=3@slot=7@esn=S#vSlot=4@slot=8@esn=S#vSlot=5@slot=9;",
       1, {"S_3 S 7 3", "S_4 S 8 4"}},
      {"script fails", "result=1;value=no;", 1, {}},
      {"no osd_info", "", 1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (!c.reply.empty()) AddReply(reply + c.reply);
    EXPECT_EQ(Refresh(RefreshBody(3)), c.status);
    EXPECT_EQ(Table(), c.table);
  }
  EXPECT_EQ(CallLines().back(), "norvane_agent_handle.sh [get_osd_info] [3] [7] [10.1.0.7] [10100]");
}

TEST_F(RefreshOldOsd, RefusedBodies) {
  Wire short52 = RefreshBody(3);
  short52.bytes().pop_back();
  EXPECT_EQ(Refresh(short52), DA_ERR_PARA);
  // Below version 52 the entry is still read with 644 bytes: a 260-byte one is refused.
  EXPECT_EQ(Refresh(RefreshBody(3, 260), 51), DA_ERR_PARA);
  EXPECT_EQ(Refresh(RefreshBody(0xFFFF)), DA_ERR_PARA);
  EXPECT_EQ(Calls().find("get_osd_info"), std::string::npos);
  EXPECT_EQ(Refresh(RefreshBody(3), 51), 1);  // 644 bytes at version 51 are read; the default reply has no list
}

// A full table stops the refresh with 1, keeping the pieces added before.
TEST_F(RefreshOldOsd, FullTableStops) {
  ssd_osd_info_list.ssd_osd_num = SSD_OSD_MAX_NUM - 1;
  AddReply("norvane_agent_handle.sh get_osd_info* result=0;value=osd_info:vSlot=3@slot=7@esn=S#vSlot=4@slot=8@esn=S;");
  EXPECT_EQ(Refresh(RefreshBody(3)), 1);
  EXPECT_EQ(ssd_osd_info_list.ssd_osd_num, SSD_OSD_MAX_NUM);
  EXPECT_STREQ(ssd_osd_info_list.ssd_osd_info[SSD_OSD_MAX_NUM - 1].esn, "S_3");
}

}  // namespace
