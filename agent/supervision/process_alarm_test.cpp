// Process alarms against the alarm library's journal in the sandbox root.
#include "process_alarm.h"

#include <sys/stat.h>

#include <sstream>
#include <vector>

#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "supervision_test_support.h"

namespace supervision_test {
namespace {

// Fixture that gives the node an address which may send alarms, and reads back what the alarm
// library wrote to its journal in the sandbox.
class ProcessAlarmTest : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    // It differs from the loop-back address only in its last digit, which is enough for alarms to
    // leave the node. The expected resource and location texts contain it.
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.2");
    g_agent_sys_val.manager_ip_family = 0;
    mkdir(root_->Path("/var").c_str(), 0755);
    mkdir(root_->Path("/var/log").c_str(), 0755);
    // Journal, refusal file and the node-wide alarm state outlast a single test, so they are
    // cleared before each one.
    unlink(Journal().c_str());
    unlink(root_->Path(FML_ALARM_REFUSE).c_str());
    TEST_reset_osd_process_alarm();
  }
  void TearDown() override {
    // The role is a global; left at true it would silence JBODMNG alarms in later tests.
    g_node_role_is_compute = false;
    SupervisionTest::TearDown();
  }
  static std::string Journal() { return root_->Path(FML_ALARM_JOURNAL); }
  // Journal lines without the call's local time and the alarm time's text.
  static std::vector<std::string> Alarms() {
    std::vector<std::string> out;
    std::istringstream in(oru_test::ReadFile(Journal()));
    for (std::string l; std::getline(in, l);) {
      size_t t = l.find(" type=");
      size_t open = l.find('(', l.find(" time="));
      size_t close = l.find(')', open);
      // A line that lacks one of the marks is kept whole, so it still counts in the size checks
      // and appears in a failure message.
      if (t == std::string::npos || open == std::string::npos || close == std::string::npos) {
        out.push_back(l);
        continue;
      }
      // Joins two pieces: from "type=" up to the bracket after the alarm time, and the rest after
      // that bracket. "time=1000(...) moc=" becomes "time=1000 moc=", which does not depend on the
      // time zone.
      out.push_back(l.substr(t + 1, open - t - 1) + l.substr(close + 1));
    }
    return out;
  }
  // Makes the library refuse the next n sends; the tests use 1, so the send after it succeeds
  // again.
  static void Refuse(int n) { oru_test::WriteFile(root_->Path(FML_ALARM_REFUSE), std::to_string(n) + "\n"); }
};

