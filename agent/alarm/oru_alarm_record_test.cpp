#include "alarm/oru_alarm_record.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "utility/norvane_agent_err.h"
#include "utility/oru_test_support.h"

namespace {

namespace fs = std::filesystem;

// The record is a wire format: every offset and size is fixed.
TEST(OruAlarmLayout, OffsetsAndSizesAreTheWireFormat) {
  struct Field {
    const char *name;
    size_t offset;
    size_t size;
    size_t fml_offset;
    size_t fml_size;
    size_t want_offset;
    size_t want_size;
  };
#define ROW(ours, theirs, off, sz)                                                                         \
  Field {                                                                                                  \
    #ours, offsetof(oru_alarm_t, ours), sizeof(oru_alarm_t::ours), offsetof(FML_ALARM_STRU, theirs),       \
        sizeof(FML_ALARM_STRU::theirs), off, sz                                                            \
  }
  const Field fields[] = {
      ROW(internal_id, i_internal_id, 0, 8),
      ROW(alarm_type, i_alarm_type, 8, 4),
      ROW(alarm_level, i_alarm_level, 12, 4),
      ROW(alarm_cause, i_alarm_cause, 16, 4),
      ROW(dt_time, i_dt_time, 20, 4),
      ROW(sv_moc, sv_moc, 24, 256),
      ROW(sv_resourceID, sv_resourceID, 280, 512),
      ROW(sv_location_info, sv_location_info, 792, 512),
      ROW(sv_additional_info, sv_additional_info, 1304, 4096),
  };
#undef ROW
  for (const Field &f : fields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.offset, f.want_offset);
    EXPECT_EQ(f.size, f.want_size);
    EXPECT_EQ(f.fml_offset, f.want_offset);
    EXPECT_EQ(f.fml_size, f.want_size);
  }
  EXPECT_EQ(sizeof(oru_alarm_t), 5400u);
  EXPECT_EQ(sizeof(FML_ALARM_STRU), 5400u);
}

TEST(OruAlarmLayout, NumbersAreLittleEndianAtTheirOffsets) {
  oru_alarm_t a{};
  a.internal_id = 0x0102030405060708LL;
  a.alarm_type = 1;
  a.dt_time = 0x11223344;
  unsigned char raw[sizeof(a)];
  memcpy(raw, &a, sizeof(a));
  EXPECT_EQ(raw[0], 0x08);
  EXPECT_EQ(raw[7], 0x01);
  EXPECT_EQ(raw[8], 0x01);
  EXPECT_EQ(raw[20], 0x44);
  EXPECT_EQ(raw[23], 0x11);
}

// A temp sandbox root per test; the journal lands in it.
class OruAlarmSend : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(root_.path().empty()); }
  std::vector<std::string> journal() const {
    std::vector<std::string> lines;
    std::ifstream in(root_.path() + FML_ALARM_JOURNAL);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  static oru_alarm_t disk_alarm() {
    oru_alarm_t a{};
    a.internal_id = 0x1EA650005LL;
    a.alarm_type = ORU_ALARM_TYPE_RAISE;
    a.alarm_level = 2;
    a.alarm_cause = 7;
    a.dt_time = 1700000000;
    strcpy(a.sv_moc, "Disk");
    strcpy(a.sv_resourceID, "KL_AGENT");
    strcpy(a.sv_location_info, "10.0.0.5;slot 3");
    strcpy(a.sv_additional_info, "disk \"sdb\" missing");
    return a;
  }
  nrv_test::TempRoot root_;
};

TEST_F(OruAlarmSend, ARaisedAlarmReachesTheJournalWithEveryField) {
  oru_alarm_t a = disk_alarm();
  ASSERT_EQ(oru_send_alarm(&a), DA_OK);
  a.alarm_type = ORU_ALARM_TYPE_RESUME;
  ASSERT_EQ(oru_send_alarm(&a), DA_OK);

  std::vector<std::string> lines = journal();
  ASSERT_EQ(lines.size(), 2u);
  for (const char *want : {" type=raise(0) ", " id=0x1EA650005(8227454981) ", " level=2 ", " cause=7 ",
                           " time=1700000000(", " moc=\"Disk\"", " resource=\"KL_AGENT\"",
                           " location=\"10.0.0.5;slot 3\"", " additional=\"disk \\\"sdb\\\" missing\""}) {
    EXPECT_NE(lines[0].find(want), std::string::npos) << want << " not in " << lines[0];
  }
  EXPECT_NE(lines[1].find(" type=clear(1) "), std::string::npos) << lines[1];
}

