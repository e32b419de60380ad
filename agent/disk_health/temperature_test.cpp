#include "disk_health/temperature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/oru_sys_val.h"
#include "config/runtime_cfg_test_support.h"
#include "core/agent_threads.h"
#include "dido/media_table.h"
#include "dido/stand_in_dido.h"
#include "disk/board_identity.h"
#include "teska_test_store.h"
#include "utility/norvane_agent_err.h"

namespace {

class Temperature : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    saved_ = g_agent_sys_val;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "10.0.0.5");
    TEST_temperature_reset();
    loop_ = g_norvane_agent_loop_flag;
    g_norvane_agent_loop_flag = 1;
    SetCtrlBoardType(BASEBOARD_HG_CS_2U);
    ClearCalls();
  }
  void TearDown() override {
    g_norvane_agent_loop_flag = loop_;
    g_agent_sys_val = saved_;
    SetCtrlBoardType(BASEBOARD_OTHER);
    rtc_test::Fixture::TearDown();
  }
  void Conf(const std::string &lines) {
    std::string conf = root_.Read("/opt/kelvane/agent/conf/norvane_agent_conf");
    root_.Write("/opt/kelvane/agent/conf/norvane_agent_conf", conf + lines, 0644);
  }
  void Replies(const std::string &lines) { root_.Write("/replies", lines, 0644); }
  // "<type> <location>" of the journal lines added since the last call.
  std::vector<std::string> NewAlarms() {
    std::string j = root_.Read("/var/log/alarm_journal");
    std::string added = j.substr(seen_);
    seen_ = j.size();
    std::vector<std::string> out;
    for (size_t at = 0; at < added.size();) {
      size_t end = added.find('\n', at);
      std::string line = added.substr(at, end - at);
      at = end + 1;
      size_t t = line.find("type="), i = line.find(" id="), l = line.find("location=\"");
      out.push_back(line.substr(t + 5, line.find('(', t) - t - 5) + " " +
                    line.substr(i + 4, line.find('(', i) - i - 4) + " " +
                    line.substr(l + 10, line.find('"', l + 10) - l - 10));
    }
    return out;
  }
  agent_sys_val saved_{};
  int loop_ = 0;
  size_t seen_ = 0;
};

TEST_F(Temperature, ThresholdsByServerAndEnvironment) {
  struct Case {
    const char *name;
    int server;
    std::string conf;
    std::string env_reply;  // get_server_env_type
    int ret;
    temperature_alarm_threshold_t t;
  } cases[] = {
      {"defaults", 7, "", "", 0, {80, 60, 83, 63, 86, 66}},
      {"override", 7, "hg_cs_2u_cpu_level_one_temp=90\n", "", 0, {80, 60, 90, 63, 86, 66}},
      {"a typo keeps the default", 7, "hg_cs_2u_tuyeye_level_two_temp=6O\n", "", 0, {80, 60, 83, 63, 86, 66}},
      {"unknown server: the first row", 0, "", "", 0, {103, 34, 105, 37, 110, 40}},
      {"type 4, cabinet", 4, "", "result=0;value=1;", 0, {9999, 45, 9999, 47, 9999, 50}},
      {"type 4, all flash", 4, "glesk_38240_harsh_env_tuyeye_level_one_temp=58\n", "result=0;value=2;", 0,
       {9999, 55, 9999, 58, 9999, 60}},
      {"type 4, machine vision: unmonitored", 4, "", "result=0;value=10;", DA_ERR_INNER_ERROR, {}},
      {"type 4, invalid", 4, "", "result=0;value=7;", DA_ERR_INNER_ERROR, {}},
      {"type 4, script fails", 4, "", "result=1;value=no;", DA_ERR_INNER_ERROR, {}},
  };
  const std::string base = root_.Read("/opt/kelvane/agent/conf/norvane_agent_conf");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write("/opt/kelvane/agent/conf/norvane_agent_conf", base + c.conf, 0644);
    Replies(c.env_reply.empty() ? "" : "norvane_agent_handle.sh get_server_env_type " + c.env_reply + "\n");
    g_tempAlarmThreshold = {};
    EXPECT_EQ(GetTempAlarmThreshold(c.server), c.ret);
    if (c.ret != 0) continue;
    const temperature_alarm_threshold_t &g = g_tempAlarmThreshold;
    EXPECT_EQ(std::vector<int>({g.cpu_recovery_temp, g.tuyeye_recovery_temp, g.cpu_level_one_temp,
                                g.tuyeye_level_one_temp, g.cpu_level_two_temp, g.tuyeye_level_two_temp}),
              std::vector<int>({c.t.cpu_recovery_temp, c.t.tuyeye_recovery_temp, c.t.cpu_level_one_temp,
                                c.t.tuyeye_level_one_temp, c.t.cpu_level_two_temp, c.t.tuyeye_level_two_temp}));
  }
}

