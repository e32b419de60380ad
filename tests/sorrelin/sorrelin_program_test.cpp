// sorrelin as a whole: laid sandbox root, stand-in scripts and disks, the daemon found as our child.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "end_signal.h"
#include "test_support.h"
#include "nrv_tsan.h"
#include "program_copy.h"
#include "scoped_umask.h"

namespace {

using namespace sorrelin_test;

class SorrelinProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // sorrelin refuses to start as another user; CI runs as root.
    if (geteuid() != 0) GTEST_SKIP() << "sorrelin runs as root";
    // Orphans of our children come to us: the daemon sorrelin forks becomes our child, and is killed
    // with the others when the run is stopped from outside (SIGINT, SIGTERM).
    nrv_test::ReapChildrenOnEndSignal();
    // Only the parts of the sandbox sorrelin meets: the shared script stand-in and its own fragment,
    // copied from sandbox/lay's cached template (NRV_LAY_CACHE, set by the test runner) instead of laid
    // part by part for every case (about 20 s of a case on a busy machine). Walking /proc for the daemon
    // takes seconds there, hence tests of several seconds here.
    std::string lay = "NRV_LAY_ONLY='20-scripts.sh 50-sorrelin.sh' exec bash '" + std::string(NRV_SOURCE_DIR) +
                      "/sandbox/lay' '" + root_.dir() + "' 2000 >/dev/null";
    ASSERT_EQ(0, system(lay.c_str()));
  }
  void TearDown() override { Stop(); }

  void Conf(const std::string &key, const std::string &value) {
    std::string path = RootConfPath(root_);
    std::string text = ReadFile(path);
    size_t at = text.find("\n" + key + "=");
    if (text.rfind(key + "=", 0) == 0) at = 0;
    else if (at != std::string::npos) ++at;
    if (at == std::string::npos) {
      text += key + "=" + value + "\n";
    } else {
      size_t end = text.find('\n', at);
      text.replace(at, end - at, key + "=" + value);
    }
    WriteFile(path, text, 0600);
  }

  // Starts sorrelin and returns once its daemon is found among our children. withoutStreams: started
  // with standard input, output and error closed, as `sorrelin <&- >&- 2>&-` starts it.
  void Start(bool withoutStreams = false) {
    pid_t launcher = fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
      if (withoutStreams) {
        for (int fd = 0; fd <= 2; ++fd) close(fd);
      }
      setenv("SORRELIN_SECOND_MS", "1", 1);
      std::string bin = std::string(NRV_BIN_DIR) + "/sorrelin";
      execl(bin.c_str(), "sorrelin", (char *)nullptr);
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(launcher, waitpid(launcher, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(WaitFor([&] { return (daemon_ = FindDaemon()) > 0; })) << "daemon not found";
  }

  // Kills the daemon and what it left running (a script it had started, which would otherwise go on
  // writing into the root after the case removed it).
  void Stop() {
    if (daemon_ <= 0) return;
    kill(daemon_, SIGKILL);
    waitpid(daemon_, nullptr, 0);
    daemon_ = -1;
    nrv_test::KillAndReapChildren();
  }

  pid_t FindDaemon() const {
    DIR *d = opendir("/proc");
    pid_t found = -1;
    for (struct dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
      std::string stat = ReadFile(std::string("/proc/") + e->d_name + "/stat");
      size_t close = stat.rfind(')');
      if (close == std::string::npos || stat.find("(sorrelin)") == std::string::npos) continue;
      if (atoi(stat.c_str() + close + 4) == getpid()) found = atoi(e->d_name);
    }
    if (d != nullptr) closedir(d);
    return found;
  }

  bool CallsHave(const std::string &line) const {
    std::vector<std::string> calls = Calls(root_);
    return std::find(calls.begin(), calls.end(), line) != calls.end();
  }
  std::string CallsText() const { return ReadFile(root_.Path("/calls")); }

  // Offset of the daemon's open descriptor on a stand-in disk, -1 when it has none open.
  long long ReadOffsetOf(const std::string &disk) const {
    std::string target = root_.Path("/dev/" + disk);
    std::string fdDir = "/proc/" + std::to_string(daemon_) + "/fd";
    DIR *d = opendir(fdDir.c_str());
    long long pos = -1;
    for (struct dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
      char link[512] = {0};
      if (readlink((fdDir + "/" + e->d_name).c_str(), link, sizeof(link) - 1) <= 0 || target != link) continue;
      std::string info = ReadFile("/proc/" + std::to_string(daemon_) + "/fdinfo/" + e->d_name);
      pos = atoll(info.c_str() + info.find("pos:") + 4);
    }
    if (d != nullptr) closedir(d);
    return pos;
  }

  SandboxRoot root_;
  pid_t daemon_ = -1;
};

// Reads fd until end of file or until the deadline passes; true at end of file.
bool ReadToEof(int fd, std::string *out, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    int n = poll(&p, 1, (int)left.count());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char buf[512];
    ssize_t r = read(fd, buf, sizeof(buf));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r == 0;
    out->append(buf, (size_t)r);
  }
}

