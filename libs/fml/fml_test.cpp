#include "fml.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;

class FmlJournal : public testing::Test {
 protected:
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(root_ + FML_ALARM_JOURNAL);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  static FML_ALARM_STRU record(int64_t id, int32_t type) {
    FML_ALARM_STRU r{};
    r.i_internal_id = id;
    r.i_alarm_type = type;
    r.i_alarm_level = 2;
    r.i_dt_time = 0;
    strcpy(r.sv_moc, "Server");
    strcpy(r.sv_resourceID, "KL_AGENT");
    return r;
  }
  NrvTempRoot tmp_{"nrv-fml"};
  const std::string &root_ = tmp_.path();
};

TEST_F(FmlJournal, PathIsUnderTheSandboxRoot) {
  char buf[512];
  ASSERT_EQ(fml_alarm_journal_path(buf, sizeof(buf)), 0);
  EXPECT_EQ(std::string(buf), root_ + "/var/log/alarm_journal");
  char small[4];
  EXPECT_EQ(fml_alarm_journal_path(small, sizeof(small)), -1);
}

TEST_F(FmlJournal, TypesAreNamedAndTextsStayOnOneLine) {
  struct Case {
    int32_t type;
    const char *name;
  };
  constexpr Case cases[] = {{0, "type=raise(0)"}, {1, "type=clear(1)"}, {2, "type=notice(2)"},
                            {3, "type=oplog(3)"}, {7, "type=other(7)"}, {-1, "type=other(-1)"}};
  for (const Case &c : cases) {
    FML_ALARM_STRU r = record(1620, c.type);
    ASSERT_EQ(OM_SendAlarm(&r), FML_OK);
  }
  FML_ALARM_STRU r = record(-2, 0);
  strcpy(r.sv_additional_info, "a\nb\r\t\"q\"\\\x01\x7f");
  ASSERT_EQ(OM_SendAlarm(&r), FML_OK);

  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_NE(got[i].find(cases[i].name), std::string::npos) << got[i];
    EXPECT_NE(got[i].find("id=0x654(1620)"), std::string::npos) << got[i];
    EXPECT_NE(got[i].find("time=0(1970-01-01"), std::string::npos) << got[i];
  }
  EXPECT_NE(got.back().find("id=0xFFFFFFFFFFFFFFFE(-2)"), std::string::npos) << got.back();
  EXPECT_NE(got.back().find("additional=\"a\\nb\\r\\t\\\"q\\\"\\\\\\x01\\x7F\""), std::string::npos) << got.back();
}

TEST_F(FmlJournal, RefusesBrokenRecordsAndWritesNothing) {
  EXPECT_EQ(OM_SendAlarm(nullptr), FML_ERR_PARA);
  FML_ALARM_STRU r = record(1, 0);
  memset(r.sv_location_info, 'x', sizeof(r.sv_location_info));
  EXPECT_EQ(OM_SendAlarm(&r), FML_ERR_PARA);
  EXPECT_FALSE(fs::exists(root_ + FML_ALARM_JOURNAL));
}

TEST_F(FmlJournal, RefusesAsManyAsTheRefuseFileSays) {
  fs::create_directories(root_ + "/var/log");
  std::ofstream(root_ + FML_ALARM_REFUSE) << "2\n";
  FML_ALARM_STRU r = record(7, 0);
  EXPECT_EQ(OM_SendAlarm(&r), FML_ERR_REFUSED);
  EXPECT_EQ(OM_SendAlarm(&r), FML_ERR_REFUSED);
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(OM_SendAlarm(&r), FML_OK);
  EXPECT_EQ(lines().size(), 1u);
  std::ofstream(root_ + FML_ALARM_REFUSE) << "not a number\n";
  EXPECT_EQ(OM_SendAlarm(&r), FML_OK);
}

// The refuse file removed while a refusal counts it down (a case done with refusals unlinks it as the
// agent sends): it is not made again, and the calls after are taken. Counted down by its name anew, it
// came back with the old count and refused the rest of the case's alarms.
std::string g_refuse_path;
TEST_F(FmlJournal, RefuseFileRemovedWhileARefusalIsCountedStaysRemoved) {
  fs::create_directories(root_ + "/var/log");
  g_refuse_path = root_ + FML_ALARM_REFUSE;
  std::ofstream(g_refuse_path) << "1000\n";
  fml_TEST_set_refuse_hook([] { unlink(g_refuse_path.c_str()); });
  FML_ALARM_STRU r = record(7, 0);
  EXPECT_EQ(OM_SendAlarm(&r), FML_ERR_REFUSED);
  fml_TEST_set_refuse_hook(nullptr);
  EXPECT_FALSE(fs::exists(g_refuse_path));
  EXPECT_EQ(OM_SendAlarm(&r), FML_OK);
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(FmlJournal, ConcurrentSendersNeverMixLines) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      FML_ALARM_STRU r = record(t, 0);
      memset(r.sv_additional_info, 'a' + t, sizeof(r.sv_additional_info) - 1);  // long lines
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(OM_SendAlarm(&r), FML_OK);
    });
  }
  for (auto &th : threads) th.join();
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEach));
  for (const std::string &l : got) {
    size_t pos = l.find("additional=\"");
    ASSERT_NE(pos, std::string::npos);
    std::string text = l.substr(pos + 12);
    ASSERT_EQ(text.size(), sizeof(FML_ALARM_STRU::sv_additional_info));  // 4,095 characters and the quote
    EXPECT_EQ(text.find_first_not_of(text[0]), text.size() - 1);
  }
}

}  // namespace
