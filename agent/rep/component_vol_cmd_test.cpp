// The metadata volume commands against the node's disks (sandboxed DIDO device and stand-in DIDO
// service), the volume store's files and the stand-in scripts: 0xF52 resolves, 0xF48 stores (and rolls
// back), 0xF63 moves volumes into the monitored processes' configurations, 0xF4A drops them. Each
// request runs several stand-in disk scripts per volume, so a case takes a few seconds.
#include <gtest/gtest.h>
#include <string.h>

#include "component_monitor/component_mon.h"
#include "component_monitor/component_service.h"
#include "rep/agent_component.h"
#include "rep/vol_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using rtc_test::Body;
using rtc_test::Call;

constexpr uint8_t kOldIp = 0;   // 16-byte manager address
constexpr uint8_t kNewIp = 42;  // 64-byte manager address

struct Cand {
  const char *key;
  nrv_s16 slot;
  std::string value;
};

std::vector<uint8_t> Records(const std::vector<Cand> &cands) {
  Body b;
  for (const Cand &c : cands) {
    b.Text(c.key, 48).Raw(&c.slot, 2).U16(static_cast<uint16_t>(c.value.size() + 1)).Text(c.value, c.value.size() + 1);
  }
  return b.bytes();
}

// 0xF52: manager address of the version's width, kind, tlv_len (given, or the records' size), records.
std::vector<uint8_t> Query(uint8_t version, const std::string &ip, const std::string &kind,
                           const std::vector<uint8_t> &records, int tlv_len = -1) {
  Body b;
  b.Text(ip, is_new_ip_struct_version(version) ? 64 : 16).Text(kind, 64);
  b.U16(static_cast<uint16_t>(tlv_len < 0 ? records.size() : static_cast<size_t>(tlv_len)));
  b.Raw(records.data(), records.size());
  return b.bytes();
}

rsp_vol_parameter Rsp(const char *key, const char *value, const char *disk, nrv_u16 type, nrv_s16 slot) {
  rsp_vol_parameter r{};
  snprintf(r.key, sizeof(r.key), "%s", key);
  snprintf(r.value, sizeof(r.value), "%s", value);
  snprintf(r.disk_name, sizeof(r.disk_name), "%s", disk);
  r.vol_type = type;
  r.slot = slot;
  return r;
}

std::vector<uint8_t> Set(const std::string &ct, nrv_u32 cluster, const std::vector<rsp_vol_parameter> &vols,
                         int num = -1) {
  Body b;
  b.Text(ct, 64).Text("S", 64).Text("zk_type", 64).Fill(64).U32(cluster).Text("physicalVolume", 64);
  b.U16(static_cast<uint16_t>(num < 0 ? vols.size() : static_cast<size_t>(num)));
  for (const auto &v : vols) b.Raw(&v, sizeof(v));
  return b.bytes();
}

std::vector<uint8_t> Update(const std::string &ct, nrv_u32 cluster, const std::string &kind,
                            const std::vector<rsp_vol_parameter> &vols, int num = -1) {
  Body b;
  b.Text(ct, 64).Fill(64).U32(cluster).Text(kind, 64);
  b.U16(static_cast<uint16_t>(num < 0 ? vols.size() : static_cast<size_t>(num)));
  for (const auto &v : vols) b.Raw(&v, sizeof(v));
  return b.bytes();
}

std::vector<uint8_t> Clear(const std::string &ct, nrv_u32 cluster) {
  Body b;
  b.Text(ct, 64).U32(cluster).Fill(64);
  return b.bytes();
}

// The three data disks of the node as 0xF48 gets them back from 0xF52.
std::vector<rsp_vol_parameter> ThreeDisks() {
  return {Rsp("zk_volume", "ESN_B", "/dev/sdb", 0, 7), Rsp("ccdb_volume", "ESN_C", "/dev/sdc", 0, 3),
          Rsp("log_volume", "ESN_D", "/dev/sdd", 0, 4)};
}

