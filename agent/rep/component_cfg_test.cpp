#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "component_monitor/component_test_support.h"
#include "config/net_services.h"
#include "rep/component_add.h"
#include "rep/component_cfg.h"
#include "utility/norvane_agent_err.h"

namespace {

using rtc_test::Body;
using rtc_test::Call;

// parameter records: key[48], host-order value length, value with its NUL (or as given).
std::vector<uint8_t> Records(const std::vector<std::pair<std::string, std::string>> &recs) {
  Body b;
  for (const auto &[k, v] : recs) b.Text(k, 48).U16(static_cast<uint16_t>(v.size() + 1)).Text(v, v.size() + 1);
  return b.bytes();
}

class ComponentCfg : public comp_test::Fixture {
 protected:
  std::string File() const { return CompConf("process.cfg"); }
  void WriteCfg(const char *section, std::vector<uint8_t> recs) {
    write_cfg(section, static_cast<nrv_u32>(recs.size()), reinterpret_cast<parameter *>(recs.data()),
              File().c_str());
  }
};

TEST_F(ComponentCfg, RecordsAgainstGolden) {
  WriteCfg("S1", Records({{"a", "1"},
                          {"new_section_identifier", "S2"},
                          {"b", "two words"},
                          {"password", "Sup3r-Secret"},
                          {"ccdb_disk_info", "sda@sdb"},
                          {"c", "3"}}));
  // The ini writer puts a new key first in its section.
  EXPECT_EQ(conf_test::ReadFile(File()), "[S1]\na=1\n\n[S2]\nc=3\npassword=Sup3r-Secret\nb=two words\n");
  std::string log = RunLog();
  EXPECT_EQ(log.find("Sup3r-Secret"), std::string::npos) << "a password reached the run log";
  EXPECT_NE(log.find("key=password,value_len=13,value=*****"), std::string::npos);
  EXPECT_NE(log.find("analyze ccdb_disk_esn failed, info_buf = sda@sdb"), std::string::npos);
}

TEST_F(ComponentCfg, BadRecordsWriteNothing) {
  struct Case {
    const char *name;
    std::vector<uint8_t> recs;
  } cases[] = {
      {"value length beyond the records", [] {
         auto r = Records({{"a", "1"}});
         r.resize(r.size() - 1);
         return r;
       }()},
      {"fewer bytes than one head", std::vector<uint8_t>(20, 'k')},
      {"value length 0", [] {
         Body b;
         b.Text("a", 48).U16(0).Text("x", 4);
         return b.bytes();
       }()},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(File().c_str());
    WriteCfg("S1", c.recs);
    EXPECT_EQ(access(File().c_str(), F_OK), -1);
  }
}

TEST_F(ComponentCfg, InstallDirCheck) {
  struct Case {
    const char *name;
    const char *dir;
    int want;
  } cases[] = {
      {"under the service folder", "/opt/norvane/service/dr", 0},
      {"service folder without its slash", "/opt/norvane/service", 1},
      {"dot dot", "/opt/norvane/service/../etc", 1},
      {"another folder", "/opt/norvane/servicex/dr", 1},
      {"injection", "/opt/norvane/service/dr;reboot", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto recs = Records({{"serviceSoft", "x"}, {"installDir", c.dir}});
    EXPECT_EQ(check_service_global_param(reinterpret_cast<parameter *>(recs.data()), static_cast<nrv_u32>(recs.size())),
              c.want);
  }
}

TEST_F(ComponentCfg, ClusterCfgStopsAtFirstFailedKey) {
  std::string f = CompConf("component_deploy.cfg");
  auto recs = Records({{"installDir", "/opt/norvane/service/dr"}, {"serviceSoft", "v1"}});
  EXPECT_EQ(write_cluster_cfg(reinterpret_cast<parameter *>(recs.data()), static_cast<nrv_u32>(recs.size()),
                              f.c_str(), "dr_cluster"),
            0);
  EXPECT_NE(conf_test::ReadFile(f).find("serviceSoft=v1"), std::string::npos);
  EXPECT_NE(CallsRelOf("component_process_monitor.sh").find("[refresh_cfg] [/opt/kelvane/agent/conf/componentConfig/component_deploy.cfg]"),
            std::string::npos);
  auto bad = Records({{"k1", "ok"}, {"k2", "a|b"}, {"k3", "never"}});
  EXPECT_EQ(write_cluster_cfg(reinterpret_cast<parameter *>(bad.data()), static_cast<nrv_u32>(bad.size()), f.c_str(),
                              "dr_cluster"),
            1);
  std::string text = conf_test::ReadFile(f);
  EXPECT_NE(text.find("k1=ok"), std::string::npos);
  EXPECT_EQ(text.find("k3"), std::string::npos);
}

// 0xF27 bodies: name[64], u16 tlv_len, records.
std::vector<uint8_t> F27(const std::string &name, const std::vector<uint8_t> &recs, int tlv_len = -1,
                         int extra = 0) {
  Body b;
  b.Text(name, 64).U16(static_cast<uint16_t>(tlv_len >= 0 ? tlv_len : static_cast<int>(recs.size())));
  b.Raw(recs.data(), recs.size()).Fill(static_cast<size_t>(extra), 'x');
  return b.bytes();
}

TEST_F(ComponentCfg, SetComponentParam) {
  auto recs = Records({{"ip", "10.0.0.1"}, {"passwd", "TopS3cret"}});
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    int status;
    const char *file;  // componentInfo afterwards
  } cases[] = {
      {"two records", F27("dr", recs), 0, "[dr]\npasswd=TopS3cret\nip=10.0.0.1\n"},
      {"65 bytes", std::vector<uint8_t>(65, 0), DA_ERR_PARA, ""},
      {"66 bytes with tlv_len 0", F27("dr", {}), DA_ERR_PARA, ""},
      {"tlv_len short of the body", F27("dr", recs, static_cast<int>(recs.size()) - 1), DA_ERR_PARA, ""},
      {"bytes after the records", F27("dr", recs, -1, 3), DA_ERR_PARA, ""},
      {"illegal name", F27("dr/..", recs), DA_ERR_PARA, ""},
      {"value with an injection char", F27("dr", Records({{"a", "1"}, {"b", "x;y"}, {"c", "3"}})),
       DA_ERR_WRITE_NORVANE_FILE, "[dr]\na=1\n"},
  };
  std::string info = CompConf("componentInfo");
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(info.c_str());
    Call call(0xF27, 0, c.body);
    EXPECT_EQ(norvane_agent_set_component_param(&call.req, &call.rsp), c.status);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(call.rsp.length, 0u);
    EXPECT_EQ(conf_test::ReadFile(info), c.file);
  }
  EXPECT_EQ(RunLog().find("TopS3cret"), std::string::npos) << "a password reached the run log";
}

