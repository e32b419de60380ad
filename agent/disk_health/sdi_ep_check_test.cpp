/*
 * Runs the endpoint check against a status file under the fixture's root and reads the resulting
 * alarms back from the alarm journal. SetUp resets the shared state, each step then writes the
 * file and calls check_and_alarm_ep_status, and NewAlarms returns what that call added.
 */
#include "disk_health/sdi_ep_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/oru_sys_val.h"
#include "config/runtime_cfg_test_support.h"
#include "core/agent_intake.h"

namespace {

class SdiEp : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    // The settings are process-wide globals, so they are saved here and put back in TearDown to
    // keep other tests unaffected.
    saved_ = g_agent_sys_val;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "10.0.0.5");
    g_agent_sys_val.manager_ip_family = 0;
    g_agent_server_flag.server_type = AGENT_SERVER_TYPE_SDI;
    mkdir(root_.Path("/sys").c_str(), 0755);
    mkdir(root_.Path("/sys/kernel").c_str(), 0755);
    mkdir(root_.Path("/sys/kernel/epback").c_str(), 0755);
    // The alarm state outlives a test, so counts and flags from an earlier one must be cleared.
    sdi_ep_check_init();
  }
  void TearDown() override {
    g_agent_server_flag.server_type = -1;
    g_agent_sys_val = saved_;
    rtc_test::Fixture::TearDown();
  }
  // "<type> <additional>" of the journal lines added since the last call.
  std::vector<std::string> NewAlarms() {
    std::string j = root_.Read("/var/log/alarm_journal");
    std::istringstream in(j.substr(seen_));
    // Remembers the journal's length, so that the next call starts after the lines already
    // returned.
    seen_ = j.size();
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      size_t t = line.find("type=");
      size_t a = line.find("additional=\"");
      // The 5 and 12 skip the lengths of type=" without its quote and of additional=" with it; the
      // type ends at the bracket, the text at the closing quote.
      out.push_back(line.substr(t + 5, line.find('(', t) - t - 5) + " " +
                    line.substr(a + 12, line.find('"', a + 12) - a - 12));
    }
    return out;
  }
  agent_sys_val saved_{};
  size_t seen_ = 0;
};

// The steps share one state and depend on their order: the clear at 360 needs the normal readings
// at 240 and 300.
TEST_F(SdiEp, RaiseOnChangeClearAfterThreeNormal) {
  struct Step {
    uint32_t count;
    const char *file;  // ep_event text; null: none
    int refuse;        // sends the alarm library refuses
    std::vector<std::string> alarms;
  } steps[] = {
      {59, "1\n", 0, {}},
      {60, "0x1\n", 0, {"raise [YES];NA;NA;NA;NA"}},
      {120, "1\n", 0, {}},
      {180, "8001 extra\n", 0, {"raise [YES];NA;NA;NA;[YES]"}},
      {240, "0\n", 0, {}},
      {300, "0\n", 0, {}},
      {360, "0\n", 0, {"clear NA;NA;NA;NA;NA"}},
      {420, "0\n", 0, {}},
      {480, nullptr, 0, {}},                         // unreadable: state unchanged
      {540, "zz\n", 0, {}},                          // not a number
      {600, "0\n", 0, {"clear NA;NA;NA;NA;NA"}},     // the 600-cycle resend
      {660, "4\n", 1, {}},                           // refused: retried at the next check
      {720, "4\n", 0, {"raise NA;NA;[YES];NA;NA"}},  // the retry; the same status sends nothing more
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.count);
    if (s.file != nullptr) {
      root_.Write("/sys/kernel/epback/ep_event", s.file, 0644);
    } else {
      unlink(root_.Path("/sys/kernel/epback/ep_event").c_str());
    }
    if (s.refuse > 0) root_.Write("/var/log/alarm_refuse", std::to_string(s.refuse), 0644);
    check_and_alarm_ep_status(s.count);
    EXPECT_EQ(NewAlarms(), s.alarms);
  }
  // The send refused at 660 left the flag at 2; 1 shows that the retry at 720 was recorded.
  EXPECT_EQ(TEST_sdi_ep_state().alarm_send_flag, 1);
  EXPECT_EQ(TEST_sdi_ep_state().alarm_send_status, 4);
}

TEST_F(SdiEp, OnlyOnSdiCards) {
  g_agent_server_flag.server_type = 1;
  root_.Write("/sys/kernel/epback/ep_event", "1\n", 0644);
  // Count 60 with a non-zero status raises on an SDI card, so an empty journal here is due to the
  // server type.
  check_and_alarm_ep_status(60);
  EXPECT_TRUE(NewAlarms().empty());
}

}  // namespace