TEST(TemperatureLevels, OneReading) {
  g_tempAlarmThreshold = {80, 60, 83, 63, 86, 66};
  struct Case {
    int cpu, inlet, level;
  } cases[] = {{20, 60, 0}, {20, 61, -1}, {81, 20, -1}, {20, 63, 1}, {83, 20, 1}, {20, 66, 2}, {86, 0, 2}, {80, 62, -1}};
  for (const Case &c : cases) EXPECT_EQ(agent_env_temp_check(c.cpu, c.inlet), c.level) << c.cpu << "@" << c.inlet;
}

TEST_F(Temperature, WindowOfThreeDrivesAlarmsAndShutDown) {
  ASSERT_EQ(GetTempAlarmThreshold(7), 0);  // 80/60, 83/63, 86/66
  const std::string l1 = "0x2001EA670001", l2 = "0x1001EA670001";
  const std::string loc1 = " 10.0.0.5;83;63", loc2 = " 10.0.0.5;86;66";
  struct Step {
    const char *reading;  // getEnvTemp answer; null: the script fails
    std::vector<std::string> alarms;
    bool shut_down;
  } steps[] = {
      {"20@40", {"clear " + l1 + loc1, "clear " + l2 + loc2}, false},  // the first all-low window clears once
      {"20@40", {}, false},
      {"20@63", {}, false},
      {"20@61", {}, false},  // transitional: not written
      {"20@63", {}, false},
      {"20@63", {"raise " + l1 + loc1, "clear " + l2 + loc2}, false},
      {nullptr, {}, false},  // a failed reading repeats the last entry
      {"90@20", {}, false},
      {"90@20", {}, false},
      {"90@20", {"clear " + l1 + loc1, "raise " + l2 + loc2}, true},
      {"20@20", {}, false},
      {"20@20", {}, false},
      {"20@20", {"clear " + l1 + loc1, "clear " + l2 + loc2}, false},
  };
  int i = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(i++);
    ClearCalls();
    Replies(s.reading != nullptr ? std::string("norvane_agent_handle.sh getEnvTemp result=0;value=") + s.reading + ";\n"
                                 : "norvane_agent_handle.sh getEnvTemp result=1;value=no;\n");
    g_norvane_agent_loop_flag = 1;
    EXPECT_EQ(agent_check_cpu_tuyeye_tem(), s.reading != nullptr ? 0 : 5);
    EXPECT_EQ(NewAlarms(), s.alarms);
    EXPECT_EQ(CallsOf("norvane_shutdown_node.sh"), s.shut_down ? "norvane_shutdown_node.sh\n" : "");
    EXPECT_EQ(g_norvane_agent_loop_flag, s.shut_down ? 0 : 1);
  }
}

TEST_F(Temperature, CpuNotJudgedOnTypeFourServers) {
  SetCtrlBoardType(BASEBOARD_GLESK_38240_FAILOVER);
  Replies("norvane_agent_handle.sh get_server_env_type result=0;value=1;\n");
  ASSERT_EQ(GetTempAlarmThreshold(4), 0);
  EXPECT_EQ(agent_env_temp_check(120, 30), 0);
  process_agent_env_temp(1);
  EXPECT_EQ(NewAlarms(), (std::vector<std::string>{"raise 0x2001EA670001 10.0.0.5;--;47",
                                                  "clear 0x1001EA670001 10.0.0.5;--;50"}));
}