// sorrelin started as a child with args, its standard output and error into one pipe, NORVANE_ROOT set
// to root (unset when null) and, when uid is not 0, as that user.
struct ChildRun {
  int status = -1;
  bool eof = false;  // the pipe reached end of file before the deadline
  std::string output;
};

ChildRun RunSorrelin(const std::string &bin, const std::vector<std::string> &args, const char *root, uid_t uid) {
  ChildRun run;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (root != nullptr) {
      setenv("NORVANE_ROOT", root, 1);
    } else {
      unsetenv("NORVANE_ROOT");
    }
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
    std::vector<char *> argv = {const_cast<char *>("sorrelin")};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return run;
  }
  // A refusal is immediate; the bound only keeps a broken run from hanging the test.
  run.eof = ReadToEof(out[0], &run.output, std::chrono::seconds(30));
  close(out[0]);
  waitpid(pid, &run.status, 0);
  return run;
}

// Whether this machine lets the reading threads do their work: O_DIRECT on the root's files and a
// raised priority. Empty when both work, else the reason.
std::string ReadingRefusedBecause(const std::string &file) {
  int fd = open(file.c_str(), O_RDONLY | O_DIRECT);
  if (fd < 0) return "O_DIRECT refused on the test's files";
  close(fd);
  pid_t tid = (pid_t)syscall(SYS_gettid);
  int old = getpriority(PRIO_PROCESS, tid);
  if (setpriority(PRIO_PROCESS, tid, -10) != 0) return "raising the thread priority is refused";
  setpriority(PRIO_PROCESS, tid, old);
  return "";
}

TEST_F(SorrelinProgram, StorageNodeReadsAlarmsAndKeepsCountsAcrossRestart) {
  Conf("sys_read_switch", "1");
  Conf("dm_alarm_switch", "1");
  Conf("LIFE_NOTIFY_DIDO_THRESHOLD", "2");
  Conf("sys_write_monitor_period", "5");
  WriteFile(root_.Path("/opt/kelvane/agent/conf/zk_slot_info"), "1\n");
  // sda wears out: PE above the model's second level.
  MakeDisk(root_, "sda", "ME619DXFMDE6TF",
           {{167, 2, 100, 9500}, {231, 2, 100, 90}, {245, 2, 100, 1000}, {198, 2, 100, 0}, {160, 2, 100, 0}});

  // Started under umask 000 (as a service manager may start it): what it and the root scripts it runs
  // make (the alarm log, which takes the default creation mode) is still writable by none but root.
  const NrvScopedUmask mask(0);
  Start();
  EXPECT_TRUE(WaitFor([&] { return CallsHave("agent_sys_disk.sh [sendSysDiskAlarm] [64425165621] [/dev/sda] [SN0SDA00001]"); }))
      << CallsText();
  for (const char *line : {"agent_sys_disk.sh [load_baseboard_type]", "agent_sys_disk.sh [getSysDiskReadIoInfo]",
                           "agent_sys_disk.sh [getM2DiskReadIoInfo]", "agent_sys_disk.sh [getM2DiskCheckInfo]",
                           "agent_sys_disk.sh [setSysDiskIoScheduler] [/dev/sda] [mq-deadline]",
                           "agent_sys_disk.sh [setSysDiskIoScheduler] [/dev/sdb] [mq-deadline]",
                           "agent_sys_disk.sh [setSysDiskIoScheduler] [/dev/sdc] [mq-deadline]"}) {
    EXPECT_TRUE(WaitFor([&] { return CallsHave(line); })) << line << "\n" << CallsText();
  }
  EXPECT_TRUE(WaitFor([&] {
    return CallsHave("agent_sys_disk.sh [configOsFlushCache] [sys_disk] [sda] [enable]") &&
           CallsHave("agent_sys_disk.sh [configOsFlushCache] [sys_disk] [sdb] [enable]");
  })) << CallsText();
  EXPECT_FALSE(CallsHave("agent_sys_disk.sh [sendSysDiskAlarm] [64425165621] [/dev/sdb] [SN0SDB00002]"));
  std::string alarmLog = ReadFile(root_.Path("/OLX/root_disk_check_alarm.log"));
  EXPECT_NE(std::string::npos, alarmLog.find("[LIFE_CHECK]DISK:/dev/sda, PE:9500, SB:90, UNC_REF:0, UNC_NUM:0"))
      << alarmLog;
  EXPECT_EQ("", NrvGroupOrOthersWritable(root_.dir()));
  EXPECT_TRUE(WaitFor([&] { return ReadFile(RootConfPath(root_)).find("DISK_0_LIFE_ALARM_COUNT=1\n") != std::string::npos; }))
      << ReadFile(RootConfPath(root_));
  EXPECT_FALSE(CallsHave("norvane_dido_tool.sh [dido_set_health_status] [sda] [17]"));

  std::string refused = ReadingRefusedBecause(root_.Path("/dev/sda"));
  bool reads = refused.empty();
  if (reads) {
    for (const char *disk : {"sda", "sdb", "sdc"}) {
      EXPECT_TRUE(WaitFor([&] { return ReadOffsetOf(disk) > 0; })) << disk << " is not being read";
    }
  }

  // A restart reads the count back from the file: the second alarming day reaches the threshold.
  Stop();
  Start();
  EXPECT_TRUE(WaitFor([&] { return ReadFile(RootConfPath(root_)).find("DISK_0_LIFE_ALARM_COUNT=2\n") != std::string::npos; }))
      << ReadFile(RootConfPath(root_));
  EXPECT_TRUE(WaitFor([&] { return CallsHave("norvane_dido_tool.sh [dido_set_health_status] [sda] [17]"); }))
      << CallsText();
  // Everything else has been checked; where the machine cannot read the stand-in disks the way the
  // watch does (the reason is in the message), the read check above did not run and the case says so.
  if (!reads) GTEST_SKIP() << "disk reads not checked: " << refused;
}

