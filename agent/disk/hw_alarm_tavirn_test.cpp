/*
 * Checks the three alarm tasks at two levels: the parse and sync steps called directly with
 * made-up readings, and the BMC and PHY tasks run through init, execute and destroy against
 * scripted replies. The fixture supplies a temporary root with an alarm journal, a log of script
 * calls and a way to add replies. Most expectations are read back from the journal, so they cover
 * what was really sent and not just return values. The cached node id outlives a context and is
 * therefore reset around each test.
 */
#include "disk/hw_alarm_tavirn.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alarm/alarm_test_support.h"
#include "config/oru_sys_val.h"
#include "disk/hw_alarm_bmc.h"
#include "disk/hw_alarm_service.h"
#include "teska_test_store.h"
#include "utility/norvane_agent_err.h"

namespace {

class TavirnTest : public alarm_test::AlarmRoot {
 protected:
  void SetUp() override {
    // The base class sets up the root first. The reset then drops a node id cached by an earlier
    // test, which would otherwise keep get_srv_node_id from asking the script.
    alarm_test::AlarmRoot::SetUp();
    TEST_reset_srv_node_id();
  }
  void TearDown() override {
    TEST_reset_srv_node_id();
    alarm_test::AlarmRoot::TearDown();
  }
  // "<raise|clear> <location>" of the journal lines of one alarm id.
  std::vector<std::string> Alarms(long long id) const {
    std::vector<std::string> out;
    // The parentheses keep an id from matching as part of a longer number.
    const std::string idText = "(" + std::to_string(id) + ")";
    for (const std::string &l : Journal()) {
      if (l.find(idText) == std::string::npos) continue;
      size_t loc = l.find("location=\"");
      // The opening text location=" is 10 characters long, so the value starts at loc + 10 and
      // runs to the next quote. A line without type=raise is reported as a clear.
      std::string location = l.substr(loc + 10, l.find('"', loc + 10) - loc - 10);
      out.push_back(std::string(l.find("type=raise") != std::string::npos ? "raise " : "clear ") + location);
    }
    return out;
  }
  void Reply(const std::string &line) const { root_->AddReply(line); }
  // An account file with the password enciphered by a fresh key store.
  void Account(const std::string &user, const std::string &password) const {
    // A failed ASSERT in this helper ends only the helper; the calling test runs on.
    std::string ks = root_->Path("/ks.key");
    ASSERT_EQ(TeskaUseTestConstant(), 0);
    ASSERT_EQ(TESKA_CreateKeyStore(ks.c_str()), 0);
    ASSERT_EQ(TESKA_Init(nullptr, ks.c_str(), ks.c_str()), 0);
    char *c = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(TESKA_Encrypt(50, password.data(), static_cast<uint32_t>(password.size()), &c, &n), 0);
    // The ciphertext is taken by its length n, not up to a terminator. The buffer comes from
    // TESKA_Encrypt and is freed here.
    oru_test::WriteFile(root_->Path("/opt/kelvane/agent/conf/bmc_accout.cfg"),
                        "accout=" + user + "\npassword=" + std::string(c, n) + "\nstatus=0\n", 0600);
    free(c);
    // Appended, so patterns already in the file stay. The credentials test relies on this when it
    // looks for stdin=*** in the call log.
    std::ofstream(root_->Path("/secret_stdin"), std::ios::app)
        << "norvane_agent_alarm.sh *\nget_expanders_from_redfish.sh *\n";
  }
};

// Drives sync_bmc_alarm_status without a script. In the second case the faults count 1, 2 and 3
// while the OK readings between them meet no row, so the fifth reading sends. In the last case
// AUTH_FAIL after a sent raise meets the clear row.
TEST_F(TavirnTest, BmcReadingsRaiseAfterThreeSightingsAndClearAtOnce) {
  struct Case {
    const char *name;
    bmc_status_t start;
    std::vector<bmc_status_t> readings;
    std::vector<size_t> alarms_after;  // journal lines after each reading
  };
  const Case kCases[] = {
      {"three wrong readings", BMC_STATUS_OK, {BMC_STATUS_WRONG, BMC_STATUS_WRONG, BMC_STATUS_WRONG}, {0, 0, 1}},
      {"healthy readings do not reset the count",
       BMC_STATUS_OK,
       {BMC_STATUS_WRONG, BMC_STATUS_OK, BMC_STATUS_WRONG, BMC_STATUS_OK, BMC_STATUS_WRONG},
       {0, 0, 0, 0, 1}},
      {"first reading after init clears", BMC_STATUS_INIT, {BMC_STATUS_OK}, {1}},
      {"an authentication failure clears",
       BMC_STATUS_OK,
       {BMC_STATUS_WRONG, BMC_STATUS_WRONG, BMC_STATUS_WRONG, BMC_STATUS_AUTH_FAIL},
       {0, 0, 1, 2}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // The journal is emptied and the context made anew for each case, so counts do not carry over.
    oru_test::WriteFile(root_->Path(FML_ALARM_JOURNAL), "");
    ctx_t ctx{c.start, 0};
    for (size_t i = 0; i < c.readings.size(); ++i) {
      EXPECT_EQ(sync_bmc_alarm_status(&ctx, c.readings[i]), 0);
      EXPECT_EQ(Alarms(ALARM_ID_BMC).size(), c.alarms_after[i]) << "reading " << i;
    }
    // Holds because each case ends on a reading whose alarm was sent; a delayed raise would leave
    // the old status.
    EXPECT_EQ(ctx.last_status, c.readings.back());
  }
  // Only the last case is left in the journal: its raise at the third reading and its clear at the
  // fourth.
  EXPECT_EQ(Alarms(ALARM_ID_BMC), (std::vector<std::string>{"raise 192.0.2.10", "clear 192.0.2.10"}));

  // A send that fails keeps the state: the next reading sends again.
  oru_test::WriteFile(root_->Path(FML_ALARM_JOURNAL), "");
  // This refuses a single send: the first call below fails and the second one goes through.
  oru_test::WriteFile(root_->Path(FML_ALARM_REFUSE), "1");
  ctx_t ctx{BMC_STATUS_WRONG, 0};
  EXPECT_EQ(sync_bmc_alarm_status(&ctx, BMC_STATUS_OK), 1);
  EXPECT_EQ(ctx.last_status, BMC_STATUS_WRONG);
  EXPECT_EQ(sync_bmc_alarm_status(&ctx, BMC_STATUS_OK), 0);
  EXPECT_EQ(Alarms(ALARM_ID_BMC), std::vector<std::string>{"clear 192.0.2.10"});

  struct Text {
    const char *text;
    int result;
  };
  // Both ends of the range 1 to 8 are tried from either side. "x" has no digits, "2x" has text
  // after the number, and the empty text is turned away before the conversion.
  constexpr Text kTexts[] = {{"2", 0}, {"8", 0}, {"0", 1}, {"9", 1}, {"x", 1}, {"", 1}, {"2x", 1}};
  for (const Text &t : kTexts) {
    SCOPED_TRACE(t.text);
    bmc_status_t s = BMC_STATUS_INIT;
    EXPECT_EQ(parse_bmc_service_status(t.text, &s), t.result);
  }
}

// Covers the parser with four expanders and then the sync. Entries start as WRONG, so a sensor
// that is missing or has no "Status" counts as a fault, like expander 6 in the first case.
TEST_F(TavirnTest, ExpanderSensorsByNamePrefixAndExactOk) {
  TavirnExpCtx ctx{};
  const int ids[TAVIRN_EXP_NUM] = {1, 3, 4, 6};
  for (int i = 0; i < TAVIRN_EXP_NUM; ++i) ctx.last_exp_info[i] = {ids[i], EXP_STATUS_OK};
  struct Case {
    const char *name;
    int hardware_type;
    const char *json;
    int result;
    exp_status_t want[TAVIRN_EXP_NUM];
  };
  // "EXP1 Core Temp" does not begin with "EXP1 Temp", so the two sensors cannot be mistaken for
  // each other. The same JSON gives OK for expander 1 with hardware type 1 and WRONG with type 2,
  // where the core sensor is read as well.
  const Case kCases[] = {
      {"first prefix match wins, capitals are not ok", 1,
       R"([{"Name":"EXP1 Temp","Status":"ok"},{"Name":"EXP3 Temp","Status":"ok"},{"Name":"EXP3 Temp2","Status":"bad"},
           {"Name":"EXP4 Temp","Status":"OK"},{"Name":"EXP6 Temp"}])",
       0, {EXP_STATUS_OK, EXP_STATUS_OK, EXP_STATUS_WRONG, EXP_STATUS_WRONG}},
      {"core sensors only on the newer generation", 1,
       R"([{"Name":"EXP1 Temp","Status":"ok"},{"Name":"EXP1 Core Temp","Status":"warn"}])", 0,
       {EXP_STATUS_OK, EXP_STATUS_WRONG, EXP_STATUS_WRONG, EXP_STATUS_WRONG}},
      {"a faulty core sensor", 2, R"([{"Name":"EXP1 Temp","Status":"ok"},{"Name":"EXP1 Core Temp","Status":"warn"}])",
       0, {EXP_STATUS_WRONG, EXP_STATUS_WRONG, EXP_STATUS_WRONG, EXP_STATUS_WRONG}},
      {"not JSON", 1, "EXP1 Temp ok", 1, {EXP_STATUS_WRONG, EXP_STATUS_WRONG, EXP_STATUS_WRONG, EXP_STATUS_WRONG}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ctx.srvHdType = c.hardware_type;
    exp_info_t out[TAVIRN_EXP_NUM];
    EXPECT_EQ(parse_expander_work_status(c.json, &ctx, out), c.result);
    for (int i = 0; i < TAVIRN_EXP_NUM; ++i) {
      EXPECT_EQ(out[i].exp_id, ids[i]);
      EXPECT_EQ(out[i].status, c.want[i]) << "expander " << ids[i];
    }
  }
  // An unparsable answer raises every expander's alarm at the third run; a changed id is skipped.
  exp_info_t now[TAVIRN_EXP_NUM];
  // An opening bracket alone is not valid JSON, so the four entries keep their preset WRONG.
  ASSERT_EQ(parse_expander_work_status("[", &ctx, now), 1);
  // The context still has 6 at this index, so the sync passes over the entry and neither 6 nor 7
  // appears in the journal.
  now[3].exp_id = 7;
  // From a stored OK each matching expander counts 1, 2, 3 and sends in the last run only.
  for (int run = 0; run < 3; ++run) sync_expander_alarm_status(&ctx, now);
  EXPECT_EQ(Alarms(ALARM_ID_EXP_TEMP),
            (std::vector<std::string>{"raise 192.0.2.10;1", "raise 192.0.2.10;3", "raise 192.0.2.10;4"}));
}

TEST_F(TavirnTest, PhyRatesAndArrays) {
  struct Rate {
    const char *text;
    phy_status_t status;
  };
  // "12.0 Gbit" does not contain "6.0 Gbit" but does contain " Gbit", so a faster rate is
  // SPEED_DOWN as well.
  const Rate kRates[] = {
      {"6.0 Gbit", phy_status_t::PHY_STATUS_OK},          {"12.0 Gbit", phy_status_t::PHY_STATUS_SPEED_DOWN},
      {"3.0 Gbit", phy_status_t::PHY_STATUS_SPEED_DOWN},  {"Unknown", phy_status_t::PHY_STATUS_UNKNOWN},
      {"phy disabled", phy_status_t::PHY_STATUS_OTHERS},
  };
  for (const Rate &r : kRates) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(parse_single_phy_status(r.text), r.status);
  }