class VolCmd : public vol_test::Fixture {
 protected:
  void SetUp() override {
    vol_test::Fixture::SetUp();
    component_mon_init();
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "10.1.1.5");
    Replies("");
  }
  // The node's system disk is sda; a volume known by its ESN alone is found on nvme0n1.
  void Replies(const std::string &extra) {
    root_.Write("/replies",
                "norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sda;\n"
                "norvane_agent_handle.sh merge_zk_new_partition* result=0;value=/dev/nvme0n1;\n" +
                    extra + "\n",
                0644);
  }
  void TearDown() override {
    TEST_component_mon_clear();
    g_agent_sys_val.manager_ip[0] = '\0';
    vol_test::Fixture::TearDown();
  }
  using Handler = int (*)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *);
  // Status as the dispatcher would send it: preset to DA_ERR_TYPE before the handler runs.
  int Run(Handler h, std::vector<uint8_t> body, uint8_t version = kOldIp, std::vector<uint8_t> *answer = nullptr) {
    Call call(0xF52, version, std::move(body));
    call.rsp.status = DA_ERR_TYPE;
    h(&call.req, &call.rsp);
    if (answer != nullptr) {
      const uint8_t *v = call.rsp.value;
      answer->assign(v, v + call.rsp.length);
    }
    return call.rsp.status;
  }
  std::vector<process_vol> Stored(const char *ct = "dr", nrv_u32 cluster = 1) {
    std::lock_guard<std::mutex> lock(g_component_vol.lock);
    component_vol *c = get_exist_vol_component(ct, cluster);
    return c == nullptr ? std::vector<process_vol>{} : c->process;
  }
  bool InMemory(const char *ct, nrv_u32 cluster) {
    std::lock_guard<std::mutex> lock(g_component_vol.lock);
    return get_exist_vol_component(ct, cluster) != nullptr;
  }
};

