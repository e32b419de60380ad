// The log convention: the per-site limiter on the fake clock (also into the module file under the root),
// the standard-error log and the source-file ids.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "om/nrv_frm_log.h"
#include "om/nrv_frm_test_log.h"
#include "om/nrv_om_file_id.h"

using namespace nrv_frm;

namespace {

// One call site, as a hot path has it.
void flood_site(int level, int i) { NRV_FRM_LOG(level, "flood %d", i); }
void level_site(int level) { NRV_FRM_LOG(level, "level site"); }

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(FrmLog, AFloodingSiteWritesOneLinePer83JiffiesAndItsSummariesIntoTheModuleFile) {
  const std::string root = NrvMakeTempRoot("nrv_frm_log_");
  ASSERT_NE("", root);
  setenv("NORVANE_ROOT", root.c_str(), 1);
  ASSERT_EQ(TVLOG_OK, tvlog_set_file_path_ext("/var/log/norvane", "/var/log/norvane/bak"));
  {
    nrv_frm_test::FrmLog log;
    // One call per jiffy for 1,000 jiffies.
    for (int i = 0; i < 1000; ++i) {
      flood_site(NRV_FRM_ERROR, i);
      log.clock().advance_ns(10000000ull);
    }
  }
  tvax_log_destroy();
  unsetenv("NORVANE_ROOT");
  const std::string text = read_file(root + "/var/log/norvane/mod_666.log");
  // Lines at jiffies 0, 83, 166 ... 996; the summaries in front of the lines at 83 (the 82 dropped
  // before it) and 913, the first line 830 jiffies after that summary (820 dropped since).
  std::vector<int> written;
  std::regex line_re(R"(osd:0\]flood (\d+)\n)");
  for (std::sregex_iterator it(text.begin(), text.end(), line_re), end; it != end; ++it) {
    written.push_back(std::stoi((*it)[1]));
  }
  std::vector<int> want;
  for (int i = 0; i < 1000; i += 83) want.push_back(i);
  EXPECT_EQ(want, written);
  EXPECT_EQ(2u, count_of(text, "print: "));
  EXPECT_EQ(1u, count_of(text, "print: 82 messages suppressed.flood_site,line="));
  EXPECT_EQ(1u, count_of(text, "print: 820 messages suppressed.flood_site,line="));
  const size_t summary = text.find("print: 820 messages");
  ASSERT_NE(std::string::npos, summary);
  EXPECT_NE(std::string::npos, text.find("flood 913", summary)) << "the summary goes just before the line";
  EXPECT_EQ(std::string::npos, text.find("flood 830", summary));
  // The prefix: thread, 0, the OSD id.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[tid:0x[0-9a-f]+\]\[0:osd:0\]flood 0\n)"))) << text;
}

TEST(FrmLog, ALevelThatIsOffTakesNoTokenAndCountsNothing) {
  nrv_frm_test::FrmLog log;
  level_site(NRV_FRM_ERROR);
  log.clock().advance_ns(830000000ull);  // 83 jiffies: the tokens of one line are back
  for (int i = 0; i < 5; ++i) level_site(NRV_FRM_DEBUG);  // off: module 666 writes up to info
  level_site(NRV_FRM_ERROR);
  level_site(NRV_FRM_ERROR);  // the same jiffy: dropped
  log.clock().advance_ns(9000000000ull);
  level_site(NRV_FRM_ERROR);
  EXPECT_EQ(3u, log.count("level site"));
  // Only the one dropped error line was counted, not the debug lines.
  EXPECT_EQ(1u, log.count("print: 1 messages suppressed.level_site"));
}

TEST(FrmLog, TheStandardErrorLogShowsTheLevelCharacterAboveTheThreshold) {
  struct Case {
    int level;
    const char *mark;  // null: nothing written
  } cases[] = {{0, nullptr}, {1, "-"}, {2, "\\*"}, {3, "#"}, {4, ">"}, {7, ">"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level);
    ::testing::internal::CaptureStderr();
    nrv_log(c.level, 5, 10, "value %d", 42);
    const std::string out = ::testing::internal::GetCapturedStderr();
    if (c.mark == nullptr) {
      EXPECT_EQ("", out);
      continue;
    }
    const std::string want = std::string(R"(^\[\d+\] \[\d+\] \d\d [A-Z][a-z]{2} \d\d:\d\d:\d\d )") + c.mark + " value 42\n$";
    EXPECT_TRUE(std::regex_match(out, std::regex(want))) << out;
  }
}

struct FileIdMap : ::testing::Test {
  static void SetUpTestSuite() {
    if (g_filename_to_fileid_map_single == nullptr) {
      ASSERT_EQ(0, nrv_om_init_filename_to_fileid_map());
    }
  }
  static nrv_u16 row_of(const std::string &name) {
    for (nrv_u16 id = 0; id < NRV_OM_FILE_ID_NUM; ++id) {
      if (name == g_file_id_map[id].file_name) return id;
    }
    return 0xFFFF;
  }
};

TEST_F(FileIdMap, LooksNamesUpByThePartAfterTheSourceMarker) {
  const nrv_u16 task = row_of("../src/core/nrv_task.cpp");
  ASSERT_NE(0xFFFF, task);
  ASSERT_NE(0, task);
  struct Case {
    const char *name;
    nrv_u16 want;
  } cases[] = {
      {"core/nrv_task.cpp", task},
      {"CORE/Nrv_Task.CPP", task},
      {"../src/core/nrv_task.cpp", task},
      {"/build/tree/src/core/nrv_task.cpp", task},
      {"nrv_task.cpp", 0},       // the bare file name
      {"ore/nrv_task.cpp", 0},   // not a whole directory
      {"core/nrv_task.cp", 0},
      {"test", 0},               // row 0 has no marker: never found by name
      {nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    EXPECT_EQ(c.want, nrv_om_get_file_id(c.name));
  }
  // A name longer than the 127 characters of the key is looked up by what the key keeps.
  EXPECT_EQ(0, nrv_om_get_file_id((std::string(200, 'x') + "/core/nrv_task.cpp").c_str()));
}

TEST_F(FileIdMap, EveryRowIsFoundByItsOwnNameAndTheRowsEndAt515) {
  for (nrv_u16 id = 1; id < NRV_OM_FILE_ID_NUM; ++id) {
    ASSERT_EQ(id, nrv_om_get_file_id(g_file_id_map[id].file_name)) << g_file_id_map[id].file_name;
  }
  EXPECT_STREQ("test", nrv_om_get_file_name(0));
  EXPECT_EQ(g_file_id_map[514].file_name, nrv_om_get_file_name(514));
  EXPECT_EQ(nullptr, nrv_om_get_file_name(515));
  EXPECT_EQ(NRV_OM_FILE_ID_NUM, g_filename_to_fileid_map_single->size);
}

TEST_F(FileIdMap, AnUnbuiltMapAnswersZero) {
  filename_to_fileid_map_t *built = g_filename_to_fileid_map_single;
  g_filename_to_fileid_map_single = nullptr;
  EXPECT_EQ(0, nrv_om_get_file_id("core/nrv_task.cpp"));
  g_filename_to_fileid_map_single = built;
}

TEST(FileIdHash, CoversThePartAfterTheLastMarkerAndEqualityNeedsTheRowsMarker) {
  EXPECT_EQ(hash_file_name_f("core/a.cpp"), hash_file_name_f("../src/core/a.cpp"));
  EXPECT_EQ(hash_file_name_f("core/a.cpp"), hash_file_name_f("../src/x/src/CORE/A.cpp"));
  EXPECT_NE(hash_file_name_f("core/a.cpp"), hash_file_name_f("core/b.cpp"));
  EXPECT_GE(hash_file_name_f(std::string(300, '\xff').c_str()), 0);
  EXPECT_TRUE(equal_file_name_f("../SRC/core/a.cpp", "core/a.cpp"));
  EXPECT_FALSE(equal_file_name_f("core/a.cpp", "core/a.cpp"));  // a row without the marker
  EXPECT_FALSE(equal_file_name_f("../src/core/a.cpp", "a.cpp"));
}

}  // namespace