  TavirnPhyCtx ctx{};
  const int ids[TAVIRN_EXP_NUM] = {1, 3, 4, -1};
  for (int i = 0; i < TAVIRN_EXP_NUM; ++i) ctx.last_status[i].exp_id = ids[i];
  exp_phy_status_t out[TAVIRN_EXP_NUM];
  // Five elements: every PHY of a known expander stays OTHERS.
  EXPECT_EQ(parse_phy_work_status(R"([{"expander_id":"1"},{},{},{},{}])", &ctx, out), 1);
  // The size check refuses five elements before any is read, so even expander 1, which is in the
  // array, keeps its preset.
  EXPECT_EQ(out[0].phy_status[0], phy_status_t::PHY_STATUS_OTHERS);
  // An entry with a negative id is only zeroed. The value 0 is none of the named states.
  EXPECT_EQ(out[3].phy_status[0], phy_status_t{});
  // Expander 1 answers; 3 is not in the array; a bad id ends the walk before 4.
  const char *json = R"([{"expander_id":"1","status":{"0":"6.0 Gbit","3":"Unknown","20":"Unknown","22":"3.0 Gbit"}},
                         {"expander_id":5},{"expander_id":"4","status":{"0":"6.0 Gbit"}}])";
  // The id 5 is a number and not a string, which stops the search. Expander 1 is found before that
  // element; 3 and 4 are not.
  ASSERT_EQ(parse_phy_work_status(json, &ctx, out), 0);
  EXPECT_EQ(out[0].phy_status[0], phy_status_t::PHY_STATUS_OK);
  EXPECT_EQ(out[0].phy_status[3], phy_status_t::PHY_STATUS_UNKNOWN);
  // Index and PHY id differ from index 15 on: 15 is PHY 19, so 16 is PHY 20 and 18 is PHY 22.
  EXPECT_EQ(out[0].phy_status[16], phy_status_t::PHY_STATUS_UNKNOWN);     // PHY 20
  EXPECT_EQ(out[0].phy_status[18], phy_status_t::PHY_STATUS_SPEED_DOWN);  // PHY 22
  EXPECT_EQ(out[0].phy_status[1], phy_status_t::PHY_STATUS_UNKNOWN);      // no member
  EXPECT_EQ(out[1].phy_status[0], phy_status_t::PHY_STATUS_UNKNOWN);
  // The "6.0 Gbit" of expander 4 is never reached, so it keeps the UNKNOWN set at the start of its
  // search.
  EXPECT_EQ(out[2].phy_status[0], phy_status_t::PHY_STATUS_UNKNOWN);
}

