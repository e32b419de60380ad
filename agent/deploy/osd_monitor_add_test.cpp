#include "osd_monitor_add.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/agent_ip.h"
#include "config/oru_ini.h"
#include "config/oru_runtime_cfg.h"
#include "deploy/osd_deploy_seams.h"
#include "deploy/osd_neighbour_seams.h"
#include "deploy_test_support.h"
#include "handlers/deploy_req_decode.h"
#include "handlers/osd_list_test_support.h"
#include "supervision/storage_pool.h"
#include "utility/norvane_agent_err.h"

namespace {

using node_deploy_test::DeployTest;
using node_deploy_test::kUsbInfo;
using node_deploy_test::kUsbMon;

using ReqPtr = std::unique_ptr<add_osd_req_v52, decltype(&free_add_osd_req_v52)>;

// A heap request of pool 3 as the decoders give it: an empty serial marks a dead record.
ReqPtr MakeReq(const std::vector<std::pair<std::string, nrv_u16>> &osds, nrv_u8 own_side,
               const std::vector<std::string> &cache = {}) {
  auto *req = static_cast<add_osd_req_v52 *>(calloc(1, sizeof(add_osd_req_v52)));
  req->poolId = 3;
  req->own_side = own_side;
  snprintf(req->ctrl_ip, sizeof(req->ctrl_ip), "192.168.3.4");
  req->osd_info_len = static_cast<nrv_u32>(osds.size() * sizeof(osd_info_v52));
  req->osd_info = static_cast<osd_info_v52 *>(calloc(osds.size() + 1, sizeof(osd_info_v52)));
  for (size_t i = 0; i < osds.size(); ++i) {
    snprintf(req->osd_info[i].osd_sn, sizeof(req->osd_info[i].osd_sn), "%s", osds[i].first.c_str());
    req->osd_info[i].pool_id = 3;
    req->osd_info[i].slot_no = osds[i].second;
    req->osd_info[i].vnode_id = static_cast<nrv_u16>(20 + i);
  }
  // One MDC, in the entry form of message version 52.
  const size_t mdc_size = is_multi_ip_struct_version(52) ? sizeof(mdc_info_v52_from_v1) : sizeof(mdc_info_v51_from_v1);
  req->mdc_info = calloc(1, mdc_size);
  req->mdc_info_len = static_cast<nrv_u16>(mdc_size);
  if (is_multi_ip_struct_version(52)) {
    auto *m = static_cast<mdc_info_v52_from_v1 *>(req->mdc_info);
    *m = mdc_info_v52_from_v1{1, "10.0.0.9", "10.1.0.9", 10500};
  } else {
    auto *m = static_cast<mdc_info_v51_from_v1 *>(req->mdc_info);
    *m = mdc_info_v51_from_v1{1, "10.0.0.9", "10.1.0.9", 10500};
  }
  req->cache_esn.param_len = static_cast<nrv_u16>(cache.size() * 64);
  if (!cache.empty()) {
    req->cache_esn.para = static_cast<char(*)[64]>(calloc(cache.size(), 64));
    for (size_t i = 0; i < cache.size(); ++i) snprintf(req->cache_esn.para[i], 64, "%s", cache[i].c_str());
  }
  return ReqPtr(req, &free_add_osd_req_v52);
}

std::vector<std::string> Serials(const add_osd_req_v52 &req) {
  std::vector<std::string> out;
  for (nrv_u32 i = 0; i < req.osd_info_len / sizeof(osd_info_v52); ++i) out.emplace_back(req.osd_info[i].osd_sn);
  return out;
}

// What the doubles of the neighbouring services were asked.
struct Neighbours {
  static inline std::vector<std::string> calls;
  static inline int regist_ret = 0, ips_ret = 0, monitor_ret = 0, start_ret = 0, pool_ret = 0;
  static inline storage_param pool{};
  static void Install() {
    calls.clear();
    regist_ret = ips_ret = monitor_ret = start_ret = pool_ret = 0;
    set_osd_deploy_regist_fault([](nrv_u8 side) {
      calls.push_back("regist " + std::to_string(side));
      return regist_ret;
    });
    set_osd_deploy_refresh_opposite_ips([](nrv_u8 side, const osd_info_v52 *, nrv_u32 len, nrv_u8 version) {
      calls.push_back("ips " + std::to_string(side) + " " + std::to_string(len / sizeof(osd_info_v52)) + " v" +
                      std::to_string(version));
      return ips_ret;
    });
    set_osd_deploy_start_disk_monitor([] {
      calls.push_back("disk monitor");
      return monitor_ret;
    });
    set_osd_deploy_start_opposite_hdd([](nrv_u16 pool_id) {
      calls.push_back("start opposite " + std::to_string(pool_id));
      return start_ret;
    });
    set_osd_deploy_add_pool_opposite_info([](storage_param *out) {
      calls.push_back("opposite pool");
      *out = pool;
      return pool_ret;
    });
  }
  static void Remove() {
    set_osd_deploy_regist_fault(nullptr);
    set_osd_deploy_refresh_opposite_ips(nullptr);
    set_osd_deploy_start_disk_monitor(nullptr);
    set_osd_deploy_start_opposite_hdd(nullptr);
    set_osd_deploy_add_pool_opposite_info(nullptr);
  }
};

class OsdMonitorAdd : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    Neighbours::Install();
    // What the OSD configuration file asks of the node: its control and plane addresses.
    oru_test::WriteFile(root_->Path("/opt/kelvane/agent/conf/node_control_ip"), "node_control_ip=192.168.3.4\n");
    AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_cluster_ip_and_type result=0;value=192.168.30.11=4;");
    AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_storage_ip_and_type result=0;value=192.168.40.11=4;");
  }
  void TearDown() override {
    if (HasFailure()) ADD_FAILURE() << "script calls:\n" << Calls();
    Neighbours::Remove();
    DeployTest::TearDown();
  }
  static std::string MonitorKey(const char *section, const std::string &key) {
    char value[4096] = {0};
    if (read_profile_string(section, key.c_str(), value, sizeof(value), "", MonitorFile().c_str()) != 0) {
      return "<absent>";
    }
    return value;
  }
  static std::string OppositeClusterKey(const std::string &key) {
    char value[1024] = {0};
    if (read_profile_string("OPPOSITE_NORVANE_CLUSTER_INFO", key.c_str(), value, sizeof(value), "",
                            ClusterInfoFile().c_str()) != 0) {
      return "<absent>";
    }
    return value;
  }
  // Pool 3 recorded for the opposite controller, as the pool creation leaves it.
  static void LayOppositePool() {
    ASSERT_EQ(write_profile_string("OPPOSITE_NORVANE_CLUSTER_INFO", "opposite_osd_3_ssd_media_num", "0",
                                   ClusterInfoFile().c_str()),
              0);
  }
  static int CallsWith(const std::string &text) {
    int n = 0;
    for (const std::string &l : CallLines()) n += l.find(text) != std::string::npos;
    return n;
  }
};

