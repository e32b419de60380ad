#include "disk/ssd_slots.h"

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

// A table of pieces: {card, physical slot, logical slots}.
struct Card {
  std::string esn;
  uint32_t phy_no;
  std::vector<uint32_t> slots;
};

// Writes entries directly instead of allocating them, so a case can begin with layouts of its own
// choosing, gaps included. The init call removes what the case before left.
void Fill(const std::vector<Card> &cards) {
  ssd_osd_info_init();
  for (const Card &c : cards) {
    for (uint32_t s : c.slots) {
      ssd_osd_info_t &e = ssd_osd_info_list.ssd_osd_info[ssd_osd_info_list.ssd_osd_num++];
      snprintf(e.phy_esn, sizeof e.phy_esn, "%s", c.esn.c_str());
      snprintf(e.esn, sizeof e.esn, "%s_%02u", c.esn.c_str(), s);
      e.phy_no = static_cast<int32_t>(c.phy_no);
      e.slot_no = static_cast<int32_t>(s);
    }
  }
}

// Keeps table order, so comparing the result also checks the order in which the pieces were added.
std::vector<uint32_t> SlotsOf(const std::string &card) {
  std::vector<uint32_t> out;
  for (int i = 0; i < ssd_osd_info_list.ssd_osd_num; ++i) {
    if (card == ssd_osd_info_list.ssd_osd_info[i].phy_esn) out.push_back(ssd_osd_info_list.ssd_osd_info[i].slot_no);
  }
  return out;
}

TEST(SsdSlotsTest, AllocationCases) {
  std::vector<Card> sixty_two;
  // Slots 64 to 125, one card each: 126 and 127 are free, but the table has room for just two more
  // entries.
  for (uint32_t s = 0; s < 62; ++s) sixty_two.push_back({"F" + std::to_string(s), 9, {64 + s}});
  struct Case {
    const char *what;
    std::vector<Card> table;
    uint32_t phy_no;
    uint32_t need;
    int result;
    std::vector<uint32_t> slots;  // handed back
  };
  // In the restart case 67 is free but 68 is not, so the run moves on to 69. In the case of 65 and
  // 80, the card's own 65 is freed first, but 66 blocks a run there and the next free pair is 80
  // and 81.
  const Case cases[] = {
      {"a card keeps its consecutive slots, moved to a new physical slot", {{"CARD", 3, {70, 71, 72}}}, 4, 3, 0,
       {70, 71, 72}},
      {"the search restarts at the first taken slot", {{"X", 1, {64, 65, 66, 68}}}, 4, 4, 0, {69, 70, 71, 72}},
      {"reused and new slots apart (65, 80) are given a fresh run",
       {{"CARD", 4, {65}}, {"Y", 1, {64, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79}}}, 4, 2, 0, {80, 81}},
      {"a reused slot and the lowest free one next to it", {{"CARD", 4, {65}}}, 4, 2, 0, {65, 64}},
      {"62 pieces leave no room for three more", sixty_two, 4, 3, 1, {}},
      {"an empty table", {}, 4, 2, 0, {64, 65}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fill(c.table);
    // Taken before the call so that a refusal can be shown to leave the count unchanged.
    int before = ssd_osd_info_list.ssd_osd_num;
    std::vector<uint32_t> slots(c.need, 0);
    char card[] = "CARD";
    EXPECT_EQ(dm_ssd_alloc_slot_no(card, c.phy_no, slots.data(), c.need), c.result);
    if (c.result != 0) {
      EXPECT_EQ(ssd_osd_info_list.ssd_osd_num, before) << "a refused allocation adds nothing";
      continue;
    }
    EXPECT_EQ(slots, c.slots);
    // The table must hold the same slots as the array handed back, which also shows that entries
    // given up on a reallocation are gone.
    EXPECT_EQ(SlotsOf("CARD"), c.slots);
    for (int i = 0; i < ssd_osd_info_list.ssd_osd_num; ++i) {
      const ssd_osd_info_t &e = ssd_osd_info_list.ssd_osd_info[i];
      if (std::string(e.phy_esn) != "CARD") continue;
      EXPECT_EQ(e.phy_no, static_cast<int32_t>(c.phy_no));
      EXPECT_EQ(std::string(e.esn), "CARD_" + std::to_string(e.slot_no));
    }
  }
  // Relies on the last case, the empty table, having left CARD on 64 and 65; adding a case after
  // it can change what this lookup finds.
  char esn[64] = {0};
  ASSERT_EQ(find_ssd_alloc_esn_by_slot(65, esn), 0);
  EXPECT_STREQ(esn, "CARD_65");
  EXPECT_EQ(find_ssd_alloc_esn_by_slot(100, esn), 1);
}

TEST(SsdSlotsTest, ReleaseKeepsTheOthersInOrder) {
  Fill({{"A", 1, {64}}, {"B", 2, {65, 66}}, {"C", 3, {67}}});
  char b[] = "B";
  ASSERT_EQ(dm_ssd_release_slot_no(b), 0);
  ASSERT_EQ(ssd_osd_info_list.ssd_osd_num, 2);
  EXPECT_STREQ(ssd_osd_info_list.ssd_osd_info[0].phy_esn, "A");
  EXPECT_STREQ(ssd_osd_info_list.ssd_osd_info[1].phy_esn, "C");
  // Index 2 lies past the new count of 2, so this checks that the vacated entries were zeroed.
  EXPECT_EQ(ssd_osd_info_list.ssd_osd_info[2].slot_no, 0);
}

TEST(SsdSlotsTest, SeriesCheck) {
  struct Case {
    std::vector<uint32_t> slots;
    int result;
  };
  // The second row shows that order does not matter. In the third the lowest slot is 65 and two
  // slots may reach 66, so 80 fails.
  const Case cases[] = {{{70, 71, 72}, 0}, {{72, 70, 71}, 0}, {{65, 80}, 1}, {{64}, 0}};
  for (const Case &c : cases) {
    std::vector<uint32_t> s = c.slots;
    EXPECT_EQ(dm_ssd_slot_no_check_series(s.data(), static_cast<uint32_t>(s.size())), c.result);
  }
}

class SsdSlotFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
    ssd_osd_info_init();
  }
  void File(const std::string &text) {
    oru_test::WriteFile(sandbox_.Path("/opt/kelvane/agent/conf/ssd_disk_info"), text);
  }
  // Builds one line in the form the loader scans; tail adds the optional slot_invalid field.
  static std::string Line(const std::string &card, int slot, const char *tail = "") {
    return "disk_sn=" + card + "_" + std::to_string(slot) + "@phy_no=3@slot_no=" + std::to_string(slot) +
           "@start_location=0@len=1000" + tail + "\n";
  }
  oru_test::SandboxRoot sandbox_;
};

