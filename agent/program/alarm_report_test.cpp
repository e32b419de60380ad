// The alarm report through the outbound link to a stand-in management service, with the sender that
// main registers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "alarm/alarm_test_support.h"
#include "core/agent_manage_link.h"
#include "manager/stand_in_manager.h"
#include "pick_port.h"
#include "utility/norvane_agent_err.h"

namespace {

using alarm_test::AlarmRoot;

// The stand-in management service on 127.0.0.2 (the agent never sends to the node's own 127.0.0.1).
class AlarmReport : public AlarmRoot {
 protected:
  void SetUp() override {
    AlarmRoot::SetUp();
    oru_alarm_set_manage_sender(send_req_to_manage);
    ASSERT_TRUE(manager_.Start(nrv_test::ManagerOptions{})) << manager_.Error();
    PointAt(manager_.port());
  }
  void TearDown() override {
    manager_.Stop();
    AlarmRoot::TearDown();
  }
  void PointAt(int port) {
    std::strcpy(g_agent_sys_val.manager_ip, "127.0.0.2");
    g_agent_sys_val.manager_port = port;
    g_agent_sys_val.norvane_openssl_switch = 0;
    g_agent_sys_val.connect_timeout = 2;
    g_agent_sys_val.sent_recv_manage_timeout = 5;
  }
  // The one request the manager got.
  nrv_test::ManagerRequest OnlyRequest() const {
    std::vector<nrv_test::ManagerRequest> got = manager_.Requests();
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? nrv_test::ManagerRequest{} : got[0];
  }

  nrv_test::StandInManager manager_;
};

TEST_F(AlarmReport, TheRecordTravelsWholeAsRequest733201) {
  manager_.SetAnswer(ORU_ALARM_REPORT_TYPE, nrv_test::ManagerAnswer::Status(0, "ok"));
  oru_alarm_t alarm{};
  alarm.internal_id = 0x1EA650003LL;
  alarm.alarm_type = 0;
  alarm.alarm_level = 2;
  alarm.alarm_cause = 80;
  std::strcpy(alarm.sv_location_info, "192.0.2.10;/var");
  std::strcpy(alarm.sv_additional_info, "read only");
  ASSERT_EQ(ReportAlarmInfoToUvi(&alarm), 0);
  nrv_test::ManagerRequest got = OnlyRequest();
  EXPECT_EQ(got.type, 733201u);
  EXPECT_FALSE(got.tls);
  ASSERT_EQ(got.body.size(), 5400u);
  EXPECT_EQ(std::memcmp(got.body.data(), &alarm, sizeof alarm), 0);
}

TEST_F(AlarmReport, ReadOnlyAlarmGoesToTheManagerNotTheJournal) {
  ASSERT_EQ(SendAlarmToUvi("/var 3 times", 1, 0x1EA650003ULL), 0);
  nrv_test::ManagerRequest request = OnlyRequest();
  EXPECT_EQ(request.type, 733201u);
  ASSERT_EQ(request.body.size(), sizeof(oru_alarm_t));
  oru_alarm_t got;
  std::memcpy(&got, request.body.data(), sizeof got);
  EXPECT_EQ(got.internal_id, 0x1EA650003LL);
  EXPECT_EQ(got.alarm_type, 1);
  EXPECT_EQ(got.alarm_level, 2);
  EXPECT_EQ(got.alarm_cause, 80);
  EXPECT_NE(got.dt_time, 0);
  EXPECT_STREQ(got.sv_moc, "Disk");
  EXPECT_STREQ(got.sv_resourceID, "KL_AGENT");
  EXPECT_STREQ(got.sv_location_info, "192.0.2.10;/var 3 times");
  EXPECT_STREQ(got.sv_additional_info, "/var 3 times");
  EXPECT_TRUE(Journal().empty());
}

TEST_F(AlarmReport, TheManagersAnswerDecidesTheResult) {
  using Mode = nrv_test::ManagerAnswer::Mode;
  struct Case {
    const char *what;
    Mode mode;
    uint32_t status;
    int report;  // ReportAlarmInfoToUvi
  };
  constexpr Case cases[] = {
      {"status 7", Mode::kAnswer, 7, 7},
      {"status 0 with a body", Mode::kAnswer, 0, 0},
      {"closed without answer", Mode::kClose, 0, 1},
      {"answer body cut short", Mode::kShortBody, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    nrv_test::ManagerAnswer answer = nrv_test::ManagerAnswer::Status(c.status, "answer text");
    answer.mode = c.mode;
    manager_.SetAnswer(ORU_ALARM_REPORT_TYPE, answer);
    oru_alarm_t alarm{};
    EXPECT_EQ(ReportAlarmInfoToUvi(&alarm), c.report);
    // The read-only sender turns every failure into 1.
    EXPECT_EQ(SendAlarmToUvi("x", 0, 1), c.report == 0 ? 0 : 1);
  }
}

TEST_F(AlarmReport, NoManagerMeansFailure) {
  // Its address held, never listened on: the stand-in's port let go could be another program's server.
  NrvRefusedPort gone(g_agent_sys_val.manager_ip);
  ASSERT_GT(gone.port(), 0);
  PointAt(gone.port());
  oru_alarm_t alarm{};
  EXPECT_EQ(ReportAlarmInfoToUvi(&alarm), 1);
  EXPECT_EQ(ReportAlarmInfoToUvi(nullptr), 1);
  EXPECT_EQ(SendAlarmToUvi("x", 0, 1), 1);
}

}  // namespace
