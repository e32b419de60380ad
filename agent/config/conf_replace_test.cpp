#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "config/oru_conf_file.h"
#include "config_test_support.h"

namespace {

using conf_test::Root;

int CountTempFiles(const std::string &dir, const std::string &stem) {
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(stem, 0) == 0) ++n;
  }
  return n;
}

TEST(ConfRename, KeepsModeAndLeavesNoTemporaryFile) {
  Root root(false);
  std::string file = root.Conf("target.cfg");
  conf_test::WriteFile(file, "old\n", 0640);
  ASSERT_EQ(write_string_file_operation_without_mv(0, file.c_str(), "new text\n"), 0);
  EXPECT_EQ(conf_test::ReadFile(file), "new text\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(CountTempFiles(root.Conf(""), "target.cfg_bak"), 0);
}

TEST(ConfRename, EmptyTextGivesEmptyFile) {
  Root root(false);
  std::string file = root.Conf("target.cfg");
  conf_test::WriteFile(file, "old\n");
  ASSERT_EQ(write_string_file_operation_without_mv(0, file.c_str(), ""), 0);
  EXPECT_EQ(conf_test::ReadFile(file), "");
}

TEST(ConfRename, MissingTargetFailsBeforeWriting) {
  Root root(false);
  std::string file = root.Conf("absent.cfg");
  EXPECT_EQ(write_string_file_operation_without_mv(0, file.c_str(), "x"), -1);
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  EXPECT_EQ(CountTempFiles(root.Conf(""), "absent.cfg_bak"), 0);
  // A new file is allowed when the caller says so.
  EXPECT_EQ(write_string_file_operation_without_mv(1, file.c_str(), "x"), 0);
  EXPECT_EQ(conf_test::ReadFile(file), "x");
}

TEST(ConfRename, LinkPlantedAtThePredictableNameIsNotFollowed) {
  Root root(false);
  std::string file = root.Conf("target.cfg");
  std::string victim = root.Path("/victim");
  conf_test::WriteFile(file, "old");
  conf_test::WriteFile(victim, "precious");
  // Every name the old scheme could have used in the next seconds points at the victim.
  long now = static_cast<long>(time(nullptr));
  for (long t = now; t < now + 5; ++t) {
    std::string name = file + "_bak_" + std::to_string(t);
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
  }
  ASSERT_EQ(write_string_file_operation_without_mv(0, file.c_str(), "new"), 0);
  EXPECT_EQ(conf_test::ReadFile(file), "new");
  EXPECT_EQ(conf_test::ReadFile(victim), "precious");
}

TEST(ConfMove, ScriptMovesTheTemporaryFileOntoTheTarget) {
  Root root;
  ASSERT_TRUE(root.laid());
  std::string file = root.Path("/opt/norvane/vbs/conf/vbs_x_config.cfg");
  conf_test::WriteFile(file, "old");
  ASSERT_EQ(write_string_to_file(file.c_str(), "[s]\nk=v\n"), 0);
  EXPECT_EQ(conf_test::ReadFile(file), "[s]\nk=v\n");
  std::string calls = root.Calls();
  EXPECT_NE(calls.find("agent_operate_sys.sh [mv_file] [" + root.Conf("tmp_file_bak_")), std::string::npos);
  EXPECT_NE(calls.find("_vbs_x_config.cfg"), std::string::npos);
  EXPECT_EQ(CountTempFiles(root.Conf(""), "tmp_file_bak_"), 0);
}

TEST(ConfMove, FailedMoveIsAFailureAndTheTargetStays) {
  Root root;
  ASSERT_TRUE(root.laid());
  root.AddReply("agent_operate_sys.sh mv_file* result=1;value=mv failed;");
  std::string file = root.Path("/opt/norvane/vbs/conf/vbs_x_config.cfg");
  conf_test::WriteFile(file, "old");
  EXPECT_EQ(write_string_file_operation(0, file.c_str(), "new"), -1);
  EXPECT_EQ(write_string_file_operation_with_return(0, file.c_str(), "new"), -1);
  EXPECT_EQ(conf_test::ReadFile(file), "old");
  // The temporary file held the request's text: no failed call leaves one behind.
  EXPECT_EQ(CountTempFiles(root.Conf(""), "tmp_file_bak_"), 0);
}

TEST(ConfMove, MoveThatSilentlyDidNothingIsAFailure) {
  Root root;
  ASSERT_TRUE(root.laid());
  // The script claims success without moving anything.
  root.AddReply("agent_operate_sys.sh mv_file* result=0;value=done;");
  std::string file = root.Path("/opt/norvane/vbs/conf/vbs_x_config.cfg");
  conf_test::WriteFile(file, "old");
  EXPECT_EQ(write_string_to_file(file.c_str(), "new"), -1);
  EXPECT_EQ(conf_test::ReadFile(file), "old");
  EXPECT_EQ(CountTempFiles(root.Conf(""), "tmp_file_bak_"), 0);
}

TEST(ConfBackup, ScriptResultDecides) {
  Root root;
  ASSERT_TRUE(root.laid());
  std::string file = root.Conf("network.cfg");
  EXPECT_EQ(refresh_file_to_usb(file.c_str()), 0);
  EXPECT_NE(root.Calls().find("norvane_agent_handle.sh [refresh_usb] [" + file + "]"), std::string::npos);
  root.AddReply("norvane_agent_handle.sh refresh_usb* result=3;value=no medium;");
  EXPECT_EQ(refresh_file_to_usb(file.c_str()), 1);
  EXPECT_EQ(refresh_file_to_usb(nullptr), 1);
}

// A writer killed at any moment leaves the old or the new whole text, never a part of either.
TEST(ConfCrash, KilledWriterLeavesAWholeText) {
  Root root(false);
  std::string file = root.Conf("crash.cfg");
  const std::string a = "[a]\n" + std::string(300000, 'a') + "\n";
  const std::string b = "[b]\n" + std::string(200000, 'b') + "\n";
  conf_test::WriteFile(file, a);
  std::mt19937 rng(12345);
  // A fixed number of kills, not a time budget: a loaded machine must not make the test fail for
  // rounds it never ran.
  for (int rounds = 0; rounds < 20; ++rounds) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child only churns the file until it is killed; the parent checks what readers see.
      for (int i = 0;; ++i) (void)write_string_file_operation_without_mv(0, file.c_str(), (i % 2 == 0 ? b : a).c_str());
    }
    struct timespec ts {0, static_cast<long>(rng() % 20000000)};
    nanosleep(&ts, nullptr);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string now = conf_test::ReadFile(file);
    ASSERT_TRUE(now == a || now == b) << "round " << rounds << ": " << now.size() << " bytes";
  }
}

}  // namespace