// Runs the PHY task through its public functions. One reply serves the three rounds, so PHY 20
// shows the same fault each time and counts 1, 2, 3.
TEST_F(TavirnTest, PhyTaskOverItsScriptRaisesAtTheThirdRun) {
  Account("admin", "Bmc#Secret1");
  Reply("norvane_agent_alarm.sh get_blade_id_from_redfish result=0;value=1;");
  Reply("find_expander_phy_status.sh * result=0;value=[{\"expander_id\":\"1\",\"status\":{\"3\":\"Unknown\","
        "\"20\":\"Unknown\",\"21\":\"6.0 Gbit\"}}];");
  // Init asks for the blade number, so the replies have to be in place before this call.
  void *ctx = oru_4861_alarm_phy_init(1);
  ASSERT_NE(ctx, nullptr);
  // PHY 3 unknown is healthy (a clear at once, from the start state); PHY 20 unknown is a fault.
  EXPECT_EQ(oru_4861_alarm_phy_execute(ctx), 0);
  std::vector<std::string> first = Alarms(ALARM_ID_EXP_PHY);
  EXPECT_NE(std::find(first.begin(), first.end(), "clear 192.0.2.10;1;3"), first.end());
  EXPECT_EQ(std::find(first.begin(), first.end(), "raise 192.0.2.10;1;20"), first.end());
  EXPECT_EQ(oru_4861_alarm_phy_execute(ctx), 0);
  EXPECT_EQ(oru_4861_alarm_phy_execute(ctx), 0);
  std::vector<std::string> all = Alarms(ALARM_ID_EXP_PHY);
  // Exactly one raise: the first two sightings are held back, and the third sends.
  EXPECT_EQ(std::count(all.begin(), all.end(), "raise 192.0.2.10;1;20"), 1);
  // PHY 21 clears once, from INIT to OK. The later OK to OK rounds meet no rule and send nothing.
  EXPECT_EQ(std::count(all.begin(), all.end(), "clear 192.0.2.10;1;21"), 1);
  EXPECT_EQ(oru_4861_alarm_phy_destroy(ctx), 0);
  EXPECT_EQ(oru_4861_alarm_phy_execute(nullptr), DA_ERR_PARA);
}