TEST_F(Temperature, BmcReading) {
  std::string ks = root_.Path("/ks.key");
  ASSERT_EQ(TeskaUseTestConstant(), 0);
  ASSERT_EQ(TESKA_CreateKeyStore(ks.c_str()), 0);
  ASSERT_EQ(TESKA_Init(nullptr, ks.c_str(), ks.c_str()), 0);
  root_.Write("/secret_stdin", "norvane_send_rest_to_rest_server.sh *\n", 0644);
  struct Case {
    const char *name;
    bool account;
    std::string reply;
    int ret, cpu, inlet;
  } cases[] = {
      {"no account", false, "result=0;value=45@30;", 1, -1, -1},
      {"three numbers", true, "result=0;value=45@30@12;", 0, 45, 30},
      {"empty pieces skipped", true, "result=0;value=@45@@30;", 0, 45, 30},
      {"one number", true, "result=0;value=45;", 5, -1, -1},
      {"script code 7", true, "result=7;value=x;", 5, -1, -1},
      {"script code 3", true, "result=3;value=x;", 3, -1, -1},
      {"credentials refused", true, "result=33609298;value=x;", 0x200D652, -1, -1},
      {"no veth", true, "result=33609297;value=x;", 0x200D651, -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    if (c.account) {
      char *cipher = nullptr;
      uint32_t n = 0;
      ASSERT_EQ(TESKA_Encrypt(50, "Bmc#Pw9", 7, &cipher, &n), 0);
      root_.Write("/opt/kelvane/agent/conf/bmc_accout.cfg", std::string("accout=root\npassword=") + cipher + "\n");
      free(cipher);
    } else {
      unlink(root_.Path("/opt/kelvane/agent/conf/bmc_accout.cfg").c_str());
    }
    Replies("norvane_send_rest_to_rest_server.sh * " + c.reply + "\n");
    int cpu = -1, inlet = -1;
    EXPECT_EQ(agent_get_cpu_tuyeye_temp(&cpu, &inlet), c.ret);
    EXPECT_EQ(cpu, c.cpu);
    EXPECT_EQ(inlet, c.inlet);
    EXPECT_EQ(CallsOf("norvane_send_rest_to_rest_server.sh"),
              c.account ? "norvane_send_rest_to_rest_server.sh [[fe80::9e7d:a3ff:fe28:6ffb%veth]] [Redfish] stdin=***\n"
                        : "");
  }
  EXPECT_EQ(RunLog().find("Bmc#Pw9"), std::string::npos);
}

TEST_F(Temperature, BmcAlarms) {
  EXPECT_EQ(agent_handle_bmc_alarm(LUMAC_AUTH_FAIL_ALARM, 0, 7), 0);
  EXPECT_EQ(agent_handle_bmc_alarm(HT_CHECK_EXCEP_ALARM, 1, 5), 0);
  EXPECT_EQ(NewAlarms(), (std::vector<std::string>{"raise 0x1001EA63100C 10.0.0.5", "clear 0x1001EA63100D 10.0.0.5;5"}));
}

TEST_F(Temperature, DiskThresholds) {
  struct Case {
    const char *name;
    int server, disk;
    std::string conf;
    int ret;
    const char *media;
    int threshold;
  } cases[] = {
      {"SAS SSD default", 1, SAS_SSD_TYPE, "", 0, "SAS_SSD", 70},
      {"not a number keeps the default", 1, SAS_SSD_TYPE, "tavirn_4861_sas_ssd_temp_threshold=abc\n", 0, "SAS_SSD", 70},
      {"digits and a unit keep the default", 1, SAS_SSD_TYPE, "tavirn_4861_sas_ssd_temp_threshold=65C\n", 0,
       "SAS_SSD", 70},
      {"override", 2, SATA_HDD_TYPE, "tavirn_5842_sata_hdd_temp_threshold=60\n", 0, "SATA_HDD", 60},
      {"no disk thresholds on this server", 7, SATA_HDD_TYPE, "", 1, "", 0},
      {"unknown media", 1, 9, "", 1, "", 0},
  };
  const std::string base = root_.Read("/opt/kelvane/agent/conf/norvane_agent_conf");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write("/opt/kelvane/agent/conf/norvane_agent_conf", base + c.conf, 0644);
    char name[64] = {0};
    int threshold = 0;
    EXPECT_EQ(GetDiskTempThreshold(c.server, c.disk, name, &threshold), c.ret);
    EXPECT_STREQ(name, c.media);
    EXPECT_EQ(threshold, c.threshold);
  }
}

