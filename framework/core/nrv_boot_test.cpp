// The boot's option parser as a table of command lines, and the boot's outcomes in forked children:
// the version, a quiet stop, a failed start that sends the exit step's record, and a process without
// tasks that sends two records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/nrv_agent_channel.h"
#include "core/nrv_boot.h"
#include "core/nrv_task.h"
#include "om/nrv_frm_test_log.h"
#include "utility/oru_test_sandbox.h"

using namespace nrv_frm;

namespace boot_test {

// Runs command lines through nrv_boot_param_parse and whole boots through nrv_boot_and_run. Args
// builds a writable, null-terminated argv with a program name in front. Boot parses it in this
// process after resetting the globals the options write, while BootRun forks a child for each boot
// and reads the records it leaves in a FIFO under a sandbox root. The FIFO's read end has to be
// open before a child runs, so both BootRun tests call open_fifo first.
struct Args {
  std::vector<std::string> words;
  std::vector<char *> argv;
  explicit Args(std::vector<std::string> w) : words(std::move(w)) {
    words.insert(words.begin(), "proc");
    // The pointers are taken only after the insert, because inserting moves the strings and would
    // leave earlier pointers stale.
    for (std::string &s : words) argv.push_back(s.data());
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }
};

struct Boot : ::testing::Test {
  void SetUp() override {
    // Static, so it grows across fixtures as well: the first SetUp advances its log's clock by
    // 1000 seconds, the second by 2000.
    static uint64_t s_offset = 0;
    s_offset += 1000ull * 1000000000ull;
    log.clock().advance_ns(s_offset);
    param = nrv_boot_param_t{};
    // The options -m and -b write these globals, so without the reset one case would see the
    // values of the one before.
    g_nrv_daemon_switch = 1;
    g_bind_cpus_single = NRV_TASK_CPU_MASK_ALL;
  }
  nrv_int parse(std::vector<std::string> words) {
    // The argument strings need to live only for the call, since set_text copies them into param.
    Args a(std::move(words));
    return nrv_boot_param_parse(a.argc(), a.argv.data(), &param);
  }
  nrv_frm_test::FrmLog log;
  nrv_boot_param_t param;
};

TEST_F(Boot, OptionTable) {
  // Too long for the 3936-byte field, yet below 10752, so it reaches the refusal that logs no
  // overflow.
  const std::string long_path(4000, 'p');
  // The code 8 means go on and 1 means stop. Each row has at least two words, because a lone one
  // would take the version branch; that is why "-m 1" accompanies several cases. A null holds
  // checks the code alone.
  struct Case {
    std::vector<std::string> args;
    nrv_int rc;
    std::function<bool(const nrv_boot_param_t &)> holds;
  } cases[] = {
      {{"-c", "/a/b.ini"}, 8, [](const nrv_boot_param_t &p) { return std::string(p.cfg_file) == "/a/b.ini"; }},
      {{"-c", long_path}, 1, nullptr},
      {{"-m", "2"}, 1, nullptr},
      {{"-m", "0"}, 8, [](const nrv_boot_param_t &) { return g_nrv_daemon_switch == 0; }},
      {{"-i", "128"}, 1, nullptr},
      {{"-i", "127"}, 8, [](const nrv_boot_param_t &p) { return p.nvram_index == 127; }},
      {{"-m", "1"}, 8, [](const nrv_boot_param_t &p) { return p.nvram_index == 0xFFFF; }},
      {{"-p", "640"}, 8, [](const nrv_boot_param_t &p) { return p.phy_no == 640; }},
      {{"-p", "129"}, 1, nullptr},
      {{"-e", "SSD"}, 8, [](const nrv_boot_param_t &p) { return p.media == 1; }},
      {{"-e", "ssd"}, 1, nullptr},
      {{"--configure=/a", "--disk", "/dev/x"}, 8,
       [](const nrv_boot_param_t &p) { return std::string(p.cfg_file) == "/a" && std::string(p.disk_path) == "/dev/x"; }},
      {{"--config=/a", "-m", "1"}, 1, nullptr},
      {{"--", "-m", "1"}, 1, nullptr},
      {{"-vn", "-m", "1"}, 8, nullptr},
      {{"-vc/a", "-m", "1"}, 8, [](const nrv_boot_param_t &p) { return std::string(p.cfg_file) == "/a"; }},
      {{"-m", "1", "-c"}, 1, nullptr},
      {{"-m", "1", "stray"}, 1, nullptr},
      {{"-u", "65535", "-k", "-1"}, 1, nullptr},
      {{"-u", "65535", "-k", "7"}, 8, [](const nrv_boot_param_t &p) { return p.vbs_id == 65535 && p.kvs_id == 7; }},
      {{"-b", "ff", "-q", "2"}, 8, [](const nrv_boot_param_t &p) { return g_bind_cpus_single == 0xff && p.query_type == 2; }},
      {{"-q", "3", "-b", "ff"}, 1, nullptr},
      {{"-o", "12", "-l", "34", "-h", "56", "-g", "9", "-x", "s", "-y", "c", "-z", "t", "-r", "1", "-w", "f"}, 8,
       [](const nrv_boot_param_t &p) {
         return p.offset_for_disk == 12 && p.length_for_disk == 34 && p.hotcache_offset_for_ssd == 56 && p.olm_id == 9;
       }},
  };
  for (const Case &c : cases) {
    // The fixture runs SetUp once per test, not per row, so each row calls it again.
    SetUp();
    std::string line;
    // Cutting each word to 20 characters keeps the 4000-character path out of a failure message.
    for (const std::string &w : c.args) line += w.substr(0, 20) + " ";
    EXPECT_EQ(c.rc, parse(c.args)) << line;
    if (c.holds) {
      EXPECT_TRUE(c.holds(param)) << line;
    }
  }
  SetUp();
  log.clear();
  EXPECT_EQ(1, parse({"-m", "1", "-c"}));
  EXPECT_EQ(1u, log.count("param 99 requires a value"));
  EXPECT_EQ(1, parse({std::string(10752, 'x')}));  // a single argument: the version
  EXPECT_EQ(1, parse({"-c", std::string(10752, 'x')}));
  // One line, not two: the lone long argument stopped at the version before a callback saw it,
  // while the value of -c reached the 10752 limit exactly.
  EXPECT_EQ(1u, log.count("value overflow."));
}

// The boot's outcomes, each in a child: the records it leaves in the VBS FIFO.
struct BootRun : Boot {
  oru_test::SandboxRoot root{std::initializer_list<const char *>{}};
  int reader = -1;
  void open_fifo() {
    const std::string p = root.Path("/opt/kelvane/agent/fifo/3_VBS");
    ASSERT_EQ(0, system(("mkdir -p '" + p.substr(0, p.rfind('/')) + "'").c_str()));
    ASSERT_EQ(0, mkfifo(p.c_str(), 0600));
    // Without O_NONBLOCK this open would wait for a writer, and a read on the empty FIFO could
    // block. The open read end also keeps the records after the child that wrote them has ended.
    reader = open(p.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
  }
  void TearDown() override {
    if (reader >= 0) close(reader);
  }
  std::vector<core_agent_msg_t> records() {
    std::vector<core_agent_msg_t> out;
    // Only whole records are collected; an empty FIFO or a short read ends the loop.
    core_agent_msg_t r;
    while (read(reader, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) out.push_back(r);
    return out;
  }
  // Runs the boot in a child with these arguments; the child's exit status.
  int run(std::vector<std::string> words, nrv_bool create_task, NRV_BOOT_CONFIG config = nullptr) {
    Args a(std::move(words));
    pid_t pid = fork();
    if (pid == 0) {
      nrv_boot_param_t p{};
      p.node_type = 2;
      p.create_task = create_task;
      p.fnConfig = config;
      const int rc = nrv_boot_and_run(a.argc(), a.argv.data(), &p);
      // _exit keeps the child from running the test program's exit handlers and flushing its copy
      // of buffered output.
      _exit(rc == 0 ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by a signal gives -1, which matches neither expected status.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

TEST_F(BootRun, AQuietStopSendsNothingAndAFailedStartSendsTheExitStep) {
  open_fifo();
  // on_mode refuses 5, so the parse stops the boot, which still returns 0.
  EXPECT_EQ(0, run({"-m", "5"}, 1));
  EXPECT_EQ(0, run({"version"}, 1));
  EXPECT_TRUE(records().empty());
  // These arguments parse, so the failure comes from the config callback's 5.
  EXPECT_EQ(1, run({"-m", "0", "-u", "3"}, 1, [](nrv_boot_param_t *) { return 5; }));
  std::vector<core_agent_msg_t> got = records();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(2, got[0].retcode);  // a restart may help
  EXPECT_EQ(-1, got[0].detail_retcode);
  EXPECT_EQ(0u, got[0].msg_vision);
}

TEST_F(BootRun, WithoutTasksTheStartAndTheExitStepEachSendARecord) {
  open_fifo();
  EXPECT_EQ(0, run({"-m", "0", "-u", "3"}, 0));
  std::vector<core_agent_msg_t> got = records();
  // A FIFO keeps the order of writing: the start's record comes first, the exit step's second.
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(0, got[0].retcode);
  EXPECT_EQ(0, got[0].detail_retcode);
  EXPECT_EQ(-1, got[1].detail_retcode);
}

}  // namespace boot_test