TEST_F(ProcessAlarmTest, RecordPerTypeReachesTheJournal) {
  const struct {
    const char *name;
    const char *para;
    // Goes into detail_retcode, which only the ZK alarm reads.
    int detail;
    const char *line;
  } cases[] = {
      {"MDC", "", 0,
       "type=raise(0) id=0xFEA63000A(68356866058) level=3 cause=1 time=1000 moc=\"Process\" resource=\"MDC-127.0.0.2\" "
       "location=\"127.0.0.2\" additional=\"\""},
      {"ZK", "ZKSN", 101,
       "type=raise(0) id=0xFEA63000B(68356866059) level=3 cause=1 time=1000 moc=\"Process\" resource=\"ZK-127.0.0.2\" "
       "location=\"127.0.0.2\" additional=\"0\""},
      {"ZK", "ZKSN", 102, "additional=\"1\""},
      {"ZK", "ZKSN", -7, "additional=\"2\""},
      {"VFS", "12", 0,
       "type=raise(0) id=0xFEA63000C(68356866060) level=3 cause=1 time=1000 moc=\"Process\" resource=\"VFS-127.0.0.2\" "
       "location=\"127.0.0.2;12\" additional=\"\""},
      {"KVS", "7", 0,
       "type=raise(0) id=0x65E(1630) level=3 cause=1 time=1000 moc=\"Process\" resource=\"KVS-127.0.0.2\" "
       "location=\"127.0.0.2;7\" additional=\"\""},
      {"OPENSM", "ib0:1", 0,
       "type=raise(0) id=0x1EA650003(8227454979) level=3 cause=1 time=1000 moc=\"Process\" resource=\"OPENSM\" "
       "location=\"127.0.0.2;ib0:1\" additional=\"\""},
      {"JBODMNG", "", 0,
       "type=raise(0) id=0x1EA650005(8227454981) level=3 cause=1 time=1000 moc=\"Process\" "
       "resource=\"DIDO_JBODMNG\" location=\"127.0.0.2\" additional=\"\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.detail));
    // With a fresh journal each case can expect exactly one line.
    unlink(Journal().c_str());
    process_node_s *n = Link(c.name, c.para);
    n->process.detail_retcode = c.detail;
    // process_send_alarm does not stamp the time itself, so a fixed value reaches the journal and
    // can be compared.
    n->process.alarm_happen_time = 1000;
    process_send_alarm(n, 0);
    EXPECT_EQ(n->process.send_alarm_status, ALARM_RAISE_SENT);
    std::vector<std::string> got = Alarms();
    ASSERT_EQ(got.size(), 1u);
    // Searched as a part of the line, so the short ZK cases check only the additional text.
    EXPECT_NE(got[0].find(c.line), std::string::npos) << got[0];
  }
}

// Walks one record through its states: failed raise, delivered raise, failed clear, delivered
// clear. Each refusal lasts for one send, and the next check_alarm_send delivers.
TEST_F(ProcessAlarmTest, ClearAndFailedSendsAreRepeatedAtTheNextCheck) {
  process_node_s *n = Link("MDC", "");
  Refuse(1);
  process_send_alarm(n, 0);
  EXPECT_EQ(n->process.send_alarm_status, ALARM_RAISE_FAILED);
  EXPECT_TRUE(Alarms().empty());
  check_alarm_send(n);
  EXPECT_EQ(n->process.send_alarm_status, ALARM_RAISE_SENT);
  check_alarm_send(n);  // a delivered raise is not repeated
  Refuse(1);
  alarm_send(n, 1);
  EXPECT_EQ(n->process.send_alarm_status, ALARM_CLEAR_FAILED);
  check_alarm_send(n);
  EXPECT_EQ(n->process.send_alarm_status, ALARM_CLEAR_SENT);
  check_alarm_send(n);
  std::vector<std::string> got = Alarms();
  // Refused sends leave no line, and the checks after a delivery send nothing, so one raise and
  // one clear remain.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].rfind("type=raise(0)", 0), 0u);
  EXPECT_EQ(got[1].rfind("type=clear(1)", 0), 0u);
}

TEST_F(ProcessAlarmTest, NothingLeavesALoopBackNode) {
  // The full address, a leading part of it and an empty text, which all count as loop-back.
  for (const char *ip : {"127.0.0.1", "127.0", ""}) {
    SCOPED_TRACE(ip);
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "%s", ip);
    process_node_s *n = Link("VFS", "1");
    // Starting from a failed raise shows that the status is really left alone; a send would have
    // changed it to ALARM_RAISE_SENT.
    n->process.send_alarm_status = ALARM_RAISE_FAILED;
    process_send_alarm(n, 0);
    EXPECT_EQ(n->process.send_alarm_status, ALARM_RAISE_FAILED) << "status unchanged";
    // On a node with a real address this call would send a clear, because the status is still
    // ALARM_SEND_NONE.
    osd_check_alarm_send(0);
    EXPECT_EQ(g_osd_process_alarm_send_status, ALARM_SEND_NONE);
  }
  EXPECT_TRUE(Alarms().empty());
}

TEST_F(ProcessAlarmTest, OsdRecordsAndComputeNodeJbodSendNothing) {
  process_node_s *osd = Link("OSD", "SER1", 1);
  process_send_alarm(osd, 0);
  // The record is marked as sent although the journal stays empty.
  EXPECT_EQ(osd->process.send_alarm_status, ALARM_RAISE_SENT);
  g_node_role_is_compute = true;
  process_node_s *jbod = Link("JBODMNG", "");
  process_send_alarm(jbod, 0);
  EXPECT_EQ(jbod->process.send_alarm_status, ALARM_SEND_NONE);
  // A name that no alarm belongs to. It stops at the assembly of the alarm, before any status is
  // written.
  process_node_s *wqv = Link("WQV", "");
  process_send_alarm(wqv, 0);
  EXPECT_EQ(wqv->process.send_alarm_status, ALARM_SEND_NONE);
  EXPECT_TRUE(Alarms().empty());
}

