#include "deploy/osd_cfg_file.h"

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "config/runtime_cfg_test_support.h"
#include "deploy/param_block_test_support.h"
#include "handlers/conf_writers.h"
#include "handlers/osd_vbs_conf.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"

namespace {

const char *const kConf = "/opt/kelvane/persistence_layer/osd/conf/osd_3_conf.cfg";

using param_block_test::Block;

tag_mdc_info_v52_from_v1 Mdc(uint16_t id, const char *fe, const char *be, uint16_t port) {
  tag_mdc_info_v52_from_v1 m{};
  m.mdc_id = id;
  snprintf(m.mdc_ips, sizeof(m.mdc_ips), "%s", fe);
  snprintf(m.mdc_be_ips, sizeof(m.mdc_be_ips), "%s", be);
  m.mdc_port = port;
  return m;
}

// The buffers of one add-OSD request of version 52 for pool 3 and the record pointing into them.
struct OsdRequest {
  std::vector<tag_mdc_info_v52_from_v1> mdc{Mdc(1, "10.1.0.1@10.1.1.1", "10.2.0.1", 10001),
                                            Mdc(2, "10.1.0.2@10.1.1.2", "10.2.0.2", 10002)};
  std::vector<char> osd = Block({{"osd_flush", "1"}, {"cache_size", "64"}});
  std::vector<char> global = Block({{"g_cluster_name", "c1"}, {"g_osd_mode", "2"}});
  std::vector<char> pool = Block({{"pool_redundancy", "3"}});
  std::vector<port_group_info> pg = std::vector<port_group_info>(1);

  OsdRequest() {
    memset(pg.data(), 0, sizeof(port_group_info));
    snprintf(pg[0].port_info_key, 64, "pg_osd0");
    snprintf(pg[0].port_info_value, 4096, "eth0,eth1");
  }
  add_osd_req_v52 Record() {
    add_osd_req_v52 r{};
    r.poolId = 3;
    snprintf(r.ctrl_ip, sizeof(r.ctrl_ip), "192.168.0.5");
    r.mdc_info_len = static_cast<uint16_t>(mdc.size() * sizeof(tag_mdc_info_v52_from_v1));
    r.mdc_info = mdc.data();
    r.osd_parameter_len = static_cast<uint16_t>(osd.size());
    r.osd_parameter = reinterpret_cast<parameter *>(osd.data());
    r.global_parameter_len = static_cast<uint16_t>(global.size());
    r.global_parameter = reinterpret_cast<parameter *>(global.data());
    r.pool_parameter_len = static_cast<uint16_t>(pool.size());
    r.pool_parameter = reinterpret_cast<parameter *>(pool.data());
    r.pg_count = static_cast<uint32_t>(pg.size());
    r.pg_info = pg.data();
    return r;
  }
};

// A root with the hardware JSON file and the OSD folder; the node answers with two cluster and two
// storage addresses, its control address from conf/node_control_ip, port isolation on an mlx5 port.
class OsdCfgFile : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    ASSERT_EQ(0, oru_dir_init());
    g_agent_sys_val.cluster_ip_family = IP_FAMILY_IPV4;
    g_agent_sys_val.storage_ip_family = IP_FAMILY_IPV4;
    Restore();
  }
  // The node as SetUp leaves it (the last matching reply wins).
  void Restore() const {
    std::string cmd =
        "ROOT='" + root_.root() + "' bash '" + std::string(NRV_SOURCE_DIR) + "/sandbox/lay.d/62-deploy.sh'";
    ASSERT_EQ(0, system(cmd.c_str()));
    root_.Write("/opt/kelvane/agent/conf/node_control_ip", "node_control_ip=192.168.0.5\n");
    Reply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_cluster_ip_and_type",
          "result=0;value=192.168.30.11=4@192.168.30.12=4;");
    Reply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_storage_ip_and_type",
          "result=0;value=192.168.20.11=4@192.168.20.12=4;");
    Reply("query_nic_info.sh *", "result=0;value=enable@mlx5_core;");
  }
  void Reply(const std::string &call, const std::string &answer) const { root_.AddReply(call + " " + answer); }
  std::string File() const { return root_.Path(kConf); }
  std::string Text() const { return root_.Read(kConf); }
};