TEST_F(TavirnTest, BmcCredentialsOnlyOnStandardInput) {
  Account("admin", "Bmc#Secret1");
  char account[64];
  // Too small on purpose: the password has 11 characters. The next checks show that a failure
  // gives 1 and leaves the buffer all zero, with no part of the password in it.
  char password[8];
  EXPECT_EQ(get_bmc_account(account, sizeof account), 0);
  EXPECT_STREQ(account, "admin");
  EXPECT_EQ(get_bmc_password(password, sizeof password), 1);  // does not fit
  EXPECT_EQ(std::string(password, sizeof password), std::string(sizeof password, '\0'));
  EXPECT_EQ(get_bmc_account(nullptr, 4), DA_ERR_PARA);

  // The blade number: only 1 or 2 are taken, and then cached.
  struct Blade {
    const char *value;
    int result;
    int id;
  };
  // The order matters. The two refused values must not be cached, "2" then gives id 1, and the
  // last row still gets 1 because its reply "1" is never asked for.
  const Blade kBlades[] = {{"3", 1, -1}, {"x", 1, -1}, {"2", 0, 1}, {"1", 0, 1}};
  for (const Blade &b : kBlades) {
    SCOPED_TRACE(b.value);
    Reply(std::string("norvane_agent_alarm.sh get_blade_id_from_redfish result=0;value=") + b.value + ";");
    // Starts at -1, so the check below also shows that a refused answer leaves the output alone.
    int id = -1;
    EXPECT_EQ(get_srv_node_id(&id), b.result);
    EXPECT_EQ(id, b.id);
  }
  std::string calls = root_->Calls();
  size_t asked = 0;
  for (size_t at = calls.find("get_blade_id_from_redfish"); at != std::string::npos;
       at = calls.find("get_blade_id_from_redfish", at + 1)) {
    ++asked;
  }
  EXPECT_EQ(asked, 3u);  // the fourth answer came from the cache

  // The value 8 is BMC_STATUS_WRONG.
  Reply("norvane_agent_alarm.sh get_bmc_service_status result=0;value=8;");
  void *ctx = oru_4861_alarm_bmc_init(1);
  ASSERT_NE(ctx, nullptr);
  static_cast<ctx_t *>(ctx)->last_status = BMC_STATUS_OK;
  // The two delayed rounds return 0 as well; only the journal shows that the raise came once.
  for (int run = 0; run < 3; ++run) EXPECT_EQ(oru_4861_alarm_bmc_execute(ctx), 0);
  EXPECT_EQ(Alarms(ALARM_ID_BMC), std::vector<std::string>{"raise 192.0.2.10"});
  EXPECT_EQ(oru_4861_alarm_bmc_destroy(ctx), 0);
  calls = root_->Calls();
  EXPECT_NE(calls.find("norvane_agent_alarm.sh [get_bmc_service_status] stdin=***"), std::string::npos) << calls;
  // Searches the whole call log for a piece of the password, so it covers arguments as well as
  // standard input.
  EXPECT_EQ(calls.find("Secret1"), std::string::npos);

  // Without an account file nothing is asked.
  unlink(root_->Path("/opt/kelvane/agent/conf/bmc_accout.cfg").c_str());
  ctx = oru_4861_alarm_bmc_init(1);
  // Reading the credentials fails before a command is built, so execute gives 1.
  EXPECT_EQ(oru_4861_alarm_bmc_execute(ctx), 1);
  EXPECT_EQ(oru_4861_alarm_bmc_destroy(ctx), 0);
}

}  // namespace
