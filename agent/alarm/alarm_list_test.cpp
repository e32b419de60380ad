#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alarm/alarm_test_support.h"
#include "utility/oru_util.h"

namespace {

using alarm_test::AlarmRoot;
using alarm_test::kAlarmInfoFile;
using Entries = std::vector<std::pair<long long, std::string>>;

// Allocated with ORU_ZMALLOC because the list code releases its entries with UVO_MEM_FREE; the
// zeroed memory also leaves a terminating zero behind a key cut by strncpy.
alarm_info_list *NewEntry(long long id, const char *key) {
  auto *e = static_cast<alarm_info_list *>(ORU_ZMALLOC(sizeof(alarm_info_list)));
  list_init_head(&e->head);
  e->alarm_info.alarm_id = id;
  std::strncpy(e->alarm_info.key, key, sizeof e->alarm_info.key - 1);
  e->alarm_info.status = 1;
  return e;
}

class AlarmListFile : public AlarmRoot {};

// What the start-up load makes of the file's lines.
TEST_F(AlarmListFile, LinesOfTheFileBecomeEntries) {
  const std::string long_key(70, 'k');
  struct Case {
    const char *what;
    std::string text;
    Entries want;
  };
  // A line yields an entry only if both id and key convert. In id=13 key=a a blank stands where
  // the parser wants a semicolon, so just the id converts and the line is dropped. 1099511627781
  // is 2^40 + 5, which a 32-bit id would turn into 5.
  const Case cases[] = {
      {"one entry", "id=12;key=slot3\n", {{12, "slot3"}}},
      {"the same line twice", "id=12;key=slot3\nid=12;key=slot3\n", {{12, "slot3"}}},
      {"same id, other key", "id=12;key=slot3\nid=12;key=slot4\n", {{12, "slot3"}, {12, "slot4"}}},
      {"no ;key=", "id=12\nid=13 key=a\nid=14;key=b\n", {{14, "b"}}},
      {"no id", "key=a\n;key=b\nid=;key=c\nid=x;key=d\n", {}},
      {"empty key", "id=15;key=\n", {}},
      {"key ends at white space", "id=16;key=disk 3\n", {{16, "disk"}}},
      {"key longer than 63 is cut", "id=17;key=" + long_key + "\n", {{17, long_key.substr(0, 63)}}},
      {"last line without a line feed", "id=18;key=a\nid=19;key=b", {{18, "a"}, {19, "b"}}},
      {"empty lines and blanks skipped", "\n\nid=20;key=a\n   \n", {{20, "a"}}},
      {"large id", "id=1099511627781;key=a\n", {{1099511627781LL, "a"}}},
      {"empty file", "", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TEST_oru_alarm_list_clear();
    oru_test::WriteFile(root_->Path(kAlarmInfoFile), c.text, 0600);
    EXPECT_EQ(read_alarm_from_file(), 0);
    std::vector<int> statuses;
    EXPECT_EQ(Listed(&statuses), c.want);
    for (int s : statuses) EXPECT_EQ(s, 1);
  }
}

// The first line is 2,010 characters long, so the planted id=99;key=zz starts the second read of
// it. Taken as a line of its own it would be a third entry. The first key is a followed by 62 x,
// 63 characters in all.
TEST_F(AlarmListFile, AnOverlongLineDoesNotSpillIntoTheNext) {
  // The tail of a line longer than the reader's line is dropped, not read as a line of its own.
  std::string text = "id=1;key=a" + std::string(2000, 'x') + "\nid=2;key=b\n";
  // The reader takes 1,023 characters at a time: put a well-formed entry where its second piece starts.
  text.replace(1023, 12, "id=99;key=zz");
  oru_test::WriteFile(root_->Path(kAlarmInfoFile), text, 0600);
  EXPECT_EQ(read_alarm_from_file(), 0);
  Entries got = Listed();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, 1);
  EXPECT_EQ(got[0].second.size(), 63u);
  EXPECT_EQ(got[1], std::make_pair(2LL, std::string("b")));
}

TEST_F(AlarmListFile, MissingFileLeavesTheListEmptyButInitSucceeds) {
  ASSERT_EQ(unlink(root_->Path(kAlarmInfoFile).c_str()), 0);
  // The direct read reports the missing file with 1, while the start-up step ignores that result
  // and goes on.
  EXPECT_EQ(read_alarm_from_file(), 1);
  EXPECT_EQ(InitUvoAlarm(), 0);
  EXPECT_TRUE(Listed().empty());
}

TEST_F(AlarmListFile, InitLoadsTheFileAndAsksTheScriptNothing) {
  oru_test::WriteFile(root_->Path(kAlarmInfoFile), "id=12;key=slot3\nid=8227389444;key=sdi\n", 0600);
  ASSERT_EQ(InitUvoAlarm(), 0);
  EXPECT_EQ(Listed(), (Entries{{12, "slot3"}, {8227389444LL, "sdi"}}));
  EXPECT_TRUE(CallsOf("norvane_agent_handle.sh").empty());
  // Loading fills g_alarm_list only; the list behind the alarm query is a separate one and stays
  // empty.
  EXPECT_EQ(g_uvo_alarm_list.alarm_num, 0u);
}

class AlarmListChange : public AlarmRoot {};

TEST_F(AlarmListChange, AddRecordsThroughTheScriptThenBacksUpTheFile) {
  alarm_info_list *e = NewEntry(12, "slot3");
  ASSERT_EQ(add_alarm_to_list(e, 1), 0);
  EXPECT_EQ(check_alarm_in_list(e), 0);
  std::vector<std::string> calls = CallsOf("norvane_agent_handle.sh");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "norvane_agent_handle.sh [alarm] [add] [12] [slot3]");
  EXPECT_EQ(calls[1], "norvane_agent_handle.sh [refresh_usb] [" + root_->Path(kAlarmInfoFile) + "]");

