#include "root_conf.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "root_path.h"
#include "test_support.h"

namespace {

using namespace sorrelin_test;

class RootConfTest : public SorrelinTest {
 protected:
  std::string Conf(const std::string &text) {
    WriteRootConf(root_, text);
    return RootConfPath(root_);
  }
  std::string Get(const std::string &path, const char *key) {
    char *v = nullptr;
    if (OruGetConfVar(path.c_str(), key, &v) != 0) return "<none>";
    std::string out = v;
    free(v);
    return out;
  }
};

TEST_F(RootConfTest, ReaderTable) {
  struct Case {
    const char *text;
    const char *key;
    const char *value;
  };
  constexpr Case kCases[] = {
      {"sys_read_period=2000 # comment\n", "sys_read_period", "2000"},
      {"sys_read_period =2000\n", "sys_read_period", "<none>"},
      {"sys_read_period_x=1\nsys_read_period=5\n", "sys_read_period", "5"},
      {"a=1\na=2\n", "a", "1"},
      {"a=x#y\n", "a", "x"},
      {"a=\n", "a", ""},
      {" a=1\n", "a", "<none>"},
      {"a=1\tb\n", "a", "1"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value, Get(Conf(c.text), c.key));
  }
  EXPECT_EQ("<none>", Get(root_.Path("/missing"), "a"));
  EXPECT_TRUE(RunLogHas("Open conf file error, file name = "));
  EXPECT_TRUE(RunLogHas(" parameter a is NULL int norvane_agent_config file\t"));
}

TEST_F(RootConfTest, NumbersAndStartupDefaults) {
  EXPECT_EQ(-12, RootParseDecimal("-12abc"));
  EXPECT_EQ(0, RootParseDecimal("abc"));
  EXPECT_EQ(7u, GetValueFromConf(Conf("k=+7\n").c_str(), "k"));
  EXPECT_EQ(0u, GetValueFromConf(Conf("k=7\n").c_str(), "other"));
  EXPECT_TRUE(RunLogHas("Can't get other ip from  "));

  Conf("sys_read_switch=1\nsys_read_period =2000\n");
  ASSERT_EQ(0, InitRootAgentConf());
  EXPECT_EQ(1, g_rootSysVar.sysReadSwitch);
  EXPECT_EQ(1050, g_rootSysVar.sysReadIoPeriod);
  EXPECT_EQ(86400, g_rootSysVar.sysWriteMonitorPeriod);
  Conf("sys_read_period=2000 #x\nsys_write_monitor_period=60\n");
  ASSERT_EQ(0, InitRootAgentConf());
  EXPECT_EQ(0, g_rootSysVar.sysReadSwitch);
  EXPECT_EQ(2000, g_rootSysVar.sysReadIoPeriod);
  EXPECT_EQ(60, g_rootSysVar.sysWriteMonitorPeriod);
  EXPECT_TRUE(RunLogHas("Can't get sys_read_switch from  "));
}

TEST_F(RootConfTest, WriterReplacesAppendsAndKeepsLongerKeys) {
  std::string path = Conf("unc_num_AB12=4\nunc_num_AB1=3\r\nother=x");
  ASSERT_EQ(0, OruSetConfVar(path.c_str(), "unc_num_AB1", "9"));
  EXPECT_EQ("unc_num_AB12=4\nunc_num_AB1=9\r\nother=x", ReadFile(path));
  ASSERT_EQ(0, OruSetConfVar(path.c_str(), "DISK_0_LIFE_ALARM_COUNT", "1"));
  EXPECT_EQ("unc_num_AB12=4\nunc_num_AB1=9\r\nother=xDISK_0_LIFE_ALARM_COUNT=1\n", ReadFile(path));
  // Mode and owner of the file stay as they were.
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
  EXPECT_EQ(-1, OruSetConfVar(root_.Path("/nofile").c_str(), "a", "1"));
  EXPECT_FALSE(FileExists(root_.Path("/nofile")));
  EXPECT_EQ(-1, OruSetConfVar(nullptr, "a", "1"));
}

TEST_F(RootConfTest, RestOfALongLineIsNoLine) {
  // The line's 1024th character is where "key=1" begins: only the real line "key=0" is the key's, for
  // the reader as for the writer, which must then read back what it wrote.
  std::string path = Conf("x=" + std::string(1021, 'y') + "key=1\nkey=0\n");
  EXPECT_EQ("0", Get(path, "key"));
  ASSERT_EQ(0, OruSetConfVar(path.c_str(), "key", "2"));
  EXPECT_EQ("2", Get(path, "key"));
  // A key within the first 1023 characters is still read, its value cut there.
  path = Conf("key=" + std::string(1030, '7') + "\n");
  EXPECT_EQ(std::string(1019, '7'), Get(path, "key"));
}

TEST_F(RootConfTest, WriterLeavesAFileWithANulByte) {
  // Built as a string, the new text would end at the NUL: "a=1" and the key appended to it, the
  // other keys gone.
  const std::string text("a=1\0\nb=2\nc=3\n", 13);
  std::string path = Conf(text);
  EXPECT_EQ(-1, OruSetConfVar(path.c_str(), "b", "7"));
  EXPECT_EQ(text, ReadFile(path));
  EXPECT_TRUE(RunLogHas("[SET_CONF_VAR]file holds a NUL byte, left as it is.file:["));
}

TEST_F(RootConfTest, SundaySearchFindsOnlyWholeKeysAtLineStart) {
  struct Case {
    const char *text;
    const char *key;
    long at;
  };
  constexpr Case kCases[] = {
      {"abc=1\n", "abc", 0},       {"xabc=1\nabc=2\n", "abc", 7}, {"abcd=1\n", "abc", -1},
      {"k=abc=1\n", "abc", -1},    {"", "abc", -1},               {"abc", "abc", -1},
      {"a=1\nb=2\nabc=3", "abc", 8},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.at, SundaySearch(c.text, c.key));
  }
  size_t step[256];
  SetStep("abca", 4, step);
  EXPECT_EQ(1u, step[static_cast<unsigned char>('a')]);
  EXPECT_EQ(3u, step[static_cast<unsigned char>('b')]);
  EXPECT_EQ(5u, step[static_cast<unsigned char>('z')]);
}

TEST_F(RootConfTest, KilledWriterLeavesOldOrNewTextWhole) {
  // A big file makes each rewrite take a while, so SIGKILL lands in the middle of some of them.
  std::string base;
  for (int i = 0; i < 20000; ++i) base += "filler_key_" + std::to_string(i) + "=value\n";
  std::string path = Conf(base + "counter=0\n");
  for (int round = 0; round < 30; ++round) {
    std::string before = ReadFile(path);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 1;; ++i) OruSetConfVar(path.c_str(), "counter", std::to_string(i).c_str());
    }
    usleep(1000 + (round % 7) * 1500);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::string after = ReadFile(path);
    ASSERT_EQ(0u, after.rfind(base, 0)) << "round " << round;
    std::string tail = after.substr(base.size());
    ASSERT_TRUE(tail.rfind("counter=", 0) == 0 && tail.back() == '\n') << "round " << round << ": " << tail;
  }
}

}  // namespace
