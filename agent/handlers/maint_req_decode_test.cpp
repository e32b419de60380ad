#include "handlers/maint_req_decode.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "config/agent_ip.h"
#include "handlers/deploy_test_support.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_test_support.h"

namespace {

using deploy_test::Req;
using deploy_test::Wire;

class MaintBody : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(log_.ok()); }
  std::string Log() const { return log_.Text(); }
  nrv_test::TempRoot root_;
  nrv_test::RunLog log_{root_};
};

TEST_F(MaintBody, SystemParameters) {
  Wire block = Wire().Param("osd_flush", "1").Param("admin_password", "Secret#1");
  Req ok(Wire().Be16(static_cast<uint16_t>(block.size())).Add(block), 0, 0xF01);
  set_sys_para_req *rec = analyze_set_sys_para_req(ok.p());
  ASSERT_NE(nullptr, rec);
  EXPECT_TRUE(ok.Unchanged());
  EXPECT_EQ(block.size(), rec->sys_para_len);
  EXPECT_STREQ("osd_flush", rec->sys_para->key);
  free_sys_para_req(rec);
  // The parameter check shows no secret value.
  EXPECT_EQ(std::string::npos, Log().find("Secret#1"));
  for (const Wire &bad : {Wire().Be16(1).U8(0), Wire().Be16(2), Wire().Be16(200).Add(block)}) {
    Req r(bad);
    EXPECT_EQ(nullptr, analyze_set_sys_para_req(r.p()));
  }
}

TEST_F(MaintBody, FixedShapesNeedTheirLeastLength) {
  Wire kick = Wire().Be16(9).U8(2).Be16(36);
  for (int i = 0; i < 36; ++i) kick.Text("OSD" + std::to_string(i), 64).Fill(8);
  kick.Fill(32);
  ASSERT_EQ(2629u, kick.size());
  {
    Req r(kick);
    fast_knick_out_disk_req *rec = analyze_fast_knick_out_disk_req(r.p());
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(9, +rec->pool_id);
    EXPECT_EQ(36, +rec->osd_num);
    EXPECT_STREQ("OSD35", rec->osds[35].osd_esn);
    free(rec);
    Wire k37 = kick;
    k37.bytes()[4] = 37;
    Req r37(k37);
    EXPECT_EQ(nullptr, analyze_fast_knick_out_disk_req(r37.p()));
    Wire cut = kick;
    cut.bytes().pop_back();
    Req rc(cut);
    EXPECT_EQ(nullptr, analyze_fast_knick_out_disk_req(rc.p()));
    EXPECT_NE(std::string::npos, Log().find("msg len is wrong,need_len=2629 real_len=2628."));
  }
  {
    Req r(Wire().Fill(64, 'E').Be16(300));
    force_ssd_cache_out_req *rec = analyze_force_ssd_cache_out_req(r.p());
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(std::string(63, 'E'), rec->esn);
    EXPECT_EQ(300, rec->pool_id);
    free(rec);
    Req short_one(Wire().Fill(65));
    EXPECT_EQ(nullptr, analyze_force_ssd_cache_out_req(short_one.p()));
  }
  {
    Req r(Wire().Be16(513));
    query_capacity_info_from_mdc_req *rec = analyze_query_capacity_info_from_mdc_req(r.p());
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(513, rec->pool_id);
    free(rec);
    Req one(Wire().U8(1));
    EXPECT_EQ(nullptr, analyze_query_capacity_info_from_mdc_req(one.p()));
  }
  {
    Req r(Wire().Be16(4).Text("CACHE", 64).Be16(1).Be16(2).Be16(3).Be16(0x0405).Fill(10));
    replace_ssd_cache_req *rec = analyze_replace_ssd_cache_req(r.p());
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(4, +rec->pool_id);
    EXPECT_STREQ("CACHE", rec->cache_esn);
    EXPECT_EQ(0x0405, +rec->cache_slot_id);
    free(rec);
    Req short_one(Wire().Fill(73));
    EXPECT_EQ(nullptr, analyze_replace_ssd_cache_req(short_one.p()));
  }
}

