// User logs on real files in a temp root: names and slots, lines and their halves, the flush, the
// backup past 4 MiB with the housekeeping script's stand-in, and the command runner's rule.
#include "om/nrv_user_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "core/nrv_node.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_frm_test_log.h"
#include "om/nrv_om_log_file.h"
#include "tvax_await.h"

namespace {

using namespace nrv_frm;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so callers can poll for one that does not
// exist yet.
std::string ulog_read(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives each test its own root folder and an empty slot table, so file names, slot numbers and log
// counts can be compared exactly.
class UserLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "nrv_ulog_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    root_ = tmpl;
    ASSERT_TRUE(NrvMarkRoot(root_));
    setenv("NORVANE_ROOT", root_.c_str(), 1);
    set_log_dir("/var/log/norvane/");
    // This node id gives the "_3" in the file names the tests expect.
    nrv_node_set_current_nid(0x10003);
    // With the threshold at 1, a level 0 line is filtered out and level 2 is stored.
    g_log_level = 1;
    // The slot table is global and outlives a test, so it must be emptied for slot 15 to be handed
    // out first.
    nrv_user_log_reset();
    log_.fresh();
  }
  void TearDown() override {
    nrv_user_log_reset();
    unsetenv("NORVANE_ROOT");
    // The error_code form keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The log folder as the process names it; its files lie under the root.
  void set_log_dir(const std::string &dir) {
    // The folder is made under the root, but the global gets the path without it, because
    // nrv_user_log_create puts the root in front itself.
    fs::create_directories(root_ + dir);
    snprintf(g_custom_log_file_path, sizeof(g_custom_log_file_path), "%s", dir.c_str());
  }
  // The product scripts' stand-ins (the housekeeping script among them), recording into ROOT/calls.
  void lay_scripts() {
    const std::string src = NRV_SOURCE_DIR;
    const std::string lay = "ROOT='" + root_ + "' SANDBOX='" + src + "/sandbox' bash '" + src +
                            "/sandbox/lay.d/20-scripts.sh' >/dev/null 2>&1";
    ASSERT_EQ(0, system(lay.c_str()));
  }
  std::string calls() { return ulog_read(root_ + "/calls"); }

  std::string root_;
  nrv_frm_test::FrmLog log_;
};

TEST_F(UserLog, NamesStopAtTheFirstDotLogAndSlotsAreTakenFromTheTop) {
  struct name_case {
    const char *given;
    const char *file;
  } cases[] = {{"trace.log", "usertrace_3.log"}, {"trace", "usertrace_3.log"}, {"trace.log.1", "usertrace_3.log"}};
  for (const name_case &c : cases) {
    SCOPED_TRACE(c.given);
    // All three names lead to the same file name, so without a reset the second case would fail as
    // a duplicate.
    nrv_user_log_reset();
    const nrv_int fd = nrv_user_log_create(c.given, 0, 19, 4096, 0);
    ASSERT_EQ(15, fd);
    EXPECT_STREQ(c.file, g_user_log_manager[fd].log_name);
    EXPECT_EQ(root_ + "/var/log/norvane/" + c.file, g_user_log_manager[fd].log_path_and_name);
    EXPECT_EQ(83886080, g_user_log_manager[fd].log_size);
    EXPECT_EQ(512u, g_user_log_manager[fd].backup_num);
  }
  // Relies on the last case having left its log in slot 15. The loop after it fills slots 14 down
  // to 0, and the name after that finds no free slot.
  EXPECT_EQ(-1, nrv_user_log_create("trace.log", 0, 19, 4096, 0));
  EXPECT_EQ(1u, log_.count("log file already exists."));
  for (int want = 14; want >= 0; --want) EXPECT_EQ(want, nrv_user_log_create(("m" + std::to_string(want)).c_str(), 0, 19, 64, 0));
  EXPECT_EQ(-1, nrv_user_log_create("one_more", 0, 19, 64, 0));
  EXPECT_EQ(1u, log_.count("can not create log file more."));
}

TEST_F(UserLog, BadArgumentsAreRefused) {
  const std::string long_name(124, 'n');
  // 113 characters pass the overall limit of 124 but are one more than the fixed part may have, so
  // this reaches the later check.
  const std::string long_fixed(113, 'f');
  struct bad_case {
    const char *name;
    nrv_u8 mid;
    nrv_u32 len;
    const char *line;
  } cases[] = {
      {nullptr, 19, 64, "log file name is invalid."},
      {long_name.c_str(), 19, 64, "log file name is invalid."},
      {"ok", 201, 64, "mid is invalid."},
      {"ok", 19, 0, "buffer length is 0."},
      {long_fixed.c_str(), 19, 64, "function nrv_strncpy_s error"},
  };
  for (const bad_case &c : cases) {
    SCOPED_TRACE(c.line);
    log_.fresh();
    log_.clear();
    EXPECT_EQ(-1, nrv_user_log_create(c.name, 0, c.mid, c.len, 0));
    EXPECT_EQ(1u, log_.count(c.line));
  }
}

TEST_F(UserLog, LinesFillTheCurrentHalfOnlyAndTheFlushWritesThem) {
  const nrv_int fd = nrv_user_log_create("io", 0, 19, 4097, 0);
  ASSERT_GE(fd, 0);
  nrv_user_log_manager_t &s = g_user_log_manager[fd];
  EXPECT_EQ(2048, s.buffer_a.buf_end - s.buffer_a.buf_p);
  EXPECT_EQ(2048, s.buffer_b.buf_end - s.buffer_b.buf_p);

  EXPECT_EQ(0, nrv_user_log_by_logfd(fd, 0, 0, 0, "below the threshold"));
  EXPECT_EQ(0, nrv_user_log_by_logfd(fd, 5, 0, 0, "above 4"));
  // 16 is one past the last index, while 3 is a valid index that is still free, as the only log
  // sits in slot 15.
  EXPECT_EQ(-1, nrv_user_log_by_logfd(16, 2, 0, 0, "no such slot"));
  EXPECT_EQ(-1, nrv_user_log_by_logfd(3, 2, 0, 0, "slot not in use"));
  // Longer than a whole 2048-byte half, so it cannot fit even when the half is empty; the unmoved
  // tail shows that no partial line stays behind.
  const std::string big(2100, 'x');
  EXPECT_EQ(-1, nrv_user_log_by_logfd(fd, 2, 0, 0, "%s", big.c_str()));
  EXPECT_EQ(s.buffer_a.log_head, s.buffer_a.log_tail);

  const nrv_int n = nrv_user_log_by_logfd(fd, 2, 0, 0, "first %d", 1);
  // Only the length is compared, and the stamp has a fixed width, so the sample date stands for
  // the current one: 21 + 7 + 1 = 29 bytes.
  EXPECT_EQ(static_cast<nrv_int>(strlen("[2024-05-01 10:15:02]first 1\n")), n);
  // Fill the half: lines are refused, never moved to the other half.
  const std::string chunk(200, 'c');
  // Starts at 1 for the line above. Each chunk line takes 21 + 200 + 1 = 222 bytes; of the 2019
  // left, nine lines use 1998, and the remaining 21 cannot hold a stamp with its terminator.
  int accepted = 1;
  while (nrv_user_log_by_logfd(fd, 2, 0, 0, "%s", chunk.c_str()) > 0) ++accepted;
  EXPECT_EQ(s.buffer_b.log_head, s.buffer_b.log_tail);
  EXPECT_EQ(&s.buffer_a, s.buf_curr);

  nrv_user_flush_all_logfile();
  const std::string text = ulog_read(s.log_path_and_name);
  EXPECT_NE(std::string::npos, text.find("]first 1\n"));
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\n?\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]first 1\n)")));
  // The letter c occurs only in the chunks, so dividing its count by 200 gives the number of chunk
  // lines written, without the first line.
  EXPECT_EQ(static_cast<size_t>(accepted - 1), static_cast<size_t>(std::count(text.begin(), text.end(), 'c') / 200));
  EXPECT_GT(nrv_user_log_by_logfd(fd, 2, 0, 0, "after the flush"), 0);
  EXPECT_EQ(&s.buffer_b, s.buf_curr);
}

