#include "disk/disk_fw_verify.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

constexpr nrv_u16 kPool = 3;

// One laid root for the suite (laying takes seconds on a busy machine); each case sets its files.
class DiskFwCheck : public testing::Test {
 protected:
  static void SetUpTestSuite() { root_ = std::make_unique<oru_test::SandboxRoot>(); }
  static void TearDownTestSuite() { root_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    setenv("NORVANE_ROOT", sandbox_.root().c_str(), 1);
    oru_test::WriteFile(sandbox_.Path("/var/log/alarm_journal"), "");
    oru_test::WriteFile(sandbox_.Path("/replies"), "");
    oru_test::WriteFile(sandbox_.Path("/calls"), "");
    ASSERT_EQ(oru_dir_init(), 0);
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "192.168.10.5");
    char path[256] = {0};
    norvane_agent_get_osd_conf(kPool, path, sizeof path);
    pool_conf_ = path;
    std::string dir = pool_conf_.substr(0, pool_conf_.rfind('/'));
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  }

  std::string FwFile() const { return sandbox_.Path("/opt/kelvane/agent/conf/hddfw.conf"); }
  void Pool(bool verification, bool maintenance) const {
    oru_test::WriteFile(pool_conf_, std::string("p_disk_verification=") + (verification ? "true" : "false") +
                                        "\np_disk_maintainance=" + (maintenance ? "true" : "false") + "\n");
  }
  std::string Journal() const { return oru_test::ReadFile(sandbox_.Path("/var/log/alarm_journal")); }

  static dm_disk_info_t Disk(const char *model, const char *version) {
    dm_disk_info_t d{};
    snprintf(d.disk_name, sizeof d.disk_name, "sdd");
    snprintf(d.disk_serial, sizeof d.disk_serial, "ESN-D");
    snprintf(d.disk_model, sizeof d.disk_model, "%s", model);
    snprintf(d.disk_version, sizeof d.disk_version, "%s", version);
    d.disk_slot_id = 3;
    d.disk_type = DIDO_MEDIA_TYPE_SAS_HDD;
    return d;
  }

  static inline std::unique_ptr<oru_test::SandboxRoot> root_;
  oru_test::SandboxRoot &sandbox_ = *root_;
  std::string pool_conf_;
};

