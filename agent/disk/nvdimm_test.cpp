#include "disk/nvdimm.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dido/media_table.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

constexpr const char *kOsdConf = "/opt/kelvane/persistence_layer/osd/conf/osd_3_conf.cfg";

int g_nvdimm_sleeps = 0;
std::string *g_root = nullptr;
int g_turn_healthy_after = -1;  // sleeps after which the NVDIMM reports health 0

void Node(const std::string &root, bool nvdimm, uint32_t health) {
  std::vector<nrv_test::MediaRow> rows = {{"sda", "SYS", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512}};
  if (nvdimm) rows.push_back({"nvdimm0", "NVD", DIDO_MEDIA_TYPE_NVDIMM, 40, 512, health});
  nrv_test::WriteMediaTable(root, rows);
}

class NvdimmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
    root_ = sandbox_.root();
    g_root = &root_;
    g_nvdimm_sleeps = 0;
    g_turn_healthy_after = -1;
    g_nvdimm_wait_count = 0;
    NvdimmLimits limits;
    limits.wait_s = 0;
    limits.sleep_s = [](unsigned s) {
      EXPECT_EQ(s, 0u);
      if (++g_nvdimm_sleeps == g_turn_healthy_after) Node(*g_root, true, 0);
    };
    TEST_nvdimm_set_limits(limits);
  }
  void TearDown() override {
    TEST_nvdimm_set_limits(NvdimmLimits{});
    g_root = nullptr;
  }
  void Switch(const char *text) {
    if (text == nullptr) {
      unlink(sandbox_.Path(kOsdConf).c_str());
      return;
    }
    std::filesystem::create_directories(std::filesystem::path(sandbox_.Path(kOsdConf)).parent_path());
    oru_test::WriteFile(sandbox_.Path(kOsdConf), text);
  }
  oru_test::SandboxRoot sandbox_;
  std::string root_;
};

// The three checks over the switch and the health.
TEST_F(NvdimmTest, CheckMatrix) {
  struct Case {
    const char *what;
    const char *conf;
    bool nvdimm;
    uint32_t health;
    int readiness, tolerant, all;
  };
  const Case cases[] = {
      {"switch unreadable", "p_nvdimm_switch=maybe\n", true, 0, 1, DA_ERR_NVDIMM_CHK_FAIL, DA_ERR_NVDIMM_CHK_FAIL},
      {"switch off", "p_nvdimm_switch=close\n", false, 9, 0, 0, 0},
      {"no NVDIMM medium", "p_nvdimm_switch=open\n", false, 0, 1, DA_ERR_NVDIMM_CHK_FAIL, DA_ERR_NVDIMM_CHK_FAIL},
      {"healthy", "p_nvdimm_switch=open\n", true, 0, 0, 0, 0},
      {"not ready", "", true, 4, DA_ERR_NVDIMM_NOT_READY, 0, DA_ERR_NVDIMM_ALARM},
      {"a fault", "p_nvdimm_switch=open\n", true, 9, 0, DA_ERR_NVDIMM_ALARM, DA_ERR_NVDIMM_ALARM},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Switch(c.conf);
    Node(root_, c.nvdimm, c.health);
    EXPECT_EQ(agent_check_nvdimm_invalid_unfill_alarm(3), c.readiness);
    EXPECT_EQ(agent_check_nvdimm_not_invalid_unfill_alarms(3), c.tolerant);
    EXPECT_EQ(agent_check_nvdimm_all_alarms(3), c.all);
  }
  Switch("p_nvdimm_switch=open\n");
  Node(root_, true, 0);
  oru_test::WriteFile(sandbox_.Path("/dev/dido-dm.errno"), "5\n5\n5\n");
  EXPECT_EQ(agent_check_nvdimm_all_alarms(3), DA_ERR_NVDIMM_CHK_FAIL) << "a failed scan";
}

TEST_F(NvdimmTest, ReadinessWait) {
  Switch("p_nvdimm_switch=open\n");
  // Not ready throughout: ten retries, then 502001 with the counter back at 0.
  Node(root_, true, 4);
  EXPECT_EQ(agent_start_osd_check_nvdimm(3), DA_ERR_NVDIMM_NOT_READY);
  EXPECT_EQ(g_nvdimm_sleeps, 10);
  EXPECT_EQ(g_nvdimm_wait_count.load(), 0u);
  // Ready after two retries: 0, and the counter stays at 2 for the next wait.
  g_nvdimm_sleeps = 0;
  g_turn_healthy_after = 2;
  EXPECT_EQ(agent_start_osd_check_nvdimm(3), 0);
  EXPECT_EQ(g_nvdimm_sleeps, 2);
  EXPECT_EQ(g_nvdimm_wait_count.load(), 2u);
  // The next wait has only eight retries left.
  g_nvdimm_sleeps = 0;
  g_turn_healthy_after = -1;
  Node(root_, true, 4);
  EXPECT_EQ(agent_start_osd_check_nvdimm(3), DA_ERR_NVDIMM_NOT_READY);
  EXPECT_EQ(g_nvdimm_sleeps, 8);
  // A first check that fails is passed on; a healthy NVDIMM needs no wait.
  Node(root_, false, 0);
  EXPECT_EQ(agent_start_osd_check_nvdimm(3), 1);
  Node(root_, true, 0);
  g_nvdimm_sleeps = 0;
  EXPECT_EQ(agent_start_osd_check_nvdimm(3), 0);
  EXPECT_EQ(g_nvdimm_sleeps, 0);
}

}  // namespace