TEST_F(OruAlarmSend, AlarmsWithAnUnterminatedTextAreNotSent) {
  struct Case {
    const char *field;
    size_t offset;
    size_t size;
  };
  constexpr Case cases[] = {
      {"sv_moc", offsetof(oru_alarm_t, sv_moc), 256},
      {"sv_resourceID", offsetof(oru_alarm_t, sv_resourceID), 512},
      {"sv_location_info", offsetof(oru_alarm_t, sv_location_info), 512},
      {"sv_additional_info", offsetof(oru_alarm_t, sv_additional_info), 4096},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.field);
    oru_alarm_t a = disk_alarm();
    memset(reinterpret_cast<char *>(&a) + c.offset, 'x', c.size);
    EXPECT_EQ(oru_send_alarm(&a), DA_FAIL);
    FML_ALARM_STRU out{};
    EXPECT_EQ(translate_alarm_msg(&a, &out), DA_FAIL);
  }
  // A text one short of its field still fits.
  oru_alarm_t a = disk_alarm();
  memset(a.sv_moc, 'm', sizeof(a.sv_moc) - 1);
  a.sv_moc[sizeof(a.sv_moc) - 1] = '\0';
  EXPECT_EQ(oru_send_alarm(&a), DA_OK);
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_NE(journal()[0].find(std::string(255, 'm')), std::string::npos);
}

TEST_F(OruAlarmSend, NullRecordAndRefusedJournal) {
  EXPECT_EQ(oru_send_alarm(nullptr), DA_ERR_PARA);
  // The journal's place is taken by a folder: the library refuses and the sender reports it.
  fs::create_directories(root_.path() + FML_ALARM_JOURNAL);
  oru_alarm_t a = disk_alarm();
  EXPECT_EQ(oru_send_alarm(&a), DA_FAIL);
}

TEST_F(OruAlarmSend, OperationLogRecord) {
  ASSERT_EQ(OruSendOperationLog(0x5001, "%s;%s", "10.0.0.5", "pool 1 created"), DA_OK);
  std::vector<std::string> lines = journal();
  ASSERT_EQ(lines.size(), 1u);
  for (const char *want : {" type=oplog(3) ", " id=0x5001(20481) ", " level=2 ", " cause=0 ", " moc=\"Sys_handles\"",
                           " resource=\"KL_AGENT\"", " location=\"10.0.0.5;pool 1 created\"", " additional=\"\""}) {
    EXPECT_NE(lines[0].find(want), std::string::npos) << want << " not in " << lines[0];
  }
}

TEST_F(OruAlarmSend, OperationLogWithoutTextSendsNothing) {
  struct Case {
    const char *what;
    const char *fmt;
    const char *arg;
  };
  const std::string too_long(600, 'z');
  const Case cases[] = {
      {"empty format", "", ""},
      {"empty result", "%s", ""},
      {"longer than the field", "%s", too_long.c_str()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OruSendOperationLog(1, c.fmt, c.arg), DA_ERR_INNER_ERROR);
  }
  EXPECT_TRUE(journal().empty());
}

TEST(OruAlarmSendLog, TypeZeroIsAnAlarmAndEveryOtherTypeAResume) {
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  struct Case {
    nrv_s32 type;
    const char *moc;
    const char *word;
  };
  constexpr Case cases[] = {{0, "M0", "alarm"}, {1, "M1", "resume"}, {3, "M3", "resume"}};
  for (const Case &c : cases) {
    oru_alarm_t a{};
    a.internal_id = 0xABC;
    a.alarm_type = c.type;
    a.alarm_level = 2;
    strcpy(a.sv_moc, c.moc);
    ASSERT_EQ(oru_send_alarm(&a), DA_OK);
  }
  const std::string text = log.Text();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.moc);
    std::string want = std::string("send alarm, id = 0xABC, type = ") + c.word + ", level = 2, cause = 0, time = 0, moc = " +
                       c.moc + ", resource = , location = , addation = ";
    EXPECT_NE(text.find(want), std::string::npos) << want;
  }
  EXPECT_NE(text.find("send alarm success"), std::string::npos);
}

}  // namespace