// A folder of the test's own beside the sandbox root (in TMPDIR), removed with everything in it.
class FolderBesideTheRoot {
 public:
  FolderBesideTheRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "outside.XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
  }
  ~FolderBesideTheRoot() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  FolderBesideTheRoot(const FolderBesideTheRoot &) = delete;
  FolderBesideTheRoot &operator=(const FolderBesideTheRoot &) = delete;
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_;
};

// The disk script names, in each of its three lists, a disk that climbs out of the root to a worn
// disk's files in a folder beside it. sorrelin refuses the name in one line for each list, and opens
// nothing in that folder, raises no alarm for it and hands it to no script. Each list's second round
// (the keep-alive lists' an hour later, 3.6 s here) shows the first round done with.
TEST_F(SorrelinProgram, ADiskNameClimbingOutOfTheRootIsRefused) {
  FolderBesideTheRoot outside;
  ASSERT_NE("", outside.dir());
  ASSERT_EQ(std::filesystem::path(root_.dir()).parent_path(), std::filesystem::path(outside.dir()).parent_path());
  const std::string folder = std::filesystem::path(outside.dir()).filename();
  const std::string climb = "/dev/../../" + folder + "/disk";
  MakeDisk(root_, "../../" + folder + "/disk", "ME619DXFMDE6TF",
           {{167, 2, 100, 9500}, {231, 2, 100, 50}, {245, 2, 100, 1000}, {198, 2, 100, 9}, {160, 2, 100, 9}});
  ASSERT_TRUE(FileExists(outside.dir() + "/disk.smart"));
  Conf("sys_read_switch", "1");
  Conf("dm_alarm_switch", "1");
  WriteFile(root_.Path("/opt/kelvane/agent/conf/zk_slot_info"), "1\n");
  std::string replies = ReadFile(root_.Path("/replies"));
  replies += "agent_sys_disk.sh getSysDiskReadIoInfo* result=0;value=/dev/sda@ME619DXFMDE6TF@0@0," + climb +
             "@ME619DXFMDE6TF@0@0;\n";
  replies += "agent_sys_disk.sh getM2DiskReadIoInfo* result=0;value=" + climb + "@ME619GXEHDE3TE@0@0;\n";
  replies += "agent_sys_disk.sh getM2DiskCheckInfo* result=0;value=" + climb + "@SERIAL;\n";
  WriteFile(root_.Path("/replies"), replies);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, outside.dir().c_str(), IN_OPEN | IN_ACCESS), 0);

  Start();
  auto calls = [&](const std::string &line) {
    std::vector<std::string> all = Calls(root_);
    return std::count(all.begin(), all.end(), line);
  };
  // The run log drops a line that finds its lock taken (another thread writing), so a refusal is awaited
  // over the rounds that repeat it rather than read once.
  auto refused = [&](const std::string &runLog, const char *tag) {
    return runLog.find(std::string(tag) + "disk name refused, not a device directly under /dev: " + climb + "\n") !=
           std::string::npos;
  };
  const char *const kTags[] = {"[SYS_READ]", "[Disk Detect] ", "[SYS_CHECK]"};
  std::string runLog;
  EXPECT_TRUE(WaitFor(
      [&] {
        runLog = ReadFile(root_.Path("/run/log/sorrelin_log/sorrelin.log"));
        return calls("agent_sys_disk.sh [getSysDiskReadIoInfo]") >= 2 && calls("agent_sys_disk.sh [getM2DiskReadIoInfo]") >= 2 &&
               calls("agent_sys_disk.sh [getM2DiskCheckInfo]") >= 3 &&
               std::all_of(std::begin(kTags), std::end(kTags), [&](const char *tag) { return refused(runLog, tag); });
      },
      std::chrono::seconds(60)))
      << CallsText();
  for (const char *tag : kTags) EXPECT_TRUE(refused(runLog, tag)) << tag << "\n" << runLog;
  EXPECT_EQ(std::string::npos, CallsText().find(folder)) << CallsText();
  EXPECT_EQ("", ReadFile(root_.Path("/OLX/root_disk_check_alarm.log")));
  char events[4096];
  const ssize_t got = read(watch, events, sizeof(events));
  const int e = errno;
  close(watch);
  EXPECT_EQ(-1, got) << "something was opened or read in " << outside.dir();
  EXPECT_EQ(EAGAIN, e);
  EXPECT_EQ(0, kill(daemon_, 0));
}