// Every body length of the four codes, with nothing resolved, stored or run.
TEST_F(VolCmd, BodyLengths) {
  const auto one = Records({{"zk_volume", -1, "sys_disk"}});  // 52 + 9 bytes
  auto with_tail = one;
  with_tail.resize(one.size() + 10, 0);
  auto long_value = one;
  long_value[50] = 10;  // value_len one past the area
  auto zero_value = one;
  zero_value[50] = 0;
  struct Case {
    const char *name;
    Handler h;
    std::vector<uint8_t> body;
    uint8_t version;
    int want;
  } cases[] = {
      {"0xF52 the 143-byte example", norvane_agent_query_component_vol_info, Query(kOldIp, "127.0.0.1", "physicalVolume", one), kOldIp, 0},
      {"0xF52 the same under a 64-byte address", norvane_agent_query_component_vol_info, Query(kNewIp, "127.0.0.1", "physicalVolume", one), kNewIp, 0},
      {"0xF52 old layout read as new", norvane_agent_query_component_vol_info, Query(kOldIp, "127.0.0.1", "physicalVolume", one), kNewIp, DA_ERR_PARA},
      {"0xF52 shorter than the fixed part", norvane_agent_query_component_vol_info, std::vector<uint8_t>(81, 0), kOldIp, DA_ERR_PARA},
      {"0xF52 one byte short", norvane_agent_query_component_vol_info, Query(kOldIp, "127.0.0.1", "physicalVolume", one, 62), kOldIp, DA_ERR_PARA},
      {"0xF52 one byte long", norvane_agent_query_component_vol_info, Query(kOldIp, "127.0.0.1", "physicalVolume", one, 60), kOldIp, DA_ERR_PARA},
      {"0xF52 tlv_len 51", norvane_agent_query_component_vol_info, Query(kOldIp, "127.0.0.1", "physicalVolume", std::vector<uint8_t>(51, 0)), kOldIp, DA_ERR_PARA},
      {"0xF52 tail shorter than a record head", norvane_agent_query_component_vol_info, Query(kOldIp, "127.0.0.1", "physicalVolume", with_tail), kOldIp, DA_ERR_PARA},
      {"0xF52 value past the area", norvane_agent_query_component_vol_info, Query(kOldIp, "127.0.0.1", "physicalVolume", long_value), kOldIp, DA_ERR_PARA},
      {"0xF52 value_len 0", norvane_agent_query_component_vol_info, Query(kOldIp, "127.0.0.1", "physicalVolume", zero_value), kOldIp, DA_ERR_PARA},
      {"0xF48 one byte short", norvane_agent_set_component_vol_param, [] { auto b = Set("dr", 1, ThreeDisks()); b.pop_back(); return b; }(), kOldIp, DA_ERR_PARA},
      {"0xF48 325 bytes", norvane_agent_set_component_vol_param, std::vector<uint8_t>(325, 0), kOldIp, DA_ERR_PARA},
      {"0xF48 count above the records", norvane_agent_set_component_vol_param, Set("dr", 1, ThreeDisks(), 4), kOldIp, DA_ERR_PARA},
      {"0xF63 197 bytes", norvane_agent_update_component_vol_info, std::vector<uint8_t>(197, 0), kOldIp, DA_ERR_PARA},
      {"0xF63 one record short", norvane_agent_update_component_vol_info, Update("dr", 1, "physicalVolume", ThreeDisks(), 4), kOldIp, DA_ERR_PARA},
      {"0xF4A 131 bytes", norvane_agent_del_component_vol_info, std::vector<uint8_t>(131, 0), kOldIp, DA_ERR_PARA},
      {"0xF4A 133 bytes", norvane_agent_del_component_vol_info, std::vector<uint8_t>(133, 0), kOldIp, DA_ERR_PARA},
      {"0xF48 illegal name", norvane_agent_set_component_vol_param, Set("d r", 1, ThreeDisks()), kOldIp, DA_ERR_PARA},
      {"0xF63 illegal name", norvane_agent_update_component_vol_info, Update("dr;", 1, "physicalVolume", ThreeDisks()), kOldIp, DA_ERR_PARA},
      {"0xF4A illegal name", norvane_agent_del_component_vol_info, Clear("dr/x", 1), kOldIp, DA_ERR_ANALYZE_REQ_HDR},
  };
  ASSERT_EQ(Query(kOldIp, "127.0.0.1", "physicalVolume", one).size(), 143u);
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    EXPECT_EQ(Run(c.h, c.body, c.version), c.want);
    if (c.want != 0) {
      EXPECT_EQ(CallsOf("component_process_disk.sh") + CallsOf("component_process_monitor.sh"), "");
    }
  }
  EXPECT_TRUE(Stored().empty());
  // No body: the dispatcher's status stays for three of them; 0xF4A refuses.
  const struct {
    Handler h;
    int want;
  } empty[] = {{norvane_agent_query_component_vol_info, DA_ERR_TYPE},
               {norvane_agent_set_component_vol_param, DA_ERR_TYPE},
               {norvane_agent_update_component_vol_info, DA_ERR_TYPE},
               {norvane_agent_del_component_vol_info, DA_ERR_PARA}};
  for (const auto &e : empty) {
    norvane_agent_req_hdr req{};
    norvane_agent_rsp_hdr rsp{};
    rsp.status = DA_ERR_TYPE;
    e.h(&req, &rsp);
    EXPECT_EQ(rsp.status, e.want);
  }
}