TEST_F(MaintBody, IscsiPortalWidthsFollowTheMessageVersion) {
  struct Case {
    const char *name;
    uint8_t version;
    size_t width;  // manager address width in the body
    size_t extra;  // bytes after the least length (may be negative through cut)
    bool cut;      // one byte short
  } cases[] = {
      {"version 52", 52, 64, 0, false}, {"version 41", 41, 16, 0, false}, {"version 50", 50, 16, 5, false},
      {"version 51 short", 51, 64, 0, true}, {"version 0 short", 0, 16, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Wire w = Wire().Text("192.168.0.10", c.width).Text("10.9.9.9", 64).Be32(3260).Fill(8).Fill(c.extra);
    if (c.cut) w.bytes().pop_back();
    for (bool add : {true, false}) {
      Req r(w, c.version);
      add_iscsi_portal_req *rec = add ? analyze_add_iscsi_portal(r.p()) : analyze_del_iscsi_portal(r.p());
      if (c.cut) {
        EXPECT_EQ(nullptr, rec);
        continue;
      }
      ASSERT_NE(nullptr, rec);
      EXPECT_STREQ("192.168.0.10", rec->manager_ip);
      EXPECT_STREQ("10.9.9.9", rec->ip);
      EXPECT_EQ(3260, rec->port);
      free(rec);
    }
  }
  struct Query {
    uint8_t version;
    size_t len;
    bool ok;
  } queries[] = {{52, 64, true}, {52, 65, false}, {41, 16, true}, {41, 64, false}, {42, 16, false}};
  for (const Query &q : queries) {
    SCOPED_TRACE(q.len);
    Req r(Wire().Text("10.0.0.1", q.len), q.version);
    qry_iscsi_portal_req *rec = analyze_qry_iscsi_portal(r.p());
    EXPECT_EQ(q.ok, rec != nullptr);
    if (rec != nullptr) {
      EXPECT_STREQ("10.0.0.1", rec->manager_ip);
    }
    free(rec);
  }
}

TEST_F(MaintBody, DiskInquiryIsExactlyFiftyBytes) {
  scan_disk_req_t out;
  memset(&out, 'x', sizeof(out));
  Req ok(Wire().Fill(48, 'S').Be16(12));
  EXPECT_EQ(0, analyze_scan_disk_req(ok.p(), &out));
  EXPECT_EQ(std::string(47, 'S'), out.disk_type);
  EXPECT_EQ(12, out.poolId);
  for (size_t len : {49u, 51u, 0u}) {
    SCOPED_TRACE(len);
    Req r(Wire().Fill(len));
    EXPECT_EQ(DA_ERR_PARA, analyze_scan_disk_req(r.p(), &out));
  }
  EXPECT_EQ(DA_ERR_PARA, analyze_scan_disk_req(ok.p(), nullptr));
}

TEST_F(MaintBody, MediumRequestsHoldOneToFiveHundredTwelveRecords) {
  auto body = [](uint32_t num, size_t records) {
    Wire w = Wire().Be32(num);
    for (size_t i = 0; i < records; ++i) w.Be32(static_cast<uint32_t>(i)).Fill(64, 'e').Text("m" + std::to_string(i), 64);
    return w;
  };
  Wire full = body(512, 512);
  ASSERT_EQ(67588u, full.size());
  Req r(full);
  OpMediaReq *rec = AnalyzeOpMediaReq(r.p());
  ASSERT_NE(nullptr, rec);
  EXPECT_EQ(512u, rec->media_num);
  EXPECT_EQ(511u, +rec->p_media_info[511].slot_no);
  EXPECT_EQ(std::string(63, 'e'), rec->p_media_info[511].media_esn);
  EXPECT_STREQ("m511", rec->p_media_info[511].media_name);
  free(rec);
  for (Wire bad : {body(513, 513), body(0, 0), body(2, 1), Wire().Fill(3)}) {
    Req rb(bad);
    EXPECT_EQ(nullptr, AnalyzeOpMediaReq(rb.p()));
  }
}

TEST_F(MaintBody, CacheQueryCarriesUpTo49152Serials) {
  Req none(Wire().Text("ssd", 48).U8(1).Be16(0));
  query_cache_req_t *rec = analyze_query_cache_req(none.p());
  ASSERT_NE(nullptr, rec);
  EXPECT_EQ(0, +rec->cache_num);
  EXPECT_STREQ("ssd", rec->cache_type);
  free(rec);
  Req two(Wire().Text("ssd", 48).U8(0).Be16(2).Text("A", 64).Text("B", 64));
  rec = analyze_query_cache_req(two.p());
  ASSERT_NE(nullptr, rec);
  EXPECT_EQ(2, +rec->cache_num);
  EXPECT_STREQ("B", rec->cache_esn[1]);
  free(rec);
  Req too_many(Wire().Text("ssd", 48).U8(0).Be16(49153));
  EXPECT_EQ(nullptr, analyze_query_cache_req(too_many.p()));
  Req short_list(Wire().Text("ssd", 48).U8(0).Be16(2).Text("A", 64));
  EXPECT_EQ(nullptr, analyze_query_cache_req(short_list.p()));
  EXPECT_NE(std::string::npos, Log().find("invalid request length: 115/179"));
}

}  // namespace

// The body tables the client prints give an address field the width the agent's decoders take at every
// message version.
TEST(RequestLayouts, AddressWidthIsTheAgents) {
  for (int v = 0; v <= 255; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(static_cast<uint32_t>(get_ip_len_from_version(static_cast<uint8_t>(v))),
              BodyAddressLen(static_cast<uint8_t>(v)));
  }
}
