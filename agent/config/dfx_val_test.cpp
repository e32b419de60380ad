#include <gtest/gtest.h>

#include <string>

#include "config/oru_dfx.h"
#include "config_test_support.h"

namespace {

constexpr const char *kDfx = "/opt/kelvane/agent/conf/norvane_agent_dfx_conf";
constexpr const char *kOsd = "/opt/kelvane/persistence_layer/osd/conf/osd_3_conf.cfg";

struct DfxCase {
  const char *name;
  const char *text;
  agent_dfx_val_t want;  // alarm, resume, interval, net alarm, net resume, net interval, urgency
};

constexpr DfxCase kDfxCases[] = {
    {"no keys", "", {90, 80, 30, 80, 80, 60, 99}},
    {"alarm below resume", "cpu_mon_alarm=70\ncpu_mon_resume=75\n", {90, 80, 30, 80, 80, 60, 99}},
    {"urgency below alarm keeps resume", "cpu_mon_alarm=95\ncpu_mon_urgency_alarm=90\ncpu_mon_resume=50\n",
     {90, 50, 30, 80, 80, 60, 99}},
    {"network alarm below resume", "net_mon_alarm=60\nnet_mon_resume=65\n", {90, 80, 30, 80, 70, 60, 99}},
    {"equal values pass", "cpu_mon_alarm=85\ncpu_mon_resume=85\ncpu_mon_urgency_alarm=85\nnet_mon_interval=5\n",
     {85, 85, 30, 80, 80, 5, 85}},
    // A value that is no whole number is read by its leading digits, 0 without any (a blank first is
    // none); a negative interval is none and keeps its default.
    {"leading digits", "cpu_mon_resume=30s\nnet_mon_interval=45s\nnet_mon_resume=70%\n",
     {90, 30, 30, 80, 70, 45, 99}},
    {"no digits", "cpu_mon_interval= 30\nnet_mon_alarm=high\n", {90, 80, 0, 80, 70, 60, 99}},
    {"negative interval", "net_mon_interval=-5\ncpu_mon_interval=-5s\n", {90, 80, 30, 80, 80, 60, 99}},
    // Beyond an int is outside, trailing text or not: the default, never the int's end (an interval
    // of 68 years).
    {"beyond an int", "net_mon_alarm=99999999999999\n", {90, 80, 30, 80, 80, 60, 99}},
    {"beyond an int, then text", "net_mon_interval=99999999999999s\ncpu_mon_urgency_alarm=99999999999999x\n",
     {90, 80, 30, 80, 80, 60, 99}},
};

TEST(DfxThresholds, Table) {
  conf_test::Root root(false);
  for (const DfxCase &c : kDfxCases) {
    SCOPED_TRACE(c.name);
    root.Write(kDfx, c.text);
    g_agent_dfx_val = agent_dfx_val_t{};
    EXPECT_EQ(get_val_dfx_cpu(nullptr), 0);
    EXPECT_EQ(get_val_dfx_net(nullptr), 0);
    const agent_dfx_val_t &d = g_agent_dfx_val;
    EXPECT_EQ(d.cpu_mon_alarm, c.want.cpu_mon_alarm);
    EXPECT_EQ(d.cpu_mon_resume, c.want.cpu_mon_resume);
    EXPECT_EQ(d.cpu_mon_interval, c.want.cpu_mon_interval);
    EXPECT_EQ(d.net_mon_alarm, c.want.net_mon_alarm);
    EXPECT_EQ(d.net_mon_resume, c.want.net_mon_resume);
    EXPECT_EQ(d.net_mon_interval, c.want.net_mon_interval);
    EXPECT_EQ(d.cpu_mon_urgency_alarm, c.want.cpu_mon_urgency_alarm);
  }
}

TEST(PoolSwitches, VerificationAndMaintenance) {
  conf_test::Root root(false);
  std::filesystem::create_directories(root.Path("/opt/kelvane/persistence_layer/osd/conf"));
  nrv_u8 ver = 9, fw = 9;
  root.Write(kOsd, "[NRV_OSD]\n  p_disk_verification=true\n# p_disk_maintainance=true\np_disk_maintainance=true\n");
  EXPECT_EQ(get_val_verification_fw(3, &ver, &fw), 0);
  EXPECT_EQ(ver, 1);
  EXPECT_EQ(fw, 1);
  root.Write(kOsd, "p_disk_verification=true\np_disk_verification=TRUE\np_disk_maintainance=true\n");
  EXPECT_EQ(get_val_verification_fw(3, &ver, &fw), 0);
  EXPECT_EQ(ver, 1);
  EXPECT_EQ(fw, 0);
  EXPECT_EQ(get_val_verification_fw(4, &ver, &fw), 1);
}

TEST(PoolSwitches, Nvdimm) {
  conf_test::Root root(false);
  std::filesystem::create_directories(root.Path("/opt/kelvane/persistence_layer/osd/conf"));
  nrv_u8 sw = 7;
  root.Write(kOsd, "a=1\n");
  EXPECT_EQ(get_val_nvdimm_switch(&sw, 3), 0);
  EXPECT_EQ(sw, 7);
  root.Write(kOsd, "p_nvdimm_switch=close\np_nvdimm_switch=open ;comment\n");
  EXPECT_EQ(get_val_nvdimm_switch(&sw, 3), 0);
  EXPECT_EQ(sw, 1);
  root.Write(kOsd, "p_nvdimm_switch=maybe\n");
  EXPECT_EQ(get_val_nvdimm_switch(&sw, 3), 1);
  EXPECT_EQ(get_val_nvdimm_switch(&sw, 9), 1);
}

}  // namespace