TEST_F(UserLog, BackupNamesCarryTheViewAndTheLocalTime) {
  struct tm lt = {};
  // struct tm counts years from 1900 and months from 0, so 124 and 4 mean May 2024.
  lt.tm_year = 124;
  lt.tm_mon = 4;
  lt.tm_mday = 1;
  lt.tm_hour = 10;
  lt.tm_min = 15;
  lt.tm_sec = 2;
  lt.tm_isdst = -1;
  // mktime and the name's localtime_r use the same zone, so the expected text holds whatever zone
  // the test runs in.
  const struct timespec at = {mktime(&lt), 345000000};
  char name[256];
  ASSERT_EQ(0, nrv_log_backup_name("/var/log/norvane/usertrace_3.log", 7, at, name, sizeof(name)));
  EXPECT_STREQ("/var/log/norvane/usertrace_3.log_7_2024-05-01_10-15-02.345", name);
  ASSERT_EQ(0, nrv_log_backup_name("/var/log/norvane/usertrace_3.log", ~0ull, at, name, sizeof(name)));
  EXPECT_STREQ("/var/log/norvane/usertrace_3.log_NULL_2024-05-01_10-15-02.345", name);
  // The path and "_7_" take 35 of the 40 bytes, so the prefix fits and it is the date that fails.
  EXPECT_EQ(-1, nrv_log_backup_name("/var/log/norvane/usertrace_3.log", 7, at, name, 40));
}