// The fourth abnormal check raises. Status 7 changes nothing. The two normal checks after it are
// undone by an abnormal one, and the next two by the value changing from "11 12" to "11 13", so
// the clear comes only at the fourth check with "11 13".
TEST_F(ProcessAlarmTest, NodeWideOsdAlarmDebounces) {
  // Each step: the check script's answer, then the node-wide status and the alarms sent so far.
  const struct {
    const char *reply;
    int status;
    size_t alarms;
  } steps[] = {
      {"result=149;value=down;", ALARM_SEND_NONE, 0},   {"result=149;value=down;", ALARM_SEND_NONE, 0},
      {"result=149;value=down;", ALARM_SEND_NONE, 0},   {"result=149;value=down;", ALARM_RAISE_SENT, 1},
      {"result=149;value=down;", ALARM_RAISE_SENT, 1},  {"result=7;value=odd;", ALARM_RAISE_SENT, 1},
      {"result=0;value=11 12;", ALARM_RAISE_SENT, 1}, {"result=0;value=11 12;", ALARM_RAISE_SENT, 1},
      {"result=149;value=down;", ALARM_RAISE_SENT, 1},  {"result=0;value=11 12;", ALARM_RAISE_SENT, 1},
      {"result=0;value=11 12;", ALARM_RAISE_SENT, 1}, {"result=0;value=11 13;", ALARM_RAISE_SENT, 1},
      {"result=0;value=11 13;", ALARM_RAISE_SENT, 1}, {"result=0;value=11 13;", ALARM_RAISE_SENT, 1},
      {"result=0;value=11 13;", ALARM_CLEAR_SENT, 2},
  };
  int i = 0;
  for (const auto &s : steps) {
    SCOPED_TRACE("check " + std::to_string(++i));
    // Back to the default replies, so that only this step's answer for check_osd_process is in
    // force.
    oru_test::WriteFile(root_->Path("/replies"), default_replies_);
    AddReply(std::string("norvane_agent_handle.sh check_osd_process ") + s.reply);
    osd_check_alarm_send(1);
    EXPECT_EQ(g_osd_process_alarm_send_status, s.status);
    EXPECT_EQ(Alarms().size(), s.alarms) << Calls();
  }
  std::vector<std::string> got = Alarms();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].find("type=raise(0) id=0xFEA63000F(68356866063) level=3 cause=1 time="), std::string::npos);
  // The node-wide alarm sets no type and no resource text, so both reach the journal empty.
  EXPECT_NE(got[0].find("moc=\"\" resource=\"\" location=\"127.0.0.2\" additional=\"\""), std::string::npos);
}

// Goes through all five states without OSDs. A failed raise was not delivered and a delivered
// clear is done, so these two send nothing; the other three send one clear at once, without
// counting checks.
TEST_F(ProcessAlarmTest, NodeWideClearWithoutOsds) {
  const struct {
    int status;
    bool sends;
  } cases[] = {{ALARM_SEND_NONE, true}, {ALARM_RAISE_SENT, true}, {ALARM_RAISE_FAILED, false},
               {ALARM_CLEAR_SENT, false}, {ALARM_CLEAR_FAILED, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.status);
    unlink(Journal().c_str());
    // Set directly, since the way to this state does not matter here.
    g_osd_process_alarm_send_status = c.status;
    osd_check_alarm_send(0);
    EXPECT_EQ(Alarms().size(), c.sends ? 1u : 0u);
    if (c.sends) {
      EXPECT_EQ(g_osd_process_alarm_send_status, ALARM_CLEAR_SENT);
    }
  }
  EXPECT_EQ(Calls(), "") << "no check script without OSDs";
}

}  // namespace
}  // namespace supervision_test