TEST_F(OsdMonitorAdd, DeadSlotScanListsEmptySerialsAndRefusesWhatTheListCannotHold) {
  struct Case {
    const char *name;
    nrv_u32 records, dead_every;  // every dead_every-th record is dead (0: none)
    int ret;
    int listed;
  } const cases[] = {
      {"no dead record", 5, 0, 0, 0},
      {"two dead among six", 6, 3, 0, 2},
      {"128 dead fill the list", 128, 1, 0, 128},
      {"a 129th dead record is refused", 129, 1, DA_ERR_PARA, 128},
      {"more than 49,152 records", 49153, 0, DA_ERR_PARA, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Only what the scan may read is laid: the count check comes before any record is read.
    const nrv_u32 laid = c.records > 200 ? 1 : c.records;
    std::vector<osd_info_v52> recs(laid);
    for (nrv_u32 i = 0; i < laid; ++i) {
      recs[i].slot_no = static_cast<nrv_u16>(100 + i);
      const bool dead = c.dead_every != 0 && (i + 1) % c.dead_every == 0;
      if (!dead) snprintf(recs[i].osd_sn, sizeof(recs[i].osd_sn), "S%u", i);
    }
    std::vector<nrv_u16> slots(OSD_DEAD_SLOT_NUM + 2, 0xFFFF);
    EXPECT_EQ(get_osd_dead_solt_info(recs.data(), c.records, 52, slots.data()), c.ret);
    int listed = 0;
    for (int i = 0; i < OSD_DEAD_SLOT_NUM && slots[i] != 0xFFFF; ++i) ++listed;
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(slots[OSD_DEAD_SLOT_NUM], 0xFFFF) << "nothing written past the list";
    if (c.dead_every == 3) {
      EXPECT_EQ(slots[0], 102);
      EXPECT_EQ(slots[1], 105);
    }
  }
}

TEST_F(OsdMonitorAdd, DeadRecordsAreRemovedKeepingTheOrderOfTheLiveOnes) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, nrv_u16>> osds;
    int ret;
    std::vector<std::string> left;
  } const cases[] = {
      {"all live", {{"A", 1}, {"B", 2}}, 0, {"A", "B"}},
      {"dead in the middle and at the end", {{"A", 1}, {"", 2}, {"C", 3}, {"", 4}}, 0, {"A", "C"}},
      {"all dead", {{"", 1}, {"", 2}}, DA_ERR_MALLOC_FAIL, {"", ""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReqPtr req = MakeReq(c.osds, 1);
    EXPECT_EQ(separate_all_osd_dead_solt_info_v52(req.get()), c.ret);
    EXPECT_EQ(Serials(*req), c.left);
  }
  add_osd_req_v52 none{};
  EXPECT_EQ(separate_all_osd_dead_solt_info_v52(&none), DA_ERR_PARA) << "no list";
}

TEST_F(OsdMonitorAdd, CacheListAppendsWholeSerialsOnce) {
  std::string hundred_one;
  for (int i = 0; i < 101; ++i) hundred_one += (i ? "@C" : "C") + std::to_string(i);
  struct Case {
    const char *name;
    const char *stored;  // nullptr: no key
    std::vector<std::string> add;
    nrv_u16 param_len;  // 0: 64 per serial
    int ret;
    std::string after;  // "<absent>" when no key is written
  } const cases[] = {
      {"first serial, no leading @", nullptr, {"A1"}, 0, 0, "A1"},
      {"A1 is its own serial when A12 is listed", "A12", {"A1"}, 0, 0, "A12@A1"},
      {"already listed", "A1@A12", {"A12", "A1"}, 0, 0, "A1@A12"},
      {"duplicates in the request", "X", {"B", "B", "X"}, 0, 0, "X@B"},
      {"empty pieces of a stored list", "@@A1@", {"A1", "B"}, 0, 0, "A1@B"},
      {"only separators stored", "@", {"B"}, 0, 0, "B"},
      {"63 bytes count as no cache device", nullptr, {"A1"}, 63, 0, "<absent>"},
      {"more than 100 stored serials left unchanged", hundred_one.c_str(), {"N"}, 0, 1, hundred_one},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetFile("[OSD_PROCESS]\n" + (c.stored ? "osd_3_cache=" + std::string(c.stored) + "\n" : std::string()));
    ReqPtr req = MakeReq({}, 1, c.add);
    if (c.param_len != 0) req->cache_esn.param_len = c.param_len;
    EXPECT_EQ(add_pool_cache_to_monitor_file(3, &req->cache_esn, 1), c.ret);
    EXPECT_EQ(MonitorKey("OSD_PROCESS", "osd_3_cache"), c.stored != nullptr && c.after == "<absent>" ? c.stored : c.after);
  }
  SetFile("[OPPOSITE_OSD_PROCESS]\n");
  ReqPtr req = MakeReq({}, 0, {"P1"});
  EXPECT_EQ(add_pool_cache_to_monitor_file(3, &req->cache_esn, 0), 0);
  EXPECT_EQ(MonitorKey("OPPOSITE_OSD_PROCESS", "opposite_osd_3_cache"), "P1");
  EXPECT_EQ(MonitorKey("OSD_PROCESS", "osd_3_cache"), "<absent>") << "the opposite side keeps to its section";
}

TEST_F(OsdMonitorAdd, TwoThreadsEditingOnePoolsCacheListBothLand) {
  SetFile("[OSD_PROCESS]\n");
  auto add = [](char tag) {
    for (int i = 0; i < 15; ++i) {
      ReqPtr req = MakeReq({}, 1, {std::string(1, tag) + std::to_string(i)});
      EXPECT_EQ(add_pool_cache_to_monitor_file(3, &req->cache_esn, 1), 0);
    }
  };
  std::thread a(add, 'A'), b(add, 'B');
  a.join();
  b.join();
  const std::string list = "@" + MonitorKey("OSD_PROCESS", "osd_3_cache") + "@";
  for (char tag : {'A', 'B'}) {
    for (int i = 0; i < 15; ++i) {
      const std::string esn = std::string(1, tag) + std::to_string(i);
      EXPECT_NE(list.find("@" + esn + "@"), std::string::npos) << esn << " lost from " << list;
    }
  }
}

TEST_F(OsdMonitorAdd, OppositeSideAddOnlyRecordsTheOsds) {
  LayOppositePool();
  ClearCalls();
  ReqPtr req = MakeReq({{"OA", 4}, {"", 5}, {"OB", 6}}, 0, {"CA"});
  ASSERT_EQ(start_add_osd_to_monitor_v52(req.get(), 52), 0) << Calls();
  EXPECT_EQ(Serials(*req), (std::vector<std::string>{"OA", "OB"}));
  EXPECT_EQ(Neighbours::calls, (std::vector<std::string>{"ips 0 2 v52", "regist 0"}));
  EXPECT_EQ(MonitorKey("OPPOSITE_OSD_PROCESS", "opposite_osd_3_cache"), "CA");
  EXPECT_NE(File().find("OA"), std::string::npos) << File();
  EXPECT_NE(File().find("OB"), std::string::npos) << File();
  EXPECT_EQ(OppositeClusterKey("opposite_osd_3_slot_list"), "4,6,5,") << "the dead slot stays a slot of the pool";
  EXPECT_EQ(CallsWith("[set_bind]"), 0);
  EXPECT_EQ(CallsWith("[ko_operate]"), 0);
  // The pool's OSD configuration file is written for a later take-over.
  const std::string conf = root_->Path("/opt/kelvane/persistence_layer/osd/conf/osd_3_conf.cfg");
  auto conf_key = [&](const char *section, const char *key) {
    char value[512] = {0};
    return read_profile_string(section, key, value, sizeof(value), "", conf.c_str()) == 0 ? std::string(value)
                                                                                          : std::string("<absent>");
  };
  EXPECT_EQ(conf_key("NRV_MID_RSM", "ctrl_ip"), "192.168.3.4");
  EXPECT_NE(conf_key("NRV_MID_RSM", "osd_mdc_url_2").find("10.0.0.9"), std::string::npos);
  EXPECT_NE(conf_key("NRV_MID_RSM", "osd_mdc_be_url_2").find("10.1.0.9"), std::string::npos);
  EXPECT_EQ(conf_key("NRV_GLOBAL", "ctrl_ip"), "192.168.3.4");
  EXPECT_NE(conf_key("NRV_GLOBAL", "g_local_storage_ip").find("192.168.30.11"), std::string::npos);
  EXPECT_NE(conf_key("NRV_GLOBAL", "g_local_storage_be_ip").find("192.168.40.11"), std::string::npos);
  const std::vector<std::string> lines = CallLines();
  const auto info = std::find(lines.begin(), lines.end(), kUsbInfo);
  ASSERT_NE(info, lines.end()) << Calls();
  EXPECT_NE(std::find(info, lines.end(), kUsbMon), lines.end()) << "cluster information first, then agentMonitor";
}

TEST_F(OsdMonitorAdd, AddStopsAtTheFailingStep) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, nrv_u16>> osds;
    int ips_ret, regist_ret;
    const char *reply;
    int ret;
    std::vector<std::string> neighbours;
  } const cases[] = {
      {"every record dead", {{"", 1}, {"", 2}}, 0, 0, nullptr, DA_ERR_MALLOC_FAIL, {}},
      {"opposite addresses not recorded", {{"OA", 1}}, 1, 0, nullptr, DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL,
       {"ips 0 1 v52"}},
      {"fault handling not registered", {{"OA", 1}}, 0, 1, nullptr, 1, {"ips 0 1 v52", "regist 0"}},
      {"backup copy refused", {{"OA", 1}}, 0, 0,
       "norvane_agent_handle.sh refresh_usb*norvane_cluster_info result=1;value=;",
       DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL, {"ips 0 1 v52", "regist 0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    LayOppositePool();
    if (c.reply != nullptr) AddReply(c.reply);
    Neighbours::ips_ret = c.ips_ret;
    Neighbours::regist_ret = c.regist_ret;
    ReqPtr req = MakeReq(c.osds, 0);
    EXPECT_EQ(start_add_osd_to_monitor_v52(req.get(), 52), c.ret);
    EXPECT_EQ(Neighbours::calls, c.neighbours);
    TearDown();
  }
}

TEST_F(OsdMonitorAdd, UnregisteredNeighboursAnswerFailure) {
  Neighbours::Remove();
  storage_param pool{};
  EXPECT_NE(osd_deploy_regist_fault(1), 0);
  EXPECT_NE(osd_deploy_refresh_opposite_ips(1, nullptr, 0, 52), 0);
  EXPECT_NE(osd_deploy_add_pool_opposite_info(&pool), 0);
  EXPECT_NE(osd_deploy_start_opposite_hdd(3), 0);
  EXPECT_NE(osd_deploy_start_disk_monitor(), 0);
  EXPECT_EQ(tavirn_start_switch_osd_to_monitor_v51(), 543013) << "no opposite pool, no take-over";
}

TEST_F(OsdMonitorAdd, SwitchMovesTheOppositeOsdsWhateverTheStartGives) {
  struct Case {
    const char *name;
    int pool_ret;
    nrv_u8 type;
    int start_ret;
    int ret;
    std::vector<std::string> neighbours;
  } const cases[] = {
      {"taken over", 0, 5, 0, 0, {"opposite pool", "start opposite 3"}},
      {"start failed: slots and entries moved anyway", 0, 5, 1, 0, {"opposite pool", "start opposite 3"}},
      {"no opposite pool parameters", 1, 5, 0, 543013, {"opposite pool"}},
      {"main media not supported", 0, 3, 0, DA_ERR_ILLEGAL_DISK_TYPE, {"opposite pool"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetFile("[OSD_PROCESS]\n[OPPOSITE_OSD_PROCESS]\nopposite_osd_3_num=1\nopposite_osd_3_1_is_monitor=True\n"
            "opposite_osd_3_1_para=PSN\nopposite_osd_3_1_vnode_id=7\n");
    Neighbours::pool_ret = c.pool_ret;
    Neighbours::start_ret = c.start_ret;
    Neighbours::pool = storage_param{};
    Neighbours::pool.pool_param.poolId = 3;
    Neighbours::pool.pool_param.stoarge_type = c.type;
    Neighbours::pool.osd_status = 1;
    Neighbours::pool.osd_min_slot = 2;
    Neighbours::pool.osd_max_slot = 9;
    for (nrv_u16 &s : Neighbours::pool.osd_slot_list) s = POOL_SLOT_END;
    Neighbours::pool.osd_slot_list[0] = 2;
    Neighbours::pool.osd_slot_list[1] = 9;
    EXPECT_EQ(tavirn_start_switch_osd_to_monitor_v51(), c.ret);
    EXPECT_EQ(Neighbours::calls, c.neighbours);
    EXPECT_EQ(CallsWith("[clear_flush_cfg]"), 1);
    if (c.ret == 0) {
      EXPECT_EQ(ClusterKey("osd_3_slot_list"), "2,9,");
      EXPECT_EQ(ClusterKey("osd_3_max_slot"), "9");
      EXPECT_NE(File().find("PSN"), File().rfind("PSN")) << "the entry is now on the own side too: " << File();
    } else {
      EXPECT_EQ(ClusterKey("osd_3_slot_list"), "<absent>");
    }
    TearDown();
  }
}

// ---- 0xf09 ----

deploy_test::Osd PoolOsd(const std::string &sn, uint16_t slot) {
  return deploy_test::Osd{sn, 3, 1, 2, 3, slot, "10.0.0.1", "", "10.1.0.1", "", 9000, 1, 100, 10, 0, 1, 5};
}

deploy_test::Wire ExpansionBody(uint8_t own_side, const std::vector<deploy_test::Osd> &osds,
                                const std::vector<std::string> &cache) {
  deploy_test::Wire list;
  for (const auto &o : osds) list.Add(deploy_test::Osd352(o));
  deploy_test::Wire w = deploy_test::Wire().Be16(3).U8(own_side).Be32(static_cast<uint32_t>(list.size())).Add(list);
  w.Le16(0).Le16(static_cast<uint16_t>(cache.size() * 64));
  for (const std::string &c : cache) w.Text(c, 64);
  return w;
}

TEST_F(OsdMonitorAdd, ExpansionAnswersTheStatusOfItsFirstFailure) {
  struct Case {
    const char *name;
    deploy_test::Wire body;
    const char *reply;
    int status;
  } const cases[] = {
      {"no body", deploy_test::Wire(), nullptr, DA_ERR_PARA},
      {"body cut in the OSD list", deploy_test::Wire().Be16(3).U8(0).Be32(352).Fill(10), nullptr,
       DA_ERR_ANALYZE_REQ_HDR},
      {"configuration not intact", ExpansionBody(0, {PoolOsd("OA", 4)}, {}),
       "norvane_agent_handle.sh check_osd_conf* result=1;value=;", DA_ERR_OSD_CONF_IS_MISSING},
      {"every record dead", ExpansionBody(0, {PoolOsd("", 4)}, {}), nullptr, DA_ERR_MALLOC_FAIL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    LayOppositePool();
    if (c.reply != nullptr) AddReply(c.reply);
    deploy_test::Req r(c.body, 51, 0xF09);
    norvane_agent_rsp_hdr rsp{};
    norvane_agent_expansion_disk_v5(&r.req, &rsp);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(rsp.length, 0u);
    TearDown();
  }
}

TEST_F(OsdMonitorAdd, OppositeExpansionRecordsLiveOsdsWithAnEmptyDeadSlotList) {
  LayOppositePool();
  SetFile("[OPPOSITE_OSD_PROCESS]\nopposite_osd_3_cache=C0\n");
  ClearCalls();
  deploy_test::Req r(ExpansionBody(0, {PoolOsd("OA", 4), PoolOsd("", 5), PoolOsd("OB", 6)}, {"C1", "C0"}), 51, 0xF09);
  norvane_agent_rsp_hdr rsp{};
  norvane_agent_expansion_disk_v5(&r.req, &rsp);
  ASSERT_EQ(rsp.status, 0) << Calls();
  // No scan on the opposite side: the dead record's slot is not recorded.
  EXPECT_EQ(OppositeClusterKey("opposite_osd_3_slot_list"), "4,6,");
  EXPECT_EQ(MonitorKey("OPPOSITE_OSD_PROCESS", "opposite_osd_3_cache"), "C0@C1");
  EXPECT_NE(File().find("OB"), std::string::npos) << File();
  EXPECT_EQ(CallsWith("[check_osd_conf] [3]"), 1) << Calls();
  EXPECT_EQ(CallsWith("[ko_operate]"), 0);
  EXPECT_EQ(CallsWith("[add_osd]"), 0) << "nothing is started for the opposite controller";
  const std::vector<std::string> lines = CallLines();
  const auto mon = std::find(lines.begin(), lines.end(), kUsbMon);
  ASSERT_NE(mon, lines.end()) << Calls();
  EXPECT_NE(std::find(mon, lines.end(), kUsbInfo), lines.end()) << "agentMonitor first, then the cluster information";
}

}  // namespace