TEST_F(Temperature, ThreeHighDiskResultsShutDown) {
  struct Step {
    const char *reply;
    bool shut_down;
  } steps[] = {
      {"result=0;value=is high disk tmp=2;", false}, {"result=0;value=is high disk tmp=2;", false},
      {"result=1;value=no;", false},  // a failed check does not break the run
      {"result=0;value=is high disk tmp=2;", true},
  };
  int i = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(i++);
    ClearCalls();
    Replies(std::string("norvane_agent_handle.sh disk_high_temp_check* ") + s.reply + "\n");
    g_norvane_agent_loop_flag = 1;
    agent_check_disk_temp(SAS_SSD_TYPE, "SAS_SSD", 70);
    EXPECT_EQ(CallsOf("norvane_agent_handle.sh"), "norvane_agent_handle.sh [disk_high_temp_check] [SAS_SSD] [70]\n");
    EXPECT_EQ(CallsOf("norvane_shutdown_node.sh"), s.shut_down ? "norvane_shutdown_node.sh\n" : "");
    EXPECT_EQ(g_norvane_agent_loop_flag, s.shut_down ? 0 : 1);
  }
}

}  // namespace

namespace {

using nrv_test::MediaRow;

TEST_F(Temperature, HotMainStorageNvmeDisks) {
  root_.Write("/opt/kelvane/agent/conf/agentMonitor",
              "[OSD_PROCESS]\nosd_1_num=4\nosd_1_1_para=NV-1_0\nosd_1_2_para=NV-2_0\nosd_1_3_para=NV-3_1\n"
              "osd_1_4_para=NV-4_0\n",
              0644);
  struct Case {
    const char *name;
    std::vector<MediaRow> rows;
    int result;
  } cases[] = {
      {"three hot", {{"nvme0n1", "NV-1", DIDO_MEDIA_TYPE_NVME_SSD, 1, 0, 5}, {"nvme1n1", "NV-2", DIDO_MEDIA_TYPE_NVME_SSD, 2, 0, 10},
                     {"nvme2n1", "NV-3", DIDO_MEDIA_TYPE_NVME_SSD, 3, 0, 13}}, 2},
      {"two hot", {{"nvme0n1", "NV-1", DIDO_MEDIA_TYPE_NVME_SSD, 1, 0, 5}, {"nvme1n1", "NV-2", DIDO_MEDIA_TYPE_NVME_SSD, 2, 0, 10},
                   {"nvme2n1", "NV-3", DIDO_MEDIA_TYPE_NVME_SSD, 3, 0, 0}}, 0},
      {"one in slot 5000", {{"nvme0n1", "NV-1", DIDO_MEDIA_TYPE_NVME_SSD, 1, 0, 5}, {"nvme1n1", "NV-2", DIDO_MEDIA_TYPE_NVME_SSD, 2, 0, 10},
                            {"nvme2n1", "NV-3", DIDO_MEDIA_TYPE_NVME_SSD, 5000, 0, 13}}, 0},
      {"one not in the pool", {{"nvme0n1", "NV-1", DIDO_MEDIA_TYPE_NVME_SSD, 1, 0, 5}, {"nvme1n1", "NV-2", DIDO_MEDIA_TYPE_NVME_SSD, 2, 0, 10},
                               {"nvme2n1", "NV-9", DIDO_MEDIA_TYPE_NVME_SSD, 3, 0, 13}}, 0},
      {"one not NVMe", {{"nvme0n1", "NV-1", DIDO_MEDIA_TYPE_NVME_SSD, 1, 0, 5}, {"nvme1n1", "NV-2", DIDO_MEDIA_TYPE_NVME_SSD, 2, 0, 10},
                        {"sdd", "NV-4", DIDO_MEDIA_TYPE_SAS_SSD, 3, 0, 13}}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    nrv_test::WriteMediaTable(root_.root(), c.rows);
    nrv_test::StandInDido dido(root_.root());
    ASSERT_TRUE(dido.Start());
    EXPECT_EQ(check_tavirn_5842_disk_temp_status(), c.result);
  }
}

}  // namespace
