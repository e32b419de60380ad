#include "version/v1/node_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "config/oru_sys_val.h"
#include "deploy/deploy_test_support.h"
#include "disk/dido_types.h"
#include "handlers/deploy_test_support.h"
#include "supervision/client_tables_test_support.h"
#include "supervision/presence.h"
#include "supervision/storage_pool.h"
#include "utility/norvane_agent_err.h"

namespace {

using deploy_test::Req;
using deploy_test::Wire;
using node_deploy_test::DeployTest;

constexpr const char *kOwnManager = "10.0.0.1";

struct Medium {
  uint8_t type;
  uint32_t slot;
  std::string esn;
};

struct CheckBody {
  uint8_t version = 52;
  std::string manager_ip = kOwnManager;
  std::string type = "osd";
  uint16_t pool = 0xFFFF;
  uint16_t multi_flag = 0;
  std::vector<Medium> media;
  int media_num = -1;  // -1: the entries' number
};

// The 16-byte layout for the old class, the 64-byte one otherwise, at its offsets.
Wire BuildCheck(const CheckBody &b) {
  const bool wide = b.version >= 42 && b.version != 50;
  Wire w;
  w.Text(b.manager_ip, wide ? 64 : 16).Text(b.type, 16).Le16(b.pool).Le16(b.multi_flag);
  w.Le16(static_cast<uint16_t>(b.media_num < 0 ? b.media.size() : static_cast<size_t>(b.media_num)));
  for (const Medium &m : b.media) w.U8(m.type).Le32(m.slot).Text(m.esn, 64);
  return w;
}

// A node whose management service is kOwnManager; pool 3 has OSD slot 20 recorded.
class NodeCheck : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "%s", kOwnManager);
    g_agent_sys_val.sys_multi_fs_switch = 0;
    clear_all_pool_storage_info();
    auto pool = std::make_unique<storage_param>();
    pool->pool_param.poolId = 3;
    pool->pool_param.own_side = 1;
    std::fill(std::begin(pool->osd_slot_list), std::end(pool->osd_slot_list), static_cast<nrv_u16>(POOL_SLOT_END));
    pool->osd_slot_list[0] = 20;
    ASSERT_EQ(save_pool_storage_info_2_mem(pool.get()), 0);
  }
  void TearDown() override {
    clear_all_pool_storage_info();
    free_vbs_op_info();
    DeployTest::TearDown();
  }
  static int Check(const CheckBody &b) {
    Req r(BuildCheck(b), b.version);
    norvane_agent_rsp_hdr rsp{};
    check_node_v1(&r.req, &rsp);
    EXPECT_EQ(rsp.length, 0u);
    return rsp.status;
  }
  static process_node_s *Osd(const char *sn, int is_monitor, int out_reason, nrv_u16 pool = 5) {
    process_node_s *n = Link("OSD", sn, pool);
    n->process.is_monitor = is_monitor;
    n->process.out_reason = out_reason;
    return n;
  }
};

