// The MDC's answers about OSD disks and what follows from them: SSD card slot releases and the OSD
// disk alarm, over the stand-in scripts, the SSD slot table and the alarm journal.
#include "mdc_lookup.h"
#include "osd_answers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/oru_sys_val.h"
#include "dido/media_table.h"
#include "disk/dido_types.h"
#include "disk/ssd_slots.h"
#include "fml/fml.h"
#include "storage_pool.h"
#include "supervision_test_support.h"

namespace {

using supervision_test::SupervisionTest;

// The slot table, the pool table and the node address are globals that outlive a case, so they are
// set up before each case and cleared again after it.
class MdcLookupTest : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.2");
    mkdir(root_->Path("/var").c_str(), 0755);
    mkdir(root_->Path("/var/log").c_str(), 0755);
    // The journal is removed so that Journal() shows only alarms raised by the running case.
    unlink(root_->Path(FML_ALARM_JOURNAL).c_str());
    ssd_osd_info_init();
    clear_all_pool_storage_info();
    storage_param pool{};
    // Pool 5 is the pool that the cases below name in their script replies and calls.
    pool.pool_param.poolId = 5;
    pool.pool_param.stoarge_type = 1;
    ASSERT_EQ(save_pool_storage_info_2_mem(&pool), 0);
  }
  // The globals go first and the base fixture last, the reverse of SetUp.
  void TearDown() override {
    ssd_osd_info_init();
    clear_all_pool_storage_info();
    g_agent_sys_val.node_manager_ip[0] = '\0';
    SupervisionTest::TearDown();
  }
  // Appends one row to the slot table. The order of the calls is therefore the order in which the
  // release loop meets the pieces.
  static void Piece(const char *esn, const char *card, int slot) {
    ssd_osd_info_t &e = ssd_osd_info_list.ssd_osd_info[ssd_osd_info_list.ssd_osd_num++];
    snprintf(e.esn, sizeof(e.esn), "%s", esn);
    snprintf(e.phy_esn, sizeof(e.phy_esn), "%s", card);
    e.phy_no = 3;
    e.slot_no = slot;
  }
  static std::string Journal() { return oru_test::ReadFile(root_->Path(FML_ALARM_JOURNAL)); }
};