TEST_F(VolCmd, QueryManagerAddress) {
  const auto one = Records({{"zk_volume", -1, "sys_disk"}});
  struct Case {
    const char *ip;
    int family;
    int want;
  } cases[] = {
      {"127.0.0.1", IP_FAMILY_IPV4, 0},           {"10.1.1.5", IP_FAMILY_IPV4, 0},
      {"127.0.0.1 ", IP_FAMILY_IPV4, DA_ERR_PARA}, {"127.0.0.2", IP_FAMILY_IPV4, DA_ERR_PARA},
      {"127.0.0.1", IP_FAMILY_IPV6, DA_ERR_PARA},  {"::1", IP_FAMILY_IPV6, 0},
      {"", IP_FAMILY_IPV4, DA_ERR_PARA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.ip) + (c.family == IP_FAMILY_IPV6 ? " v6" : " v4"));
    g_agent_sys_val.manager_ip_family = c.family;
    EXPECT_EQ(Run(norvane_agent_query_component_vol_info, Query(kNewIp, c.ip, "physicalVolume", one), kNewIp), c.want);
  }
}

TEST_F(VolCmd, QueryResolvesCandidatesInRequestOrder) {
  std::vector<uint8_t> answer;
  ASSERT_EQ(Run(norvane_agent_query_component_vol_info,
                Query(kOldIp, "127.0.0.1", "physicalVolume",
                      Records({{"zk_volume", -1, "/dev/sdb"}, {"ccdb_volume", 3, "no_disk_name"},
                               {"log_volume", -1, "/dev/sdd"}, {"sys_volume", -1, "sys_disk"}})),
                kOldIp, &answer),
            0);
  ASSERT_EQ(answer.size(), 4u + 372u * 4);
  nrv_u32 count = 0;
  memcpy(&count, answer.data(), 4);
  EXPECT_EQ(count, 4u);
  const struct {
    const char *key, *value, *disk;
    nrv_u16 type;
    nrv_s16 slot;
  } want[] = {{"zk_volume", "ESN_B", "/dev/sdb", 0, 7},
              {"ccdb_volume", "ESN_C", "/dev/sdc", 0, 3},
              {"log_volume", "ESN_D", "/dev/sdd", 0, 4},
              {"sys_volume", "sys_disk", "sys_disk", 3, 130}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].key);
    rsp_vol_parameter r{};
    memcpy(&r, answer.data() + 4 + 372 * i, sizeof(r));
    EXPECT_STREQ(r.key, want[i].key);
    EXPECT_STREQ(r.value, want[i].value);
    EXPECT_STREQ(r.disk_name, want[i].disk);
    EXPECT_EQ(r.vol_type, want[i].type);
    EXPECT_EQ(r.slot, want[i].slot);
  }
  // Three probes: the system disk marker is not probed; nothing is stored.
  EXPECT_EQ(CallsOf("component_process_disk.sh").find("[probe_io] [sys_disk]"), std::string::npos);
  EXPECT_NE(CallsOf("component_process_disk.sh").find("[probe_io] [/dev/sdd]"), std::string::npos);
  EXPECT_TRUE(Stored().empty());
}

