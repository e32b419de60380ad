/*
 * Calls the ring filter, the alarm state machine and the disk cycle directly, without their
 * threads. Alarms are read back from the journal, and script use from the recorded calls. The
 * service keeps its state in variables that outlive a test, so the fixture resets them first;
 * within a test the steps build on each other and their order matters.
 */
#include "disk_health/temp_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/oru_sys_val.h"
#include "config/runtime_cfg_test_support.h"
#include "disk/board_identity.h"
#include "disk_health/temperature.h"
#include "handlers/agent_upgrade.h"

namespace {

class TempService : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    saved_ = g_agent_sys_val;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "10.0.0.5");
    TEST_temp_service_reset();
    TEST_temperature_reset();
    // The disk cycle looks up its threshold by board type, so a specific board is set here.
    SetCtrlBoardType(BASEBOARD_TAVIRN_4861);
  }
  void TearDown() override {
    g_norvane_agent_upgrade_flag = 0;
    g_agent_sys_val = saved_;
    SetCtrlBoardType(BASEBOARD_OTHER);
    rtc_test::Fixture::TearDown();
  }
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
  size_t seen_ = 0;
};

TEST(ResultRing, SameFailureThreeTimes) {
  int ring[3] = {0, 0, 0}, index = 0;
  struct Step {
    // The single 8 replaces the oldest 7, so three more 7s are needed before one is handled again;
    // the 0 is handled at once and empties the ring.
    int result;
    bool handle;
  } steps[] = {{7, false}, {7, false}, {7, true}, {7, true}, {8, false}, {7, false}, {7, false},
               {7, true}, {0, true}, {7, false}};
  int i = 0;
  for (const Step &s : steps) EXPECT_EQ(ShouldHandleResult(ring, 3, &index, s.result), s.handle) << i++;
}

TEST_F(TempService, BmcAlarmStates) {
  const std::string auth = "0x1001EA63100C 10.0.0.5", excep = "0x1001EA63100D 10.0.0.5;";
  // A ring of the test's own feeds the handler just as the CPU cycle does. It carries over between
  // rows: two refusals in one row and one in the next make the three that raise the alarm.
  int ring[3] = {0, 0, 0}, index = 0;
  struct Step {
    int result;
    int times;
    bool upgrading;
    std::vector<std::string> alarms;
    int state;
  } steps[] = {
      {0, 1, false, {"clear " + auth, "clear " + excep + "0"}, LUMAC_STATE_NONE},  // the first clears both
      {TEMP_ERR_BMC_REFUSED, 2, false, {}, LUMAC_STATE_NONE},
      {TEMP_ERR_BMC_REFUSED, 1, false, {"raise " + auth}, LUMAC_STATE_AUTH},
      {TEMP_ERR_BMC_REFUSED, 1, false, {}, LUMAC_STATE_AUTH},
      {0, 1, false, {"clear " + auth}, LUMAC_STATE_NONE},
      {5, 3, false, {"raise " + excep + "5"}, LUMAC_STATE_EXCEP},
      {3, 3, false, {"clear " + excep + "5", "raise " + excep + "3"}, LUMAC_STATE_EXCEP},
      {TEMP_ERR_NO_VETH, 4, false, {}, LUMAC_STATE_EXCEP},
      {0, 1, true, {}, LUMAC_STATE_EXCEP},  // frozen during an upgrade
      {TEMP_ERR_BMC_REFUSED, 3, false, {"clear " + excep + "3", "raise " + auth}, LUMAC_STATE_AUTH},
      {4, 3, false, {"clear " + auth, "raise " + excep + "4"}, LUMAC_STATE_EXCEP},
      {0, 1, false, {"clear " + excep + "4"}, LUMAC_STATE_NONE},
  };
  int i = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(i++);
    g_norvane_agent_upgrade_flag = s.upgrading ? 1 : 0;
    for (int k = 0; k < s.times; ++k) {
      // The 0 sent during the upgrade still empties the ring although the alarm state is frozen,
      // so the refusals after it need all three repeats.
      if (ShouldHandleResult(ring, 3, &index, s.result)) handle_check_result(s.result);
    }
    EXPECT_EQ(NewAlarms(), s.alarms);
    EXPECT_EQ(TEST_lumac_alarm_flag(), s.state);
  }
}

TEST_F(TempService, DiskCycleCadences) {
  struct Step {
    const char *media_reply;
    int sleep;
    // A sleep of 20 belongs to a checked SSD pool as well as to a rejected answer, so this flag is
    // needed to tell them apart.
    bool checked;
  } steps[] = {
      {"result=0;value=3;", 20, true},  {"result=0;value=1;", 600, true},
      {"result=0;value=5;", 20, false}, {"result=1;value=no;", 20, false},  // a failed query is not type 1
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.media_reply);
    ClearCalls();
    root_.Write("/replies",
                std::string("norvane_agent_handle.sh getMediaType ") + s.media_reply +
                    "\nnorvane_agent_handle.sh disk_high_temp_check* result=0;value=is high disk tmp=0;\n",
                0644);
    EXPECT_EQ(agent_disk_temp_cycle(), s.sleep);
    std::string calls = CallsOf("norvane_agent_handle.sh");
    // The check script appears among the calls only if the cycle got past the media type and the
    // threshold lookup.
    EXPECT_EQ(calls.find("disk_high_temp_check") != std::string::npos, s.checked) << calls;
  }
}

}  // namespace