// The network-plane key: the raw record stays in its section and the plane word of the node goes to
// NRV_GLOBAL ("net3" on a three-network node, as the stand-in answers by default).
TEST_F(ComponentCfg, NetworkPlaneRecord) {
  struct Case {
    const char *name;
    const char *reply;  // of sub_health_handler.sh is_three_net_env; empty: the stand-in's default
    const char *file;
  } cases[] = {
      {"three networks", "", "[NRV_GLOBAL]\ng_network_info=net3_rdma\n\n[S1]\ng_net_physical=rdma\n"},
      {"two networks", "result=2;value=two;", "[NRV_GLOBAL]\ng_network_info=net2_rdma\n\n[S1]\ng_net_physical=rdma\n"},
      {"layout unknown: the raw key only", "result=7;value=unknown;", "[S1]\ng_net_physical=rdma\n"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(File().c_str());
    conf_test::WriteFile(root_.Path("/replies"), c.reply[0] ? std::string("sub_health_handler.sh is_three_net_env ") + c.reply + "\n" : "", 0644);
    g_storage_network_separate = -1;
    WriteCfg("S1", Records({{"g_net_physical", "rdma"}}));
    EXPECT_EQ(conf_test::ReadFile(File()), c.file);
  }
  g_storage_network_separate = -1;
}

// dms.cfg gets the two port keys of the EBS control processes of "daz" and nothing of any other.
TEST_F(ComponentCfg, CpuBindPortKeys) {
  struct Case {
    const char *component;
    const char *process;
    const char *dms;  // "" no file
  } cases[] = {
      {"daz", "EBSCtrl", "[GLOBAL]\nrep_serverport=7002\nrep_clientport=7001\n"},
      {"daz", "EBSCtrl_F", "[GLOBAL]\nrep_serverport=7002\nrep_clientport=7001\n"},
      {"daz", "EBSCtrlX", ""},
      {"daz", "cm", ""},
      {"dr", "EBSCtrl", ""},
      {"dazz", "EBSCtrl", ""},
  };
  const std::string dms = root_.Path("/opt/norvane/daz/daz/config/dms.cfg");
  auto recs = Records({{"rep_clientport", "7001"},
                       {"new_section_identifier", "OTHER"},
                       {"other_key", "1"},
                       {"rep_serverport", "7002"}});
  ASSERT_EQ(norvane_agent_check_parameter(static_cast<nrv_u32>(recs.size()), reinterpret_cast<parameter *>(recs.data()), 0), 0);
  for (Case &c : cases) {
    SCOPED_TRACE(std::string(c.component) + "/" + c.process);
    unlink(dms.c_str());
    component_add_process_req_t req{};
    snprintf(req.component_type, sizeof(req.component_type), "%s", c.component);
    snprintf(req.process_type, sizeof(req.process_type), "%s", c.process);
    write_cpu_bind_optimize_conf(&req, static_cast<nrv_u32>(recs.size()), reinterpret_cast<parameter *>(recs.data()));
    EXPECT_EQ(conf_test::ReadFile(dms), c.dms);
  }
}

}  // namespace