// A file past 4,194,303 bytes moves to its dated name at the next flush (mode 0640) and the script is
// started with the backup, the folder and the name as one argument each, whatever they hold.
TEST_F(UserLog, AFilePastFourMiBIsBackedUpAndTheScriptToldOfIt) {
  lay_scripts();
  // The space and the $(...) test the quoting: unquoted, the shell would split the argument and
  // run touch, leaving a file named pwned.
  set_log_dir("/var/log/a dir $(touch pwned)/");
  const std::string odd_dir = root_ + "/var/log/a dir $(touch pwned)/";
  const nrv_int fd = nrv_user_log_create("trace.log", 0, 19, 4096, 0);
  ASSERT_GE(fd, 0);
  // Must follow creation, which resets the view to 0; the 9 then appears in the backup's name.
  nrv_user_set_viewid(fd, 9);
  const std::string path = g_user_log_manager[fd].log_path_and_name;

  // The limit itself, 4194303, is not exceeded and stays; one byte more is moved.
  struct size_case {
    off_t size;
    bool backed_up;
  } cases[] = {{4194303, false}, {4194304, true}};
  for (const size_case &c : cases) {
    SCOPED_TRACE(c.size);
    { std::ofstream(path, std::ios::trunc) << std::string(static_cast<size_t>(c.size), 'z'); }
    // No line has been logged, so the flush writes nothing and the size check sees exactly the
    // size laid down here.
    nrv_user_flush_all_logfile();
    EXPECT_EQ(!c.backed_up, fs::exists(path));
  }
  std::string backup;
  for (const auto &e : fs::directory_iterator(odd_dir)) {
    if (e.path().filename().string().rfind("usertrace_3.log_9_", 0) == 0) backup = e.path().string();
  }
  ASSERT_FALSE(backup.empty());
  EXPECT_TRUE(std::regex_match(backup, std::regex(".*usertrace_3\\.log_9_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.\\d{3}")));
  struct stat st;
  ASSERT_EQ(0, stat(backup.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
  EXPECT_EQ(4194304, st.st_size);

  // The script runs in the background: await its line (bounded).
  const std::string want = "logcbb_file_ops.sh [-s] [" + backup + "] [-d] [" + odd_dir + "/] [-l] [512] [-p] [usertrace_3.log] [backupcntlimit]";
  EXPECT_TRUE(tvax_test::await([&] { return calls().find(want) != std::string::npos; }));
  const std::string got = calls();
  EXPECT_NE(std::string::npos, got.find(want)) << got << "\n" << ::testing::PrintToString(log_.texts());
  // A relative touch would leave its file in the working directory, so that is checked as well as
  // the log folder.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(odd_dir + "pwned"));

  // The next flush with text starts a new file.
  EXPECT_GT(nrv_user_log_by_logfd(fd, 2, 0, 0, "fresh"), 0);
  // The rename freed the old path, so this text must turn up in a newly made file there.
  nrv_user_flush_all_logfile();
  EXPECT_NE(std::string::npos, ulog_read(path).find("]fresh\n"));
}

// The log folder is open to every user: a name planted under a user log's own is neither written
// through, sized, moved nor has its mode changed, and the flush does not wait on it.
TEST_F(UserLog, APlantedNameIsLeftAsItIs) {
  const nrv_int fd = nrv_user_log_create("trace.log", 0, 19, 4096, 0);
  ASSERT_GE(fd, 0);
  const std::string path = g_user_log_manager[fd].log_path_and_name;
  const std::string dir = root_ + "/var/log/norvane/";
  const std::string target = root_ + "/elsewhere";
  struct plant_case {
    const char *what;
    fs::file_type kind;
  } cases[] = {{"a link to a large file", fs::file_type::symlink}, {"a FIFO", fs::file_type::fifo}};
  for (const plant_case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    { std::ofstream(target, std::ios::trunc) << std::string(4194304 + 10, 'z'); }
    // Chosen to differ from the 0640 a backup gets, so a mode change reaching the target would
    // show.
    ASSERT_EQ(0, chmod(target.c_str(), 0604));
    if (c.kind == fs::file_type::symlink) {
      fs::create_symlink(target, path);
    } else {
      ASSERT_EQ(0, mkfifo(path.c_str(), 0666));
    }
    // The flush skips an empty half, so a line is needed to make it try the planted name at all.
    EXPECT_GT(nrv_user_log_by_logfd(fd, 2, 0, 0, "a line"), 0);
    nrv_user_flush_all_logfile();
    // symlink_status looks at the name itself; a plain status would report the link's target.
    EXPECT_EQ(c.kind, fs::symlink_status(path).type());
    struct stat st;
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(0604u, st.st_mode & 0777);
    // An unchanged size also proves that the line was not appended through the link.
    EXPECT_EQ(4194304 + 10, st.st_size);
    for (const auto &e : fs::directory_iterator(dir))
      EXPECT_NE(0u, e.path().filename().string().rfind("usertrace_3.log_", 0)) << e.path();
  }
}

TEST_F(UserLog, CommandsWithASemicolonInsideOrADoublePipeAreNotRun) {
  const std::string mark = root_ + "/ran";
  struct cmd_case {
    std::string cmd;
    nrv_s32 result;
    // A ';' counts only with text behind it, so the third command runs. The fourth makes no mark
    // but is run, as its raw wait status 3 << 8 shows.
    bool runs;
  } cases[] = {
      {"touch '" + mark + "';echo x", 0, false},
      {"false || touch '" + mark + "'", 0, false},
      {"touch '" + mark + "';", 0, true},
      {"exit 3", 3 << 8, false},
  };
  for (const cmd_case &c : cases) {
    SCOPED_TRACE(c.cmd);
    // Clears the mark of an earlier case, so its presence below speaks for this command alone.
    fs::remove(mark);
    EXPECT_EQ(c.result, nrv_log_system(c.cmd.c_str()));
    EXPECT_EQ(c.runs, fs::exists(mark));
  }
  EXPECT_EQ(-22, nrv_log_system(nullptr));
}

TEST_F(UserLog, ViewAccessCounterAndBackupCount) {
  const nrv_int fd = nrv_user_log_create("cnt", 0, 19, 64, 0);
  ASSERT_GE(fd, 0);
  // Getting returns the count before the increment (0, then 1); putting returns it after the
  // decrement, 2 - 1 = 1.
  EXPECT_EQ(0, nrv_user_get_log_access_flag(fd));
  EXPECT_EQ(1, nrv_user_get_log_access_flag(fd));
  EXPECT_EQ(1, nrv_user_put_log_access_flag(fd));
  nrv_user_set_viewid(fd, ~0ull);
  EXPECT_EQ(~0ull, nrv_user_get_viewid(fd));
  EXPECT_EQ(-1, nrv_user_log_backup_num(2, 20));
  EXPECT_EQ(0, nrv_user_log_backup_num(fd, 20));
  // Which number is stored depends on the deploy type of the machine running the test: 1 for type
  // 0, otherwise the 20 asked for.
  EXPECT_TRUE(g_user_log_manager[fd].backup_num == 20u || g_user_log_manager[fd].backup_num == 1u);
  // A rename on demand does nothing and says so with 0, for any descriptor.
  for (nrv_int any : {fd, 2, -1}) EXPECT_EQ(0, nrv_user_log_rename_by_logfd(any)) << any;
}

}  // namespace