// Keys in the order of the writer's steps; a key new to its section goes right after the header, a
// new section after a blank line.
const char *const kGoldenOsd =
    "[NRV_MID_RSM]\n"
    "pg_osd0=eth0,eth1\n"
    "que_num=8\n"
    "indir_table=0 1 2 3 4 5 6 7\n"
    "hash_key_type=toeplitz\n"
    "rss_hash_key=6d:5a:56:da:25:5b:0e:c2\n"
    "ctrl_ip=192.168.0.5\n"
    "osd_mdc_be_url_2=1:10.2.0.1:10001,2:10.2.0.2:10002\n"
    "osd_mdc_url_2=1:10.1.0.1@10.1.1.1:10001,2:10.1.0.2@10.1.1.2:10002\n"
    "osd_flush=1\n"
    "\n"
    "[NRV_MID_CACHE]\n"
    "cache_size=64\n"
    "\n"
    "[NRV_GLOBAL]\n"
    "g_local_storage_be_ip=192.168.20.11@192.168.20.12\n"
    "g_local_storage_ip=192.168.30.11@192.168.30.12\n"
    "ctrl_ip=192.168.0.5\n"
    "g_osd_mode=2\n"
    "g_cluster_name=c1\n"
    "\n"
    "[NRV_POOL]\n"
    "pool_redundancy=3\n";

// A fresh file through every step; the backup copy is taken before the RSS keys and port groups. Each
// key goes through the ini writer's root-script move and the addresses through the inquiry stand-in:
// some seconds under the sanitizers.
TEST_F(OsdCfgFile, VersionFiftyTwoWritesTheGoldenFile) {
  std::filesystem::remove(File());
  ClearCalls();
  OsdRequest req;
  add_osd_req_v52 r = req.Record();
  EXPECT_EQ(0, write_osd_cfg_file_v52(&r, 52));
  EXPECT_EQ(kGoldenOsd, Text());
  EXPECT_EQ("norvane_agent_handle.sh [refresh_usb] [" + File() + "]\n", CallsOf("norvane_agent_handle.sh"));
}

// Each failing step stops the write with its code; nothing of a later step lands. Every case lays the
// node afresh and writes the steps before its fault: some seconds each.
TEST_F(OsdCfgFile, AFailingStepStopsTheWrite) {
  struct Case {
    const char *name;
    std::function<void(OsdRequest &, add_osd_req_v52 &)> spoil;
    std::function<void(const conf_test::Root &)> node;
    int want;
    const char *absent;  // a key of a later step
  } cases[] = {
      {"a parameter of no section", [](OsdRequest &q, add_osd_req_v52 &r) {
         q.osd = Block({{"pool_x", "1"}});
         r.osd_parameter = reinterpret_cast<parameter *>(q.osd.data());
         r.osd_parameter_len = static_cast<uint16_t>(q.osd.size());
       }, nullptr, DA_ERR_WRITE_NORVANE_FILE, "osd_mdc_url_2"},
      {"no control address", nullptr,
       [](const conf_test::Root &t) { std::filesystem::remove(t.Path("/opt/kelvane/agent/conf/node_control_ip")); }, 1,
       "g_local_storage_ip"},
      {"no cluster addresses", nullptr,
       [](const conf_test::Root &t) {
         t.AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_cluster_ip_and_type result=1;value=;");
       },
       DA_ERR_GET_NODE_IP, "g_local_storage_ip"},
      {"a device entry lacking a key", nullptr,
       [](const conf_test::Root &t) {
         t.Write("/opt/kelvane/agent/conf/ZTDeviceConfiguration.json",
                       R"({"devices":[{"name":"x","driver_names":["mlx5"],"rss_hash_key":"a"}]})");
       },
       DA_ERR_WRITE_NORVANE_FILE, "pg_osd0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(File());
    OsdRequest req;
    add_osd_req_v52 r = req.Record();
    Restore();
    if (c.spoil) c.spoil(req, r);
    if (c.node) c.node(root_);
    EXPECT_EQ(c.want, write_osd_cfg_file_v52(&r, 52));
    EXPECT_EQ(std::string::npos, (std::filesystem::exists(File()) ? Text() : "").find(c.absent));
  }
  EXPECT_EQ(DA_ERR_PARA, write_osd_cfg_file_v52(nullptr, 52));
}

}  // namespace