TEST_F(NodeCheck, BodyLengths) {
  struct Case {
    const char *name;
    uint8_t version;
    int media, media_num, extra;  // entries built, count written (-1: entries), bytes appended
    int status;
  } const cases[] = {
      {"old layout, no media", 1, 0, -1, 0, 0},
      {"old layout, one byte more", 1, 0, -1, 1, DA_ERR_PARA},
      {"old layout at version 50", 50, 1, -1, 0, 0},
      {"wide layout at version 42", 42, 1, -1, 0, 0},
      {"128 media", 52, 128, -1, 0, 0},
      {"129 media with a matching length", 52, 129, -1, 0, DA_ERR_PARA},
      {"count above the entries", 52, 1, 2, 0, DA_ERR_PARA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CheckBody b;
    b.version = c.version;
    b.media.assign(static_cast<size_t>(c.media), Medium{DIDO_MEDIA_TYPE_NVME_SSD, 30, ""});
    b.media_num = c.media_num;
    Wire w = BuildCheck(b);
    w.Fill(static_cast<size_t>(c.extra));
    Req r(w, c.version);
    norvane_agent_rsp_hdr rsp{};
    check_node_v1(&r.req, &rsp);
    EXPECT_EQ(rsp.status, c.status);
  }
  // Versions 42 and 50 read the other layout's body as too short or too long.
  CheckBody wide;
  wide.version = 42;
  Req r(BuildCheck(wide), 50);
  EXPECT_EQ(verification_request(&r.req), 1);
  norvane_agent_req_hdr empty{};
  norvane_agent_rsp_hdr rsp{};
  EXPECT_EQ(check_node_v1(&empty, &rsp), DA_ERR_PARA);
}

// Which role the node may still take: the list records stand for present processes.
TEST_F(NodeCheck, Roles) {
  struct Case {
    const char *name;
    void (*node)();  // records linked before the check
    void (*edit)(CheckBody &);
    int status;
  } const cases[] = {
      {"empty node, OSD", [] {}, [](CheckBody &) {}, 0},
      {"OSD in capitals", [] { Osd("SN1", 0, 0); }, [](CheckBody &b) {
         b.type = "OSD";
         b.media = {{DIDO_MEDIA_TYPE_SATA_HDD, 31, "SN1"}};
       }, NRV_ERROR_OSD_EXIST},
      {"MDC in capitals is no role", [] {}, [](CheckBody &b) { b.type = "MDC"; }, DA_ERR_CHECK_NODE},
      {"unknown role", [] {}, [](CheckBody &b) { b.type = "xyz"; }, DA_ERR_CHECK_NODE},
      {"OSDs of the pool", [] { Osd("SN9", 0, 0, 3); }, [](CheckBody &b) { b.pool = 3; }, NRV_ERROR_OSD_EXIST},
      {"OSDs of another pool", [] { Osd("SN9", 0, 0, 4); }, [](CheckBody &b) { b.pool = 3; }, 0},
      {"HDD slot of a pool", [] {}, [](CheckBody &b) { b.media = {{DIDO_MEDIA_TYPE_SATA_HDD, 20, ""}}; }, NRV_ERROR_OSD_EXIST},
      {"PCIe slot of a pool", [] {}, [](CheckBody &b) { b.media = {{DIDO_MEDIA_TYPE_PCIE_SSD, 20, ""}}; }, 0},
      {"NVMe slot of a pool", [] {}, [](CheckBody &b) { b.media = {{DIDO_MEDIA_TYPE_NVME_SSD, 20, ""}}; }, 0},
      {"serial of a supervised OSD", [] { Osd("SN1", 0, 0); },
       [](CheckBody &b) { b.media = {{DIDO_MEDIA_TYPE_NVME_SSD, 30, "SN1"}}; }, NRV_ERROR_OSD_EXIST},
      {"serial of a suspended OSD that is out", [] { Osd("SN1", 1, 3); },
       [](CheckBody &b) { b.media = {{DIDO_MEDIA_TYPE_NVME_SSD, 30, "SN1"}}; }, NRV_ERROR_OSD_EXIST},
      {"serial of a suspended OSD not out", [] { Osd("SN1", 1, 0); },
       [](CheckBody &b) { b.media = {{DIDO_MEDIA_TYPE_NVME_SSD, 30, "SN1"}}; }, 0},
      {"serial of no OSD", [] { Osd("SN1", 0, 0); },
       [](CheckBody &b) { b.media = {{DIDO_MEDIA_TYPE_NVME_SSD, 30, "SN2"}}; }, 0},
      {"mdc with ZooKeeper and MDC", [] {
         Link("ZK", "ZKSN01");
         Link("MDC", "");
       }, [](CheckBody &b) { b.type = "mdc"; }, NRV_ERROR_ZK_EXIST},
      {"only_mdc with MDC", [] { Link("MDC", ""); }, [](CheckBody &b) { b.type = "only_mdc"; }, NRV_ERROR_MDC_EXIST},
      {"only_mdc on an empty node", [] {}, [](CheckBody &b) { b.type = "only_mdc"; }, 0},
      // A VBS is present when the management address has a VBS client record.
      {"vbs without a client record", [] { free_vbs_op_info(); }, [](CheckBody &b) { b.type = "vbs"; }, 0},
      {"vbs with a client record", [] {
         free_vbs_op_info();
         AddVbsManager(kOwnManager, {{3, 0}});
       }, [](CheckBody &b) { b.type = "vbs"; }, NRV_ERROR_VBS_EXIST},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    process_monitor_lists_reset();
    c.node();
    CheckBody b;
    c.edit(b);
    EXPECT_EQ(Check(b), c.status);
  }
}

// Another management service may share the node only when both sides allow it; its own passes always.
TEST_F(NodeCheck, MultiFileSystem) {
  struct Case {
    const char *name;
    const char *manager;
    bool mdc_present, osd_present;
    int switch_on, flag;
    const char *type;
    int status;
  } const cases[] = {
      {"own service, switch off", kOwnManager, true, false, 0, 0, "osd", 0},
      {"other service, empty node", "10.0.0.2", false, false, 0, 0, "osd", 0},
      {"other service, switch off", "10.0.0.2", true, false, 0, 1, "osd", DA_ERR_CHECK_NODE},
      {"other service, flag off", "10.0.0.2", true, false, 1, 0, "osd", DA_ERR_CHECK_NODE},
      {"other service, both on", "10.0.0.2", true, false, 1, 1, "osd", 0},
      {"other service, OSD present", "10.0.0.2", false, true, 1, 1, "osd", DA_ERR_CHECK_NODE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    process_monitor_lists_reset();
    if (c.mdc_present) Link("MDC", "");
    if (c.osd_present) Osd("SN1", 0, 0);
    g_agent_sys_val.sys_multi_fs_switch = c.switch_on;
    CheckBody b;
    b.manager_ip = c.manager;
    b.multi_flag = static_cast<uint16_t>(c.flag);
    b.type = c.type;
    EXPECT_EQ(Check(b), c.status);
  }
}

// The NUL ends go into the body; a full-width serial is compared within its field.
TEST(NodeCheckBody, EndsTextsInPlace) {
  CheckBody b;
  b.manager_ip = std::string(64, 'm');
  b.type = std::string(16, 't');
  b.media = {{DIDO_MEDIA_TYPE_NVME_SSD, 1, std::string(64, 's')}};
  Req r(BuildCheck(b), 52);
  ASSERT_EQ(verification_request_v51(&r.req), 0);
  const auto *req = reinterpret_cast<const check_node_v51_req *>(r.req.value);
  EXPECT_EQ(strlen(req->manager_ip), 63u);
  EXPECT_EQ(strlen(req->type), 15u);
  EXPECT_EQ(strlen(req->media_entrys[0].dev_esn), 63u);
}

}  // namespace
