#include "utility/oru_interval_task.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "utility/oru_list.h"
#include "utility/oru_test_support.h"
#include "utility/oru_timer.h"

namespace {

using nrv_test::RunLog;
using nrv_test::TempRoot;

constexpr const char *kScriptDir = "/opt/kelvane/agent/script/";
constexpr const char *kConf = "/opt/kelvane/agent/conf/intervaltask";

// Product scripts the runner accepts; each stand-in appends "<name> <args>" to ROOT/calls.
constexpr const char *kSelfMonitor = "norvane_agent_self_monitor.sh";
constexpr const char *kConntrack = "check_conntrack_max.sh";
constexpr const char *kZkPartition = "check_zk_partition_size.sh";

class IntervalTaskTest : public testing::Test {
 protected:
  void TearDown() override { TEST_interval_task_reset(); }

  // The rooted path of a script, as the sandbox's conf/intervaltask names it.
  std::string Script(const char *name) const { return root_.path() + kScriptDir + name; }

  void AddScript(const char *name) const {
    root_.Write(std::string(kScriptDir) + name, "#!/bin/sh\necho \"" + std::string(name) + " $*\" >> '" +
                                                     root_.path() + "/calls'\necho 'result=0;value=ok'\n");
    chmod(Script(name).c_str(), 0755);
  }

  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    std::string text = root_.Read("/calls");
    for (size_t pos = 0; pos < text.size();) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      out.push_back(text.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return out;
  }

  static std::vector<const interval_task *> Tasks() {
    std::vector<const interval_task *> out;
    list_head_t *pos = nullptr;
    list_for_each(pos, &g_interval_tasks.interval_head) out.push_back(list_entry(pos, interval_task, brother));
    return out;
  }