  // The same entry again is not added and stays the caller's; the script is not asked again.
  alarm_info_list *dup = NewEntry(12, "slot3");
  EXPECT_EQ(add_alarm_to_list(dup, 1), 0);
  EXPECT_EQ(list_check_in_queue(&dup->head), 0);
  UVO_MEM_FREE(dup);
  EXPECT_EQ(Listed().size(), 1u);
  EXPECT_EQ(CallsOf("norvane_agent_handle.sh").size(), 2u);
}

// Unquoted, the key would end the command at the semicolon and have the shell run x for the
// substitution. Each pair of brackets in the call log is one argument, so [a;b$(x)] shows that the
// key arrived unchanged.
TEST_F(AlarmListChange, AKeyReachesTheScriptAsOneWord) {
  alarm_info_list *e = NewEntry(5, "a;b$(x)");
  ASSERT_EQ(add_alarm_to_list(e, 1), 0);
  std::vector<std::string> calls = CallsOf("norvane_agent_handle.sh");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "norvane_agent_handle.sh [alarm] [add] [5] [a;b$(x)]");
}

TEST_F(AlarmListChange, AFailedRecordTakesTheEntryOutAgainWhenItCan) {
  struct Case {
    const char *what;
    const char *reply;
    bool still_listed;  // the delete after the failed add failed as well
  };
  // The roll-back is itself a delete through the script followed by a backup. In the first row
  // both work and the entry goes; in the second the script refuses the delete; in the third the
  // delete is taken but its backup fails, which also keeps the entry listed.
  constexpr Case cases[] = {
      {"script refuses the add", "norvane_agent_handle.sh alarm?add* result=1;value=busy;", false},
      {"script refuses add and delete", "norvane_agent_handle.sh alarm* result=1;value=busy;", true},
      {"backup copy fails", "norvane_agent_handle.sh refresh_usb* result=1;value=no medium;", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TEST_oru_alarm_list_clear();
    oru_test::WriteFile(root_->Path("/calls"), "", 0644);
    oru_test::WriteFile(root_->Path("/replies"), std::string(c.reply) + "\n", 0644);
    // No pointer to the entry is kept, because a successful roll-back frees it.
    ASSERT_EQ(add_alarm_to_list(NewEntry(7, "k"), 1), 1);
    EXPECT_EQ(Listed(), c.still_listed ? (Entries{{7, "k"}}) : Entries{});
    std::vector<std::string> calls = CallsOf("norvane_agent_handle.sh");
    bool asked_delete = false;
    for (const std::string &l : calls) asked_delete |= l.find("[alarm] [delete] [7] [k]") != std::string::npos;
    EXPECT_TRUE(asked_delete);
  }
}

TEST_F(AlarmListChange, DeleteRemovesEveryCopyAndOnlyAfterTheScriptAgreed) {
  oru_test::WriteFile(root_->Path(kAlarmInfoFile), "id=1;key=a\nid=2;key=b\nid=1;key=c\n", 0600);
  ASSERT_EQ(read_alarm_from_file(), 0);
  // A probe on the stack is enough: deletion matches by id and key and frees only linked nodes,
  // and the probe is never linked.
  alarm_info_list probe{};
  list_init_head(&probe.head);
  probe.alarm_info.alarm_id = 1;
  std::strcpy(probe.alarm_info.key, "a");

  root_->AddReply("norvane_agent_handle.sh alarm?delete* result=2;value=locked;");
  EXPECT_EQ(delete_alarm_from_list(&probe), 1);
  EXPECT_EQ(Listed().size(), 3u);

  oru_test::WriteFile(root_->Path("/replies"), "", 0644);
  EXPECT_EQ(delete_alarm_from_list(&probe), 0);
  // The entry with id 1 and key c stays, since a matching id alone isn't enough.
  EXPECT_EQ(Listed(), (Entries{{2, "b"}, {1, "c"}}));
  EXPECT_EQ(CallsOf("norvane_agent_handle.sh").back(),
            "norvane_agent_handle.sh [refresh_usb] [" + root_->Path(kAlarmInfoFile) + "]");
}

TEST_F(AlarmListChange, NullArgumentsAreRefused) {
  char action[] = "add";
  EXPECT_EQ(write_alarm_to_file(1, nullptr, action), 1);
  EXPECT_EQ(check_alarm_in_list(nullptr), 1);
  EXPECT_EQ(add_alarm_to_list(nullptr, 1), 1);
  EXPECT_EQ(delete_alarm_from_list(nullptr), 1);
  EXPECT_EQ(analyze_alarm_info(nullptr), 1);
  EXPECT_TRUE(CallsOf("norvane_agent_handle.sh").empty());
}

}  // namespace