TEST_F(VolCmd, QueryFailsAtTheFirstBadCandidate) {
  struct Case {
    const char *name;
    const char *reply;
  } cases[] = {
      {"second candidate is the system disk", "norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sdc;"},
      {"second candidate fails its IO probe", "component_process_disk.sh probe_io?/dev/sdc result=1;value=io error;"},
      {"system disks unknown", "norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=1;value=;"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Replies(c.reply);
    std::vector<uint8_t> answer;
    EXPECT_EQ(Run(norvane_agent_query_component_vol_info,
                  Query(kOldIp, "127.0.0.1", "physicalVolume",
                        Records({{"zk_volume", -1, "/dev/sdb"}, {"ccdb_volume", -1, "/dev/sdc"}})),
                  kOldIp, &answer),
              DA_ERR_MEDIA_DISK_ABNORMAL);
    EXPECT_TRUE(answer.empty());
  }
}

TEST_F(VolCmd, SetStoresVolumesThatARestartLoads) {
  ASSERT_EQ(Run(norvane_agent_set_component_vol_param, Set("dr", 1, ThreeDisks())), 0);
  auto stored = Stored();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_STREQ(stored[2].disk_name, "/dev/sdd");
  const std::string cfg = root_.Read("/opt/kelvane/agent/conf/componentConfig/service_vol.cfg");
  for (const char *line : {"component_list=dr", "dr_id_list=1", "dr_1_num=3", "dr_1_section=S", "dr_1_type_key=zk_type",
                           "dr_1_vol_type=physicalVolume", "dr_1_1_key=ccdb_volume", "dr_1_1_disk=/dev/sdc",
                           "dr_1_1_value=ESN_C", "dr_1_1_slot=3"}) {
    EXPECT_NE(cfg.find(line), std::string::npos) << line;
  }
  // A restarted agent finds the same volumes.
  remove_all_vol_info();
  ASSERT_EQ(InitComponentVol(), 0);
  stored = Stored();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_STREQ(stored[0].key, "zk_volume");
  EXPECT_STREQ(stored[1].value, "ESN_C");
  EXPECT_EQ(stored[2].slot, 4);
  // One cluster per type: another cluster of dr is refused, nothing of it is kept.
  EXPECT_EQ(Run(norvane_agent_set_component_vol_param, Set("dr", 2, {Rsp("zk_volume", "ESN_N", "/dev/nvme0n1", 0, -1)})),
            DA_ERR_CHECK_COMPONENT_METADATA);
  EXPECT_FALSE(InMemory("dr", 2));
}

TEST_F(VolCmd, SetWithoutVolumesRecordsTheComponent) {
  ASSERT_EQ(Run(norvane_agent_set_component_vol_param, Set("dr", 1, {})), 0);
  EXPECT_TRUE(InMemory("dr", 1));
  EXPECT_NE(root_.Read("/opt/kelvane/agent/conf/componentConfig/service_vol.cfg").find("dr_1_section=S"),
            std::string::npos);
}

TEST_F(VolCmd, SetRefusalsAndRollback) {
  struct Case {
    const char *name;
    std::vector<rsp_vol_parameter> vols;
    const char *reply;  // "" none
    int want;
    bool rolled_back;  // the volume configuration was cleared
  } cases[] = {
      {"metadata configuration left on the node", ThreeDisks(),
       "component_process_monitor.sh check_metadata_cluster?dr result=1;value=exist;", DA_ERR_CHECK_COMPONENT_METADATA, false},
      {"a repeated key", {Rsp("zk_volume", "ESN_B", "/dev/sdb", 0, 7), Rsp("zk_volume", "ESN_C", "/dev/sdc", 0, 3)}, "",
       DA_ERR_ADD_COMPONENT_ZK, true},
      {"a device used twice", {Rsp("zk_volume", "ESN_B", "/dev/sdb", 0, 7), Rsp("ccdb_volume", "ESN_B", "/dev/sdb", 0, 7)},
       "", DA_ERR_ADD_COMPONENT_ZK, true},
      {"a device that moved away", {Rsp("zk_volume", "ESN_GONE", "/dev/sdb", 0, 7)}, "", DA_ERR_ADD_COMPONENT_ZK, true},
      {"an IO probe fails", ThreeDisks(), "component_process_disk.sh probe_io?/dev/sdd result=1;value=io;",
       DA_ERR_ADD_COMPONENT_ZK, true},
      {"the rollback fails too", {Rsp("zk_volume", "ESN_B", "/dev/sdb", 0, 7), Rsp("zk_volume", "ESN_C", "/dev/sdc", 0, 3)},
       "component_process_monitor.sh clear_vol_cfg* result=1;value=busy;", DA_ERR_ROLLBACK, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Replies(c.reply);
    ClearCalls();
    EXPECT_EQ(Run(norvane_agent_set_component_vol_param, Set("dr", 1, c.vols)), c.want);
    EXPECT_FALSE(InMemory("dr", 1));
    EXPECT_EQ(CallsOf("component_process_monitor.sh").find("[clear_vol_cfg] [dr] [1]") != std::string::npos,
              c.rolled_back);
    // The clear took the cluster out of service_vol.cfg too.
    if (c.want == DA_ERR_ADD_COMPONENT_ZK) {
      EXPECT_EQ(root_.Read("/opt/kelvane/agent/conf/componentConfig/service_vol.cfg").find("[dr_1_zk]"), std::string::npos);
    }
    remove_all_vol_info();
  }
}

TEST_F(VolCmd, UpdateMovesAVolumeIntoTheMonitoredProcesses) {
  ASSERT_EQ(Run(norvane_agent_set_component_vol_param,
                Set("dr", 1, {Rsp("zk_volume", "ESN_B", "/dev/sdb", 0, 7), Rsp("ccdb_volume", "ESN_C", "/dev/sdc", 0, 3)})),
            0);
  // Two monitored processes of dr cluster 1 and one of cluster 2.
  for (auto logo : {comp_test::Logo("zk", "1", 1, shell_type), comp_test::Logo("cm", "1", 1, shell_type),
                    comp_test::Logo("cm", "2", 2, shell_type)}) {
    ASSERT_EQ(component_mon_add_process(&logo, 0), 0);
  }
  WriteProcessCfg("zk", "[S]\nzk_volume=/dev/sdb\n");
  WriteProcessCfg("cm", "[S]\nzk_volume=/dev/sdb\n");
  ClearCalls();
  ASSERT_EQ(Run(norvane_agent_update_component_vol_info,
                Update("dr", 1, "physicalVolume", {Rsp("zk_volume", "ESN_D", "/dev/sdd", 0, 4)})),
            0);
  auto stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_STREQ(stored[0].disk_name, "/dev/sdd");
  EXPECT_STREQ(stored[0].value, "ESN_D");
  const std::string cfg = root_.Read("/opt/kelvane/agent/conf/componentConfig/service_vol.cfg");
  EXPECT_NE(cfg.find("dr_1_0_disk=/dev/sdd"), std::string::npos);
  EXPECT_NE(cfg.find("dr_1_num=2"), std::string::npos);
  for (const char *pt : {"zk", "cm"}) {
    EXPECT_NE(root_.Read(std::string(comp_test::kDrInstall) + "/" + pt + "/config/" + pt + ".cfg").find("zk_volume=/dev/sdd"),
              std::string::npos)
        << pt;
  }
  EXPECT_NE(root_.Read("/opt/kelvane/agent/conf/componentConfig/component_disk_check.cfg").find("dr_1_zk_volume=/dev/sdd"),
            std::string::npos);
  const std::string calls = CallsOf("component_process_monitor.sh");
  const size_t stop = calls.find("[stop_vol_check]");
  ASSERT_NE(stop, std::string::npos);
  EXPECT_NE(calls.find("[start_vol_check]", stop), std::string::npos);

  // A new key is added behind the stored ones.
  ASSERT_EQ(Run(norvane_agent_update_component_vol_info,
                Update("dr", 1, "physicalVolume", {Rsp("log_volume", "ESN_N", "/dev/nvme0n1", 0, -1)})),
            0);
  EXPECT_EQ(Stored().size(), 3u);
}

TEST_F(VolCmd, UpdateFailures) {
  ASSERT_EQ(Run(norvane_agent_set_component_vol_param,
                Set("dr", 1, {Rsp("zk_volume", "ESN_B", "/dev/sdb", 0, 7), Rsp("ccdb_volume", "ESN_C", "/dev/sdc", 0, 3)})),
            0);
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    const char *reply;
    const char *zk_disk_after;  // the stored device of zk_volume afterwards
  } cases[] = {
      {"another request kind", Update("dr", 1, "m2_disk", {Rsp("zk_volume", "ESN_D", "/dev/sdd", 0, 4)}), "", "/dev/sdb"},
      {"no such cluster", Update("dr", 3, "physicalVolume", {Rsp("zk_volume", "ESN_D", "/dev/sdd", 0, 4)}), "", "/dev/sdb"},
      {"a device another key holds", Update("dr", 1, "physicalVolume", {Rsp("zk_volume", "ESN_C", "/dev/sdc", 0, 3)}), "",
       "/dev/sdb"},
      {"the first record stays when the second fails",
       Update("dr", 1, "physicalVolume",
              {Rsp("zk_volume", "ESN_D", "/dev/sdd", 0, 4), Rsp("ccdb_volume", "ESN_N", "/dev/nvme0n1", 0, -1)}),
       "component_process_disk.sh probe_io?/dev/nvme0n1 result=1;value=io;", "/dev/sdd"},
      {"the slow-disk check does not restart", Update("dr", 1, "physicalVolume", {Rsp("zk_volume", "ESN_B", "/dev/sdb", 0, 7)}),
       "component_process_monitor.sh start_vol_check* result=1;value=;", "/dev/sdb"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Replies(c.reply);
    EXPECT_EQ(Run(norvane_agent_update_component_vol_info, c.body), DA_ERR_QUERY_COMPONENT_ZK);
    auto stored = Stored();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_STREQ(stored[0].disk_name, c.zk_disk_after);
    EXPECT_STREQ(stored[1].disk_name, "/dev/sdc");
  }
}

TEST_F(VolCmd, ClearOneClusterOrEveryCluster) {
  ASSERT_EQ(Run(norvane_agent_set_component_vol_param, Set("dr", 1, ThreeDisks())), 0);
  ClearCalls();
  ASSERT_EQ(Run(norvane_agent_del_component_vol_info, Clear("dr", 1)), 0);
  EXPECT_FALSE(InMemory("dr", 1));
  EXPECT_NE(CallsRelOf("component_process_monitor.sh")
                .find("[clear_vol_cfg] [dr] [1] [/opt/kelvane/agent/conf/componentConfig/service_vol.cfg]"),
            std::string::npos);
  // Not in memory: the clear still runs, and its failure is the answer.
  ClearCalls();
  EXPECT_EQ(Run(norvane_agent_del_component_vol_info, Clear("dr", 7)), 0);
  EXPECT_NE(CallsOf("component_process_monitor.sh").find("[clear_vol_cfg] [dr] [7]"), std::string::npos);
  root_.AddReply("component_process_monitor.sh clear_vol_cfg* result=1;value=busy;");
  EXPECT_EQ(Run(norvane_agent_del_component_vol_info, Clear("dr", 7)), DA_ERR_CLEAR_NODE);

  // Every cluster: without an id list nothing is to do; with one each listed cluster is cleared.
  Replies("");
  ClearCalls();
  EXPECT_EQ(Run(norvane_agent_del_component_vol_info, Clear("cloud", 0xFFFFFFFFu)), 0);
  EXPECT_EQ(CallsOf("component_process_monitor.sh"), "");
  root_.Write("/opt/kelvane/agent/conf/componentConfig/service_vol.cfg", "[global]\ncomponent_list=dr\ndr_id_list=1@2\n");
  EXPECT_EQ(Run(norvane_agent_del_component_vol_info, Clear("dr", 0xFFFFFFFFu)), 0);
  const std::string calls = CallsOf("component_process_monitor.sh");
  EXPECT_NE(calls.find("[clear_vol_cfg] [dr] [1]"), std::string::npos);
  EXPECT_NE(calls.find("[clear_vol_cfg] [dr] [2]"), std::string::npos);
  EXPECT_EQ(root_.Read("/opt/kelvane/agent/conf/componentConfig/service_vol.cfg").find("dr_id_list=1"), std::string::npos);
  root_.Write("/opt/kelvane/agent/conf/componentConfig/service_vol.cfg", "[global]\ncomponent_list=dr\ndr_id_list=1@2\n");
  root_.AddReply("component_process_monitor.sh clear_vol_cfg?dr?2* result=1;value=busy;");
  EXPECT_EQ(Run(norvane_agent_del_component_vol_info, Clear("dr", 0xFFFFFFFFu)), DA_ERR_CLEAR_NODE);
}

}  // namespace