TEST_F(SorrelinProgram, WithoutStorageRoleItIdles) {
  WriteFile(root_.Path("/opt/network/network_config.ini"), "role=compute,management\n");
  Conf("sys_read_switch", "1");
  Start();
  EXPECT_TRUE(WaitFor([&] { return CallsHave("agent_sys_disk.sh [load_baseboard_type]"); })) << CallsText();
  EXPECT_EQ(0, kill(daemon_, 0));
  std::vector<std::string> calls = Calls(root_);
  ASSERT_EQ(1u, calls.size()) << CallsText();
  EXPECT_EQ("agent_sys_disk.sh [load_baseboard_type]", calls[0]);
  // Only the main thread is left.
  NRV_SKIP_UNDER_TSAN("the sanitizer's own thread is counted too");
  std::string status = ReadFile("/proc/" + std::to_string(daemon_) + "/status");
  EXPECT_NE(std::string::npos, status.find("Threads:\t1\n")) << status;
}

TEST_F(SorrelinProgram, RefusesToStartWithoutADaemon) {
  // A copy of the program for each user that runs it, wherever the build folder lives, in a folder of
  // that user's own: root runs none that nobody could change.
  ASSERT_EQ(0, chmod(root_.dir().c_str(), 0755));
  std::string error;
  const std::string bin = NrvCopyForUser(std::string(NRV_BIN_DIR) + "/sorrelin", -1, -1, &error);
  ASSERT_NE("", bin) << error;
  const std::string nobodys_bin = NrvCopyForUser(std::string(NRV_BIN_DIR) + "/sorrelin", 65534, 65534, &error);
  ASSERT_NE("", nobodys_bin) << error;
  std::string missing = root_.Path("/no-such-root");
  std::string file = root_.Path("/calls");
  // A folder sandbox/lay did not lay: as root, so that only the missing mark could refuse it.
  std::string empty = root_.Path("/empty");
  ASSERT_TRUE(std::filesystem::create_directory(empty));
  const std::string &sandbox = root_.dir();
  constexpr uid_t kRoot = 0;
  constexpr uid_t kNobody = 65534;
  struct Case {
    std::vector<std::string> args;
    const char *root;  // NORVANE_ROOT, null: unset
    uid_t uid;
    int status;
    std::string says;
  };
  // Argument rows run in the sandbox root, so that a broken refusal could not start on the real paths.
  const std::string usage = "usage: sorrelin (takes no arguments;";
  const std::string notRoot = "sorrelin: must be started by root on the node's real paths (running as uid 65534)";
  const Case kCases[] = {
      {{"--help"}, sandbox.c_str(), kRoot, 2, usage},
      {{"-h"}, sandbox.c_str(), kRoot, 2, usage},
      {{"start"}, sandbox.c_str(), kRoot, 2, usage},
      {{""}, sandbox.c_str(), kRoot, 2, usage},
      {{"--help"}, nullptr, kNobody, 2, usage},
      {{}, nullptr, kNobody, 1, notRoot},
      // Refused for any user; as nobody, so that a start it let through could not run on the real paths.
      {{}, "", kNobody, 1, "sorrelin: NORVANE_ROOT is set but empty: unset it to run on the node's real paths"},
      {{}, "//", kNobody, 1,
       "sorrelin: sandbox root // (NORVANE_ROOT; real path /) is the node's own root: unset it to run on the node's "
       "real paths"},
      {{}, missing.c_str(), kRoot, 1, "sorrelin: sandbox root " + missing + " (NORVANE_ROOT) does not exist"},
      {{}, file.c_str(), kRoot, 1, "sorrelin: sandbox root " + file + " (NORVANE_ROOT) is not a folder"},
      {{}, empty.c_str(), kRoot, 1,
       "sorrelin: sandbox root " + empty + " (NORVANE_ROOT) was not laid by sandbox/lay (it holds no "
       ".norvane_sandbox): unset it to run on the node's real paths (as root), or set it to a sandbox root"},
  };
  for (const Case &c : kCases) {
    std::string trace = "args:";
    for (const std::string &a : c.args) trace += " [" + a + "]";
    SCOPED_TRACE(trace + " root: " + (c.root != nullptr ? c.root : "(unset)") + " uid: " + std::to_string(c.uid));
    ChildRun run = RunSorrelin(c.uid == kRoot ? bin : nobodys_bin, c.args, c.root, c.uid);
    EXPECT_TRUE(run.eof);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(c.status, WEXITSTATUS(run.status)) << run.output;
    EXPECT_EQ(0u, run.output.rfind(c.says, 0)) << run.output;
    EXPECT_EQ(1, std::count(run.output.begin(), run.output.end(), '\n')) << run.output;
    EXPECT_FALSE(FileExists(root_.Path("/run/log/sorrelin_log/sorrelin.log")));
    EXPECT_FALSE(FileExists(missing));
    EXPECT_TRUE(std::filesystem::is_empty(empty));
  }
  // No run forked a daemon: it would be our child now, running or not yet reaped. One walk over /proc
  // serves all rows.
  daemon_ = FindDaemon();
  EXPECT_EQ(-1, daemon_);
}