TEST_F(MdcLookupTest, MdcAnswers) {
  struct Case {
    const char *what;
    const char *reply;
    int ret;
  };
  // The fields between the @ signs are serial, rack, chassis, server, slot, two addresses and
  // port. The seven-field row lacks the port, and 70000 does not fit the 16-bit slot, whose
  // largest value is 65535. The last row shows that an unknown status with an unreadable value
  // comes back as 1.
  const Case cases[] = {
      {"found, eight fields", "result=0;value=S1@1@2@3@9@192.0.2.5@192.0.2.6@10001@;", 0},
      {"found, seven fields", "result=0;value=S1@1@2@3@9@192.0.2.5@192.0.2.6;", 1},
      {"found, a number that does not read", "result=0;value=S1@1@x@3@9@192.0.2.5@192.0.2.6@10001@;", 1},
      {"found, a number past 16 bits", "result=0;value=S1@1@2@3@70000@192.0.2.5@192.0.2.6@10001@;", 1},
      {"kicked", "result=2;value=x;", 2},
      {"no link", "result=1;value=x;", 1},
      {"other status", "result=7;value=x;", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Rewritten from the defaults for each case, so the reply added for the case before is gone.
    oru_test::WriteFile(root_->Path("/replies"), default_replies_);
    AddReply(std::string("norvane_agent_handle.sh check_osd_from_mdc?5?S1 ") + c.reply);
    osd_info_v52 e{};
    EXPECT_EQ(get_disk_info_by_sn_from_mdc(5, "S1", &e), c.ret);
    // Checked for the failing answers too, since the pool is filled in before the script runs.
    EXPECT_EQ(int{e.pool_id}, 5);
    if (c.ret == 0) {
      EXPECT_STREQ(e.osd_sn, "S1");
      EXPECT_EQ(int{e.osd_rack}, 1);
      EXPECT_EQ(int{e.osd_chassis}, 2);
      EXPECT_EQ(int{e.osd_server}, 3);
      EXPECT_EQ(int{e.slot_no}, 9);
      EXPECT_STREQ(e.osd_storage_be_ips[0], "192.0.2.5");
      EXPECT_STREQ(e.osd_storage_be_ips[1], "192.0.2.6");
      EXPECT_EQ(int{e.osd_port}, 10001);
    }
  }
  // The null check comes before the entry is touched, so a null entry is not written through.
  EXPECT_EQ(get_disk_info_by_sn_from_mdc(5, nullptr, nullptr), 1);
}

TEST_F(MdcLookupTest, ACardsSlotNumbersGoOnlyOnceTheMdcKickedAllItsOsds) {
  struct Case {
    const char *what;
    const char *check;
    std::vector<std::string> mdc;  // replies per piece
    bool released;
  };
  // The value x does not parse as an OSD, so in the second row the reply with status 0 turns into
  // 1 inside the lookup. What blocks the release is that the result is not 2, whichever other
  // result it is. In the third row the first piece already stops the walk.
  const Case cases[] = {
      {"all kicked", "result=2;value=phy_esn=CARD1@pool_id=5;", {"result=2;value=x;", "result=2;value=x;"}, true},
      {"one still known", "result=2;value=phy_esn=CARD1@pool_id=5;", {"result=2;value=x;", "result=0;value=x;"}, false},
      {"MDC unreachable", "result=2;value=phy_esn=CARD1@pool_id=5;", {"result=1;value=x;", "result=2;value=x;"}, false},
      {"card still in the cluster information", "result=0;value=x;", {"result=2;value=x;", "result=2;value=x;"},
       false},
      {"answer without the pool", "result=2;value=phy_esn=CARD1;", {"result=2;value=x;", "result=2;value=x;"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ssd_osd_info_init();
    Piece("CARD1_64", "CARD1", 64);
    // The other card's piece sits between the two of CARD1, so the walk has to skip it and still
    // reach CARD1_65.
    Piece("OTHER_66", "OTHER", 66);
    Piece("CARD1_65", "CARD1", 65);
    // Drops the calls recorded for the case before, which would otherwise satisfy or break the
    // searches below.
    ClearCalls();
    oru_test::WriteFile(root_->Path("/replies"), default_replies_);
    AddReply(std::string("norvane_agent_handle.sh check_release_ssd ") + c.check);
    AddReply("norvane_agent_handle.sh check_osd_from_mdc?5?CARD1_64 " + c.mdc[0]);
    AddReply("norvane_agent_handle.sh check_osd_from_mdc?5?CARD1_65 " + c.mdc[1]);
    check_and_release_ssd_no();
    std::string calls = Calls();
    EXPECT_EQ(calls.find("[release_ssd_no] [CARD1]") != std::string::npos, c.released) << calls;
    // A release takes both CARD1 rows out and leaves OTHER_66, so three rows become one; a refused
    // release leaves all three.
    EXPECT_EQ(ssd_osd_info_list.ssd_osd_num, c.released ? 1 : 3);
    EXPECT_EQ(calls.find("OTHER"), std::string::npos) << "another card's pieces are not asked about";
  }
}

TEST_F(MdcLookupTest, ACardWithoutPiecesIsReleasedAtOnce) {
  // SetUp emptied the slot table, so CARD9 has no row, the walk finds no OSD to ask about and the
  // release follows directly.
  AddReply("norvane_agent_handle.sh check_release_ssd result=2;value=phy_esn=CARD9@pool_id=5;");
  check_and_release_ssd_no();
  std::string calls = Calls();
  EXPECT_NE(calls.find("[release_ssd_no] [CARD9]"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("check_osd_from_mdc"), std::string::npos) << calls;
}

TEST_F(MdcLookupTest, WhyAnSsdOsdsDiskWasNotFound) {
  struct Case {
    const char *what;
    const char *osd;
    const char *reply;
    int ret;
    bool alarm;
    // True unless a row says otherwise; only the failed battery row sets it to false, because that
    // check returns before the MDC is asked.
    bool mdc_asked = true;
  };
  // The card C7 is not in the media table (its battery cannot be asked: the MDC decides); the card CWP
  // reports write protection, a failed battery.
  nrv_test::WriteMediaTable(root_->root(), {{"hioa", "CWP", DIDO_MEDIA_TYPE_PCIE_SSD, 6, 512, DIDO_MEDIA_WP}});
  // The last row answers kicked, which would give 0 if the MDC were asked; the expected 1 proves
  // that the battery decides first. In the third row the answer carries slot 9, which must not
  // reach the alarm.
  const Case cases[] = {
      {"kicked: the start goes on", "C7_64", "result=2;value=x;", 0, false},
      {"MDC unreachable", "C7_64", "result=1;value=x;", 1, false},
      {"MDC still has it: disk alarm with the card serial", "C7_64", "result=0;value=C7_64@1@1@1@9@a@b@1@;", 1, true},
      {"failed battery: down whatever the MDC says", "CWP_64", "result=2;value=x;", 1, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the alarm raised by the third case would still be in the journal when the
    // fourth expects none.
    unlink(root_->Path(FML_ALARM_JOURNAL).c_str());
    oru_test::WriteFile(root_->Path("/replies"), default_replies_);
    ClearCalls();
    AddReply(std::string("norvane_agent_handle.sh check_osd_from_mdc* ") + c.reply);
    // Only the alarm case gets as far as asking for the storage addresses; the others return
    // before that.
    AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_storage_ip_and_type result=0;value=198.51.100.1=0;");
    process_node_s n{};
    snprintf(n.process.para, sizeof(n.process.para), "%s", c.osd);
    n.poolId = 5;
    // The 12 is the physical number that takes the place of the MDC's slot 9.
    EXPECT_EQ(check_get_esn_fail_reason(&n, 12), c.ret);
    std::string journal = Journal();
    EXPECT_EQ(journal.find("id=0xF000A0134") != std::string::npos, c.alarm) << journal;
    if (c.alarm) {
      // The three parts are the node address from SetUp, the physical number passed in and the
      // start of the serial.
      EXPECT_NE(journal.find("127.0.0.2;12;C7"), std::string::npos) << journal;
    }
    EXPECT_EQ(Calls().find("check_osd_from_mdc") != std::string::npos, c.mdc_asked) << Calls();
  }
}

}  // namespace