  TempRoot root_;
  RunLog log_{root_};
};

TEST_F(IntervalTaskTest, ParsesIntervalAndCommandOfALine) {
  struct Case {
    const char *line;
    bool accepted;
    nrv_u32 interval;
    const char *path;
  };
  constexpr Case cases[] = {
      {"60@/opt/kelvane/agent/script/x.sh", true, 60, "/opt/kelvane/agent/script/x.sh"},
      {"  \t7@/s.sh arg1 arg2", true, 7, "/s.sh arg1 arg2"},
      {"10s@/s.sh", true, 10, "/s.sh"},  // the number ends at the first non-digit
      {"3@a@b", true, 3, "a@b"},         // the first "@" separates
      {"4294967295@/s.sh", true, 4294967295U, "/s.sh"},
      {"5@", false, 0, nullptr},
      {"60 /s.sh", false, 0, nullptr},
      {"", false, 0, nullptr},
      {"0@/s.sh", false, 0, nullptr},  // would divide by zero in the schedule
      {"@/s.sh", false, 0, nullptr},
      {"-5@/s.sh", false, 0, nullptr},
      {"4294967296@/s.sh", false, 0, nullptr},
      {"99999999999999999999999@/s.sh", false, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    TEST_interval_task_reset();
    EXPECT_EQ(parser_single_task(c.line, &g_interval_tasks.interval_head), c.accepted ? 0 : 1);
    std::vector<const interval_task *> tasks = Tasks();
    ASSERT_EQ(tasks.size(), c.accepted ? 1u : 0u);
    if (!c.accepted) continue;
    EXPECT_EQ(tasks[0]->interval_time, c.interval);
    EXPECT_STREQ(tasks[0]->path, c.path);
  }
  // The command is cut to 255 characters.
  TEST_interval_task_reset();
  std::string line = "1@" + std::string(300, 'p');
  ASSERT_EQ(parser_single_task(line.c_str(), &g_interval_tasks.interval_head), 0);
  EXPECT_EQ(std::string(Tasks()[0]->path), std::string(255, 'p'));
}

TEST_F(IntervalTaskTest, StartUpReadsTheFileInOrderAndLogsRejectedLines) {
  root_.Write(kConf, "60@/a.sh\r\nno separator here\n5@\n0@/zero.sh\n 300@/b.sh one\n");
  ASSERT_EQ(InitUvoIntervalTask(), 0);
  std::vector<const interval_task *> tasks = Tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]->interval_time, 60u);
  EXPECT_STREQ(tasks[0]->path, "/a.sh");
  EXPECT_EQ(tasks[1]->interval_time, 300u);
  EXPECT_STREQ(tasks[1]->path, "/b.sh one");
  EXPECT_EQ(g_interval_tasks.time, 1u);
  const std::string text = log_.Text();
  for (const char *want : {"dont find @ cha(no separator here)", "parser_single_task(no separator here)fail",
                           "script path is invalid(5@)", "interval time is invalid(0@/zero.sh)",
                           // the tasks taken, in one line
                           ":interval task:interval=60,exec path=/a.sh; interval task:interval=300,exec path=/b.sh one\n"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want;
  }
}

TEST_F(IntervalTaskTest, LongLinesAreReadInPiecesOf511Bytes) {
  std::string first = "2@/" + std::string(600, 'q');  // 603 bytes: pieces of 511 and 92
  root_.Write(kConf, first + "\n");
  ASSERT_EQ(InitUvoIntervalTask(), 0);
  std::vector<const interval_task *> tasks = Tasks();
  ASSERT_EQ(tasks.size(), 1u) << "the second piece has no '@' and is rejected";
  EXPECT_EQ(std::string(tasks[0]->path), "/" + std::string(254, 'q'));
  EXPECT_NE(log_.Text().find("dont find @ cha(" + std::string(92, 'q') + ")"), std::string::npos);
}

TEST_F(IntervalTaskTest, MissingFileMeansNoTasksAndNoTimer) {
  ASSERT_EQ(InitUvoIntervalTask(), 0);
  EXPECT_TRUE(Tasks().empty());
  EXPECT_NE(log_.Text().find("config file is not exist(" + root_.path() + kConf + ")"), std::string::npos);
  EXPECT_EQ(log_.Text().find("no have interval task "), std::string::npos);
}

TEST_F(IntervalTaskTest, FileWithoutValidLineStartsWithoutATimer) {
  root_.Write(kConf, "garbage\n0@/x.sh\n");
  ASSERT_EQ(InitUvoIntervalTask(), 0);
  EXPECT_TRUE(Tasks().empty());
  EXPECT_NE(log_.Text().find("no have interval task "), std::string::npos);
  EXPECT_EQ(g_interval_task_timer_id, 0u) << "nothing to run: no timer to wake the thread";
}

// The next second at which some task is due, counted from the counter.
TEST_F(IntervalTaskTest, NextDueRound) {
  struct Case {
    const char *what;
    std::vector<nrv_u32> intervals;
    nrv_u64 time, next;
  };
  const Case cases[] = {
      {"no task", {}, 1, 0},
      {"first round of the sandbox's tasks", {60, 300, 600, 3600}, 1, 59},
      {"a round that ran waits a whole period", {60, 300}, 60, 60},
      {"the nearer of two", {60, 300}, 299, 1},
      {"one-second task every second", {1, 60}, 7, 1},
      {"longest interval", {4294967295u}, 1, 4294967294u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TEST_interval_task_reset();
    for (nrv_u32 i : c.intervals) {
      std::string line = std::to_string(i) + "@/x.sh";
      ASSERT_EQ(parser_single_task(line.c_str(), &g_interval_tasks.interval_head), 0);
    }
    EXPECT_EQ(interval_next_due(&g_interval_tasks.interval_head, c.time), c.next);
  }
}

// On the timer service's own clock: the thread wakes only at the seconds a task is due, and each task
// runs at the same seconds as with a count once a second (60 and 300 from the start's counter of 1).
std::atomic<nrv_s64> g_interval_now{0};
nrv_s64 IntervalNow() { return g_interval_now.load(); }

TEST_F(IntervalTaskTest, TimerWakesOnlyWhenATaskIsDue) {
  AddScript(kSelfMonitor);
  AddScript(kConntrack);
  root_.Write(kConf, "60@" + Script(kSelfMonitor) + "\n300@" + Script(kConntrack) + "\n");
  // A service of its own, so that no other timer's tick shows among the waits.
  agent_nrv_timer_exit();
  ASSERT_EQ(agent_nrv_timer_initialize(), 0);
  g_interval_now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  agent_nrv_timer_TEST_set_clock(IntervalNow);
  agent_nrv_timer_agent_tick_trig();
  ASSERT_EQ(InitUvoIntervalTask(), 0);
  std::vector<nrv_s64> waits_s;
  std::vector<nrv_u64> counters;
  for (int wake = 0; wake < 6; ++wake) {
    nrv_s64 us = agent_nrv_timer_idle_wait_us();
    // The wheel turns every 102.4 s: a longer wait is slept in turns that find nothing due.
    while (us == 102'400'000) {
      g_interval_now += us;
      agent_nrv_timer_agent_tick_trig();
      us = agent_nrv_timer_idle_wait_us();
    }
    g_interval_now += us;
    agent_nrv_timer_agent_tick_trig();
    waits_s.push_back(us / 1'000'000);
    counters.push_back(g_interval_tasks.time);
  }
  agent_nrv_timer_TEST_set_clock(nullptr);
  EXPECT_EQ(waits_s, (std::vector<nrv_s64>{59, 60, 60, 60, 60, 60}));
  EXPECT_EQ(counters, (std::vector<nrv_u64>{60, 120, 180, 240, 300, 360}));
  const std::string m = kSelfMonitor, c = kConntrack;
  EXPECT_EQ(Calls(), (std::vector<std::string>{m + " ", m + " ", m + " ", m + " ", m + " ", c + " ", m + " "}));
}

// Each second the counter is raised first, so the first round sees 2: intervals 1 and 2 both run then.
TEST_F(IntervalTaskTest, EachRoundRunsTheTasksWhoseIntervalDividesTheCounter) {
  for (const char *s : {kSelfMonitor, kConntrack, kZkPartition}) AddScript(s);
  for (const auto &[interval, name] : {std::pair{1, kSelfMonitor}, {2, kConntrack}, {3, kZkPartition}}) {
    std::string line = std::to_string(interval) + "@" + Script(name) + " r" + std::to_string(interval);
    ASSERT_EQ(parser_single_task(line.c_str(), &g_interval_tasks.interval_head), 0);
  }
  for (int round = 0; round < 6; ++round) interval_call_back(nullptr);  // counters 2 .. 7
  EXPECT_EQ(g_interval_tasks.time, 7u);
  const std::string a = std::string(kSelfMonitor) + " r1";
  const std::string b = std::string(kConntrack) + " r2";
  const std::string c = std::string(kZkPartition) + " r3";
  const std::vector<std::string> want = {a, b,     // 2
                                         a, c,     // 3
                                         a, b,     // 4
                                         a,        // 5
                                         a, b, c,  // 6
                                         a};       // 7
  EXPECT_EQ(Calls(), want);
}

TEST_F(IntervalTaskTest, ARefusedCommandIsLoggedAndTriedAgainAtItsNextTurn) {
  ASSERT_EQ(parser_single_task("1@/opt/unknown/not_listed.sh", &g_interval_tasks.interval_head), 0);
  interval_call_back(nullptr);
  interval_call_back(nullptr);
  const std::string text = log_.Text();
  size_t first = text.find("exec shell (/opt/unknown/not_listed.sh) fail");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find("exec shell (/opt/unknown/not_listed.sh) fail", first + 1), std::string::npos);
}

// The sandbox's default conf/intervaltask, run through the laid stand-ins of the product scripts.
TEST_F(IntervalTaskTest, SandboxDefaultsRunThroughTheStandIns) {
  const std::string sandbox = std::string(NRV_SOURCE_DIR) + "/sandbox";
  for (const char *part : {"10-tree.sh", "20-scripts.sh", "34-intervaltask.sh"}) {
    const std::string cmd = "ROOT='" + root_.path() + "' SANDBOX='" + sandbox + "' bash '" + sandbox + "/lay.d/" +
                            part + "' >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  ASSERT_EQ(InitUvoIntervalTask(), 0);
  std::vector<const interval_task *> tasks = Tasks();
  ASSERT_EQ(tasks.size(), 4u);
  std::vector<nrv_u32> intervals;
  for (const interval_task *t : tasks) intervals.push_back(t->interval_time);
  EXPECT_EQ(intervals, (std::vector<nrv_u32>{60, 300, 600, 3600}));

  g_interval_tasks.time = 299;  // the next round is second 300: the 60- and 300-second tasks are due
  interval_call_back(nullptr);
  EXPECT_EQ(Calls(), (std::vector<std::string>{kSelfMonitor, kConntrack}));
  EXPECT_EQ(log_.Text().find("exec shell ("), std::string::npos);
}

// The step on the timer service's clock steps: a 1-second task runs at each second's tick, not between.
TEST_F(IntervalTaskTest, RunsOnTheAgentTimerAtItsPeriod) {
  AddScript(kSelfMonitor);
  root_.Write(kConf, "1@" + Script(kSelfMonitor) + " tick\n");
  agent_nrv_timer_exit();
  ASSERT_EQ(agent_nrv_timer_initialize(), 0);
  g_interval_now = 1'000'000'000;
  agent_nrv_timer_TEST_set_clock(IntervalNow);
  agent_nrv_timer_agent_tick_trig();
  ASSERT_EQ(InitUvoIntervalTask(), 0);
  const nrv_s64 tick_us = static_cast<nrv_s64>(agent_nrv_timer_get_precision()) * 1000;
  const nrv_s64 ticks_a_second = 1'000'000 / tick_us;
  std::vector<size_t> runs_before, runs_at;
  for (int second = 0; second < 3; ++second) {
    for (nrv_s64 t = 1; t < ticks_a_second; ++t) {
      g_interval_now += tick_us;
      agent_nrv_timer_agent_tick_trig();
    }
    runs_before.push_back(Calls().size());
    g_interval_now += tick_us;
    agent_nrv_timer_agent_tick_trig();
    runs_at.push_back(Calls().size());
  }
  agent_nrv_timer_TEST_set_clock(nullptr);
  EXPECT_EQ(runs_before, (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(runs_at, (std::vector<size_t>{1, 2, 3}));
  EXPECT_EQ(Calls().front(), std::string(kSelfMonitor) + " tick");
}

}  // namespace