// As the agent, sorrelin takes its root by its real path, which the root scripts' command lines carry:
// one holding a character that a word of such a line cannot hold is refused in one line naming
// NORVANE_ROOT, the root and the character, before anything is made under it or forked. A link with a
// plain name counts by the path it leads to.
TEST_F(SorrelinProgram, RootWhoseRealPathACommandLineCannotCarryIsRefused) {
  const std::string bin = std::string(NRV_BIN_DIR) + "/sorrelin";
  const std::string why =
      ", which the agent's command lines cannot carry in one word: name a root whose real path has none\n";
  const struct {
    const char *folder;
    const char *link;  // names the root when not null
    std::string says;  // after "sorrelin: sandbox root "
  } kCases[] = {
      {"new user", nullptr, "\"" + root_.Path("/new user") + "\" (NORVANE_ROOT) holds a blank" + why},
      {"a;b", "plain", "\"" + root_.Path("/plain") + "\" (NORVANE_ROOT; real path \"" + root_.Path("/a;b") +
                           "\") holds a shell character (;)" + why},
      {"say\"hi\"", nullptr, "\"" + root_.Path("/say\\\"hi\\\"") + "\" (NORVANE_ROOT) holds a quote (\")" + why},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = root_.Path(std::string("/") + c.folder);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    std::string named = folder;
    if (c.link != nullptr) {
      named = root_.Path(std::string("/") + c.link);
      std::filesystem::create_directory_symlink(folder, named);
    }
    ChildRun run = RunSorrelin(bin, {}, named.c_str(), 0);
    EXPECT_TRUE(run.eof);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(1, WEXITSTATUS(run.status)) << run.output;
    EXPECT_EQ("sorrelin: sandbox root " + c.says, run.output);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
  daemon_ = FindDaemon();
  EXPECT_EQ(-1, daemon_);
}

// A second sorrelin on the same root would read the same disks and raise the same alarms: it is refused,
// naming the pid that holds the lock, and the first runs on. The first was started without standard
// streams, whose numbers the pid file would otherwise take and the daemon's /dev/null then replace,
// letting go of the lock.
TEST_F(SorrelinProgram, SecondDaemonOnTheRootIsRefused) {
  Start(true);
  std::string bin = std::string(NRV_BIN_DIR) + "/sorrelin";
  ChildRun second = RunSorrelin(bin, {}, root_.dir().c_str(), 0);
  EXPECT_TRUE(second.eof);
  ASSERT_TRUE(WIFEXITED(second.status)) << second.status;
  EXPECT_EQ(1, WEXITSTATUS(second.status)) << second.output;
  EXPECT_EQ("sorrelin: already running in this root: pid " + std::to_string(daemon_) + " holds " +
                root_.Path("/run/log/sorrelin_log/sorrelin.pid") + "\n",
            second.output);
  EXPECT_EQ(0, kill(daemon_, 0));
  EXPECT_EQ(std::to_string(daemon_) + "\n", ReadFile(root_.Path("/run/log/sorrelin_log/sorrelin.pid")));
}

TEST_F(SorrelinProgram, DetachedDaemonHoldsNoInheritedStream) {
  // Standard input, output and error are pipes of ours, and so is descriptor 7 (as a caller's
  // `7>&1 | cat` gives it): the readers see end of file once the daemon has detached, while it goes on
  // running. The sandbox root is given relative to the starting folder: the daemon, which works from
  // "/", still uses it.
  int in[2];
  int out[2];
  int seventh[2];
  ASSERT_EQ(0, pipe2(in, O_CLOEXEC));
  ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
  ASSERT_EQ(0, pipe2(seventh, O_CLOEXEC));
  pid_t launcher = fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (seventh[1] == 7 ? fcntl(7, F_SETFD, 0) != 0 : dup2(seventh[1], 7) != 7) _exit(125);
    std::filesystem::path root(root_.dir());
    if (chdir(root.parent_path().c_str()) != 0) _exit(126);
    setenv("NORVANE_ROOT", root.filename().c_str(), 1);
    std::string bin = std::string(NRV_BIN_DIR) + "/sorrelin";
    execl(bin.c_str(), "sorrelin", (char *)nullptr);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(seventh[1]);
  std::string output;
  // The bound only keeps a daemon that holds the pipe from hanging the test.
  bool eof = ReadToEof(out[0], &output, std::chrono::seconds(30));
  close(out[0]);
  // The daemon lets go of descriptor 7 as it detaches, right after the standard streams.
  std::string onSeventh;
  const bool seventhEof = ReadToEof(seventh[0], &onSeventh, std::chrono::seconds(10));
  close(seventh[0]);
  int status = 0;
  ASSERT_EQ(launcher, waitpid(launcher, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(WaitFor([&] { return (daemon_ = FindDaemon()) > 0; })) << "daemon not found";
  EXPECT_TRUE(eof) << "the daemon still holds the pipe; output: " << output;
  EXPECT_TRUE(seventhEof) << "the daemon still holds the pipe on descriptor 7";
  EXPECT_EQ("", onSeventh);
  // Before it detached it said, in one line, which pid the daemon has and where it logs.
  EXPECT_EQ("sorrelin: started as pid " + std::to_string(daemon_) + ", logging to " +
                root_.Path("/run/log/sorrelin_log/sorrelin.log") + "\n",
            output);
  EXPECT_EQ(0, kill(daemon_, 0));
  for (int fd : {0, 1, 2}) {
    SCOPED_TRACE(fd);
    char link[256] = {0};
    std::string path = "/proc/" + std::to_string(daemon_) + "/fd/" + std::to_string(fd);
    ASSERT_GT(readlink(path.c_str(), link, sizeof(link) - 1), 0);
    EXPECT_STREQ("/dev/null", link);
  }
  close(in[1]);
  EXPECT_TRUE(WaitFor([&] { return CallsHave("agent_sys_disk.sh [load_baseboard_type]"); })) << CallsText();
}

}  // namespace
