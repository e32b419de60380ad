#include "version/v1/osd_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "deploy/deploy_hb_test_support.h"
#include "dido/media_table.h"
#include "handlers/deploy_test_support.h"
#include "supervision/monitor_ops.h"
#include "supervision/process_monitor.h"
#include "utility/norvane_agent_err.h"

namespace {

using deploy_test::Req;
using deploy_test::Wire;
using node_deploy_test::StartTest;

struct Entry {
  std::string sn;
  uint16_t pool;
  uint16_t vnode = 0;
};

// The version-52 body in network order: osd_info_len, then 1,122-byte entries at their offsets.
Wire MonitorBody(const std::vector<Entry> &entries) {
  Wire list;
  for (const Entry &e : entries) {
    list.Text(e.sn, 64).Be16(e.pool).Be16(1).Be16(2).Be16(4).Be16(10).U8(1).Text("10.1.0.7", 64).Fill(64 * 7);
    list.Be16(10007).U8(1).Be32(1000).Be32(10).U8(0).Be16(0).U8(1).Text("10.3.0.7", 64).Fill(64 * 7);
    list.Be16(e.vnode).Fill(6);
  }
  return Wire().Be32(static_cast<uint32_t>(list.size())).Add(list);
}

// With the monitor's epoll set and OSD FIFO state of the start fixture: pools 3 (running, osd_status 1) and 4 (not yet running); the disks of D1 to D3 in the media table.
class OsdMonitor : public StartTest {
 protected:
  void SetUp() override {
    StartTest::SetUp();
    clear_all_pool_storage_info();
    for (auto [pool, status] : {std::pair{3, 1}, std::pair{4, 0}}) {
      auto p = std::make_unique<storage_param>();
      p->pool_param.poolId = static_cast<nrv_u16>(pool);
      p->pool_param.own_side = 1;
      p->pool_param.stoarge_type = DIDO_MEDIA_TYPE_SATA_HDD;  // OSD disks are looked up among the HDDs
      p->osd_status = status;
      std::fill(std::begin(p->osd_slot_list), std::end(p->osd_slot_list), static_cast<nrv_u16>(POOL_SLOT_END));
      ASSERT_EQ(save_pool_storage_info_2_mem(p.get()), 0);
    }
    AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sda;");
    nrv_test::WriteMediaTable(root_->root(), {{"sda", "SYS-A", DIDO_MEDIA_TYPE_SATA_HDD, 0},
                                              {"sdb", "D1", DIDO_MEDIA_TYPE_SATA_HDD, 11},
                                              {"sdc", "D2", DIDO_MEDIA_TYPE_SATA_HDD, 12},
                                              {"sdd", "D3", DIDO_MEDIA_TYPE_SATA_HDD, 13}});
  }
  void TearDown() override {
    clear_all_pool_storage_info();
    StartTest::TearDown();
  }
  static int Send(const std::vector<Entry> &entries) {
    Req r(MonitorBody(entries), 52);
    norvane_agent_rsp_hdr rsp{};
    norvane_agent_add_osd_info_to_monitor(&r.req, &rsp);
    EXPECT_EQ(rsp.length, 0u);
    return rsp.status;
  }
  static int CallsOf(const char *sub) {
    int n = 0;
    for (const std::string &l : CallLines()) n += l.find(sub) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(OsdMonitor, RegistersTheListedOsds) {
  EXPECT_EQ(Send({{"D1", 3, 5}, {"D2", 3}}), 0);
  for (const char *line : {"osd_3_1_para=D1", "osd_3_2_para=D2"}) EXPECT_NE(File().find(line), std::string::npos) << File();
  process_node_s copy{};
  ASSERT_EQ(process_monitor_get_process("OSD", "D1", &copy), 0);
  EXPECT_EQ(copy.poolId, 3);
  EXPECT_EQ(check_osd_monitor_info_by_poolid(3), 1);
  EXPECT_EQ(check_osd_monitor_info_by_poolid(4), 0);
  // A running pool has its flush configuration reset and its OSD configuration checked.
  EXPECT_EQ(CallsOf("[clear_flush_cfg]"), 1);
  EXPECT_EQ(CallsOf("[check_osd_conf] [3]"), 1);
}

TEST_F(OsdMonitor, StatusTable) {
  struct Case {
    const char *name;
    std::vector<Entry> entries;
    const char *reply;
    int status;
    std::vector<const char *> registered;
    int conf_checks;
  } const cases[] = {
      {"first pool unknown", {{"D1", 9}, {"D2", 3}}, nullptr, DA_ERR_POOL_NOT_FOUND, {}, 0},
      {"pool not yet running", {{"D1", 4}}, nullptr, 0, {"osd_4_1_para=D1"}, 0},
      {"configuration broken", {{"D1", 3}}, "norvane_agent_handle.sh check_osd_conf* result=1;value=no;",
       DA_ERR_OSD_CONF_IS_MISSING, {}, 1},
      {"flush reset fails", {{"D1", 3}}, "norvane_agent_handle.sh clear_flush_cfg result=1;value=no;", 0,
       {"osd_3_1_para=D1"}, 1},
      {"one of three has no disk", {{"D1", 3}, {"NODISK", 3}, {"D3", 3}}, nullptr, DA_ERR_PROCESS_MONITOR,
       {"osd_3_1_para=D1", "=D3"}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.reply != nullptr) AddReply(c.reply);
    EXPECT_EQ(Send(c.entries), c.status);
    const std::string file = File();
    for (const char *line : c.registered) EXPECT_NE(file.find(line), std::string::npos) << line << "\n" << file;
    if (c.registered.empty()) {
      EXPECT_EQ(file.find("_para="), std::string::npos) << file;
    }
    EXPECT_EQ(CallsOf("[check_osd_conf]"), c.conf_checks);
  }
}

TEST_F(OsdMonitor, RefusedBodies) {
  norvane_agent_rsp_hdr rsp{};
  norvane_agent_req_hdr empty{};
  empty.version = 52;
  EXPECT_EQ(norvane_agent_add_osd_info_to_monitor(&empty, &rsp), DA_ERR_ANALYZE_REQ_HDR);
  Wire none = Wire().Be32(0);
  Req r(none, 52);
  EXPECT_EQ(norvane_agent_add_osd_info_to_monitor(&r.req, &rsp), DA_ERR_ANALYZE_REQ_HDR);
  EXPECT_EQ(File(), "");
}

}  // namespace