TEST_F(DiskFwCheck, FirstWellFormedLineOfTheModelCounts) {
  const std::string long_field(128, 'L');
  struct Case {
    const char *name;
    std::string file;  // "" : no file
    const char *version;
    int result;
    const char *newest;
  };
  const Case kCases[] = {
      {"no file", "", "FW2", 5, ""},
      {"current", "v:M1:FW2:rest\n", "FW2", 0, "FW2"},
      {"older on the disk", "v:M1:FW2:\n", "FW1", 1, "FW2"},
      {"comment", "#v:M1:FW2:\n", "FW2", 2, ""},
      {"two separators only", "v:M1:FW2\n", "FW2", 2, ""},
      {"listed twice", "v:M1:FW2:\nv:M1:FW3:\n", "FW3", 1, "FW2"},
      {"over-long model skipped", "v:" + long_field + ":FW9:\nv:M1:FW2:\n", "FW2", 0, "FW2"},
      {"over-long firmware skipped", "v:M1:" + long_field + ":\n", "FW2", 2, ""},
      {"other models", "v:M2:FW9:\nv:M3:FW8:x\n", "FW2", 2, "FW8"},
      {"model prefix is not the model", "v:M1X:FW2:\n", "FW2", 2, "FW2"},
      {"line ends", "v:M1:FW2:\r\n", "FW2", 0, "FW2"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    unlink(FwFile().c_str());
    if (!c.file.empty()) oru_test::WriteFile(FwFile(), c.file);
    dm_disk_info_t d = Disk("M1", c.version);
    char newest[HDD_FW_FIELD_LEN] = {0};
    EXPECT_EQ(check_disk_fw_info(&d, newest), c.result);
    EXPECT_STREQ(newest, c.newest);
  }
  char newest[HDD_FW_FIELD_LEN] = {0};
  EXPECT_EQ(check_disk_fw_info(nullptr, newest), 4);
}

TEST_F(DiskFwCheck, GateAndAlarmsByPoolSwitches) {
  struct Case {
    const char *name;
    bool verification, maintenance;
    bool legal;
    const char *version;  // M1 is listed with FW2
    const char *manager_ip;
    int result;
    std::vector<std::string> journal;  // expected lines' fragments, in order
  };
  const std::string fw_raise = "type=raise(0) id=0x100F000A011B";
  const std::string fw_clear = "type=clear(1) id=0x100F000A011B";
  const std::string model_raise = "type=raise(0) id=0x100F000A011C";
  const std::string model_clear = "type=clear(1) id=0x100F000A011C";
  const Case kCases[] = {
      {"illegal disk stops before the model", true, true, false, "FW2", "192.168.10.5", 501026,
       {"type=raise(0) id=0x70F(1807) level=2 cause=15", "location=\"192.168.10.5;3\" additional=\"ESN-D\""}},
      {"legal and current", true, false, true, "FW2", "192.168.10.5", 0,
       {"type=clear(1) id=0x70F", model_clear, fw_clear}},
      {"older firmware, maintenance on", false, true, true, "FW1", "192.168.10.5", 0,
       {model_clear, fw_raise + "(17656611209499) level=4 cause=16",
        "location=\"192.168.10.5;3;M1;FW1;FW2\" additional=\"M1;FW2\""}},
      {"older firmware, maintenance off", false, false, true, "FW1", "192.168.10.5", 0, {}},
      {"loop-back node sends only the model alarm", true, true, true, "FW1", "127.0.0.1", 0, {model_clear}},
  };
  oru_test::WriteFile(FwFile(), "v:M1:FW2:\n");
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    oru_test::WriteFile(sandbox_.Path("/var/log/alarm_journal"), "");
    oru_test::WriteFile(sandbox_.Path("/replies"), "");
    sandbox_.AddReply(std::string("norvane_agent_handle.sh disk_verification* ") +
                      (c.legal ? "result=0;value=ok;" : "result=1;value=illegal;"));
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "%s", c.manager_ip);
    Pool(c.verification, c.maintenance);
    dm_disk_info_t d = Disk("M1", c.version);
    EXPECT_EQ(disk_verification_fw_check(&d, kPool), c.result);
    std::string journal = Journal();
    size_t at = 0;
    for (const std::string &want : c.journal) {
      size_t found = journal.find(want, at);
      EXPECT_NE(found, std::string::npos) << want << "\n" << journal;
      if (found != std::string::npos) at = found;
    }
    size_t lines = 0;
    for (char ch : journal) lines += ch == '\n';
    size_t want_lines = 0;
    for (const std::string &w : c.journal) want_lines += w.rfind("type=", 0) == 0;
    EXPECT_EQ(lines, want_lines) << journal;
  }
  // The verification script gets the device path as one argument.
  EXPECT_NE(sandbox_.Calls().find("norvane_agent_handle.sh [disk_verification] [/dev/sdd]"), std::string::npos)
      << sandbox_.Calls();
}

TEST_F(DiskFwCheck, UnlistedModelAndUnreadablePool) {
  oru_test::WriteFile(FwFile(), "v:M9:FW2:\n");
  Pool(false, true);
  dm_disk_info_t d = Disk("M1", "FW2");
  EXPECT_EQ(disk_verification_fw_check(&d, kPool), 0);
  std::string journal = Journal();
  EXPECT_NE(journal.find("type=raise(0) id=0x100F000A011C"), std::string::npos) << journal;
  EXPECT_NE(journal.find("location=\"192.168.10.5;3;M1\" additional=\"M1;FW2\""), std::string::npos) << journal;

  oru_test::WriteFile(sandbox_.Path("/var/log/alarm_journal"), "");
  unlink(pool_conf_.c_str());
  EXPECT_EQ(disk_verification_fw_check(&d, kPool), 501010);
  EXPECT_EQ(disk_verification_fw_check(nullptr, kPool), 1);
  EXPECT_EQ(Journal(), "");
  // Another category is refused without a record.
  send_disk_model_alarm(&d, 2);
  send_fw_version_alarm(&d, "FW2", 5);
  EXPECT_EQ(Journal(), "");
}

}  // namespace