TEST_F(SsdSlotFileTest, LoadFollowsTheLineRules) {
  std::string sixty_five;
  // The last line wraps round to slot 64 again. It is the number of lines that fails the load, not
  // the repeated slot.
  for (int s = 0; s < 65; ++s) sixty_five += Line("C" + std::to_string(s), 64 + (s % 64));
  struct Case {
    const char *what;
    std::string text;  // "-" for no file
    int result;
    std::vector<uint32_t> slots;
  };
  const Case cases[] = {
      {"two pieces", Line("CARD", 64) + Line("CARD", 65), 0, {64, 65}},
      {"an invalid slot line is skipped", Line("CARD", 64) + Line("CARD", 65, "@slot_invalid=1"), 0, {64}},
      {"slot_invalid=0 counts", Line("CARD", 64, "@slot_invalid=0"), 0, {64}},
      {"a malformed line is skipped", "junk\n" + Line("CARD", 66), 0, {66}},
      {"a 65th line fails the load", sixty_five, 1, {}},
      {"a logical ESN without '_'", "disk_sn=CARD@phy_no=3@slot_no=64@start_location=0@len=1\n", 1, {}},
      {"no file", "-", 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the file first keeps the text of the previous case away from the one that expects
    // no file.
    unlink(sandbox_.Path("/opt/kelvane/agent/conf/ssd_disk_info").c_str());
    if (c.text != "-") File(c.text);
    EXPECT_EQ(load_ssd_data(), c.result);
    // Failed loads are judged by their result alone; what the table holds then is not compared.
    if (c.result == 0) {
      EXPECT_EQ(SlotsOf("CARD"), c.slots);
    }
  }
  File(Line("CARD", 70));
  ASSERT_EQ(load_ssd_data(), 0);
  EXPECT_EQ(ssd_osd_info_list.ssd_osd_info[0].disk_len, 1000u);
  // Loaded slots are reused by the next allocation.
  std::vector<uint32_t> slots(2);
  char card[] = "CARD";
  ASSERT_EQ(dm_ssd_alloc_slot_no(card, 3, slots.data(), 2), 0);
  EXPECT_EQ(slots, (std::vector<uint32_t>{64, 65})) << "70 and 64 apart: released and given a fresh run";
}

TEST_F(SsdSlotFileTest, ReleaseFromTheFileRunsTheScriptWithOneArgument) {
  // The space would split an unquoted ESN into two arguments; the recorded call shows it in one
  // pair of brackets.
  char card[] = "CA RD";
  ASSERT_EQ(release_ssd_no_from_conf(card), 0);
  EXPECT_NE(sandbox_.Calls().find("norvane_agent_handle.sh [release_ssd_no] [CA RD]"), std::string::npos);
  sandbox_.AddReply("norvane_agent_handle.sh release_ssd_no* result=1;value=x;");
  EXPECT_EQ(release_ssd_no_from_conf(card), 1);
}

}  // namespace
