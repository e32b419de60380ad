// nrv_frm_proc as a process. As VBS 3, one run shared by its case's steps: laid by the framework's
// lay.d fragment, it writes its boot state into fifo/3_VBS, a reload delivers the edited attribute, and
// SIGTERM brings the exit notice, its acknowledgement, a flush into tmg-VBS-3 and the exit code. As an
// OSD, one run shared by a suite: the memory module set up from the root's memory settings and XML file,
// the NVDIMM reached through a sparse file at the device's path, the fake debug tool's commands over the
// message network, and a user log's backup.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frm_debug/frm_debug.h"
#include "nrv_message_net.h"
#include "scoped_umask.h"
#include "tvax_await.h"
#include "utility/core_agent_msg.h"
#include "run_program.h"

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool contains(const std::string &path, const std::string &text) { return slurp(path).find(text) != std::string::npos; }

// Runs a fragment of sandbox/lay.d on root, without a shell; a failure of the case, saying why, when it
// does not succeed.
bool lay_part(const std::string &root, const char *part) {
  const NrvProgramRun r = NrvRunProgram({"/bin/bash", std::string(NRV_SANDBOX_DIR "/lay.d/") + part}, "",
                                        std::chrono::seconds(120), {"ROOT=" + root, "SANDBOX=" NRV_SANDBOX_DIR});
  if (r.Exited(0)) return true;
  ADD_FAILURE() << part << ": status " << r.status << " " << r.why << "\n" << r.err;
  return false;
}

// A temp root laid by the framework's fragment; empty when it could not be made.
std::string lay_root() {
  const std::string root = NrvMakeTempRoot("nrv_frm_proc_");
  if (root.empty()) return "";
  if (!lay_part(root, "72-framework.sh")) return "";
  return root;
}

pid_t start_proc(const std::string &root, const char *node_type, const std::vector<std::string> &args) {
  std::vector<char *> argv{const_cast<char *>("nrv_frm_proc")};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const std::string root_env = "NORVANE_ROOT=" + root, type_env = std::string("NRV_FRM_NODE_TYPE=") + node_type;
  std::vector<char *> env;
  for (char **e = environ; *e != nullptr; ++e) {
    if (strncmp(*e, "NORVANE_ROOT=", 13) != 0 && strncmp(*e, "NRV_FRM_NODE_TYPE=", 18) != 0) env.push_back(*e);
  }
  env.push_back(const_cast<char *>(root_env.c_str()));
  env.push_back(const_cast<char *>(type_env.c_str()));
  env.push_back(nullptr);
  // Everything made before the fork: the child of a threaded process allocates nothing.
  const pid_t pid = fork();
  if (pid == 0) {
    execve(NRV_FRM_PROC, argv.data(), env.data());
    _exit(127);
  }
  return pid;
}

// SIGTERM's safe exit: the exit status.
int stop_proc(pid_t pid) {
  int st = 0;
  if (kill(pid, SIGTERM) != 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

TEST(FrmProc, BootRecordReloadAndSafeExit) {
  const std::string root = lay_root();
  ASSERT_FALSE(root.empty());
  // A daemon's (nrv_boot_daemonize), not the caller's: the log's mode as opened, and nothing it makes
  // writable by its group or other accounts.
  const NrvScopedUmask mask(0);
  const std::string fifo = root + "/opt/kelvane/agent/fifo/3_VBS";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::string ini = root + "/etc/norvane/frm_proc.ini";
  const pid_t pid = start_proc(root, "2", {"-m", "0", "-u", "3", "-c" + ini});
  ASSERT_GT(pid, 0);
  // The boot state: retcode 0, detail 0, not sealed.
  core_agent_msg_t rec{};
  ASSERT_TRUE(tvax_test::await([&] { return read(reader, &rec, sizeof rec) == static_cast<ssize_t>(sizeof rec); }));
  EXPECT_STREQ("VBS", rec.name);
  EXPECT_STREQ("3", rec.para);
  EXPECT_EQ(0, rec.retcode);
  EXPECT_EQ(0, rec.detail_retcode);
  EXPECT_EQ(0u, rec.msg_vision);
  EXPECT_EQ(pid, rec.pid);

  // A reload after an edit: the module logs the new value, and the 600 ms check flushes it.
  std::ofstream(ini) << "[FRM_TEST]\nstop_answering=0\nfail_phase=9\n";
  std::ofstream(root + "/var/run/frm_reload") << "";
  const std::string log = root + "/var/log/norvane/tmg-VBS-3";
  EXPECT_TRUE(tvax_test::await([&] { return slurp(log).find("frm_proc: reload fail_phase=9") != std::string::npos; }))
      << slurp(log);

  EXPECT_EQ(0, stop_proc(pid));  // a started process without error: restart it
  const std::string text = slurp(log);
  EXPECT_NE(std::string::npos, text.find("frm_proc: exit notice")) << text;
  struct stat sb;
  ASSERT_EQ(0, stat(log.c_str(), &sb));
  EXPECT_EQ(0640u, sb.st_mode & 0777u);
  EXPECT_EQ("", NrvGroupOrOthersWritable(root));
  close(reader);
  std::filesystem::remove_all(root);
}

// An attribute its member cannot take stops the start, with a line naming the attribute and the value in
// the framework's log beside the OM log (a number past 32 bits would otherwise wrap: 4294967296 into
// fail_phase 0, which would fail the start with no word of the attribute).
TEST(FrmProc, ARefusedAttributeStopsTheStartNamingItAndItsValue) {
  struct Case {
    const char *line;
    const char *logged;
  } cases[] = {
      {"stop_answering=abc", "set_func failed (attrib=stop_answering, value=abc)."},
      {"fail_phase=4294967296", "set_func failed (attrib=fail_phase, value=4294967296)."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const std::string root = lay_root();
    ASSERT_FALSE(root.empty());
    const std::string ini = root + "/etc/norvane/frm_proc.ini";
    std::ofstream(ini) << "[FRM_TEST]\n" << c.line << "\n";
    const pid_t pid = start_proc(root, "2", {"-m", "0", "-u", "3", "-c" + ini});
    ASSERT_GT(pid, 0);
    int st = 0;
    ASSERT_EQ(pid, waitpid(pid, &st, 0));
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_NE(0, WEXITSTATUS(st));
    const std::string log = root + "/var/log/norvane/mod_666.log";
    EXPECT_TRUE(contains(log, c.logged)) << slurp(log);
    std::filesystem::remove_all(root);
  }
}

// One OSD run shared by the suite's cases: its memory settings name small pools and an XML file whose
// "osd" entry overrides the default one; its NVDIMM is a sparse 4 GiB file (the configured write-back
// cache size), split in 32 MiB slices; the product scripts are stand-ins.
class FrmProcOsd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = lay_root();
    ASSERT_FALSE(root_.empty());
    const std::string conf = root_ + "/opt/norvane/conf";
    std::filesystem::create_directories(conf);
    std::filesystem::create_directories(root_ + "/dev");
    std::ofstream(conf + "/tvumm.conf") << "normal_reserve_size=16777216\nnormal_max_size=67108864\n"
                                           "io_reserve_size=16777216\nio_max_size=67108864\n"
                                           "xml_path=/opt/norvane/conf/node_config.xml\nprocess_name=osd\n";
    std::ofstream(conf + "/node_config.xml")
        << "<root><memcfg><mem>1</mem></memcfg><config><node memory=\"1\"><hpuc>"
           "<uprocess name=\"default\"><eidMaxNum num=\"3\"/></uprocess>"
           "<uprocess name=\"osd\"><eidMaxNum num=\"7\"/><maxSendMsgQuota num=\"2147483647\"/></uprocess>"
           "</hpuc></node></config></root>\n";
    // The product scripts' stand-ins (the user log's housekeeping script among them), recording into
    // ROOT/calls.
    ASSERT_TRUE(lay_part(root_, "20-scripts.sh"));
    // The pool section the run-time changes address.
    std::ofstream(root_ + "/etc/norvane/frm_proc.ini", std::ios::app) << "[NRV_POOL]\np_min_osd_num=4\np_max_osd_num=96\n";
    const std::string dev = root_ + "/dev/agigaram";
    std::ofstream(dev) << "";
    ASSERT_EQ(0, truncate(dev.c_str(), 4ll << 30));
  }
  static void TearDownTestSuite() {
    tool_.reset();
    unsetenv("NORVANE_ROOT");
    if (pid_ > 0) {
      EXPECT_EQ(0, stop_proc(pid_));
    }
    pid_ = -1;
    if (!root_.empty()) std::filesystem::remove_all(root_);
    root_.clear();
  }
  // Started by the first case that needs it, so that a failed lay shows in that case.
  static void start() {
    if (pid_ > 0) return;
    pid_ = start_proc(root_, "1", {"-m", "0", "-s", "ESN1", "-i", "0", "-c" + root_ + "/etc/norvane/frm_proc.ini"});
    ASSERT_GT(pid_, 0);
  }
  static std::string log() { return root_ + "/var/log/norvane/tmg-OSD-ESN1"; }
  static bool logged(const std::string &text) {
    return tvax_test::await([&] { return contains(log(), text); });
  }
  // The wire cases: the fake debug tool, node 0x30005 under the same root, talks to the OSD, node
  // 0x10000 (OSD index 0), once it listens.
  static constexpr uint32_t kOsdNid = 0x10000;
  static void wire() {
    start();
    ASSERT_TRUE(logged("frm_proc: listening as node 00010000")) << slurp(log());
    if (!tool_) {
      setenv("NORVANE_ROOT", root_.c_str(), 1);
      tool_ = std::make_unique<frm_debug::Tool>(0x30005);
    }
    ASSERT_TRUE(tool_->listening());
  }
  static std::optional<frm_debug::Message> ask(uint32_t sub, int32_t p1 = 0, int32_t p2 = 0) {
    return tool_->ask(kOsdNid, frm_debug::debug_record(sub, p1, p2));
  }
  static std::string root_;
  static pid_t pid_;
  static std::unique_ptr<frm_debug::Tool> tool_;
};
std::string FrmProcOsd::root_;
pid_t FrmProcOsd::pid_ = -1;
std::unique_ptr<frm_debug::Tool> FrmProcOsd::tool_;

TEST_F(FrmProcOsd, PoolsAndUnitsOfEachKind) {
  start();
  EXPECT_TRUE(logged("frm_proc: pools nor_0 io_0 ok=1")) << slurp(log());
  // Normal units from the slabs up to 8 MiB and anonymous beyond, IO units page-aligned; each returns
  // with its last holder.
  for (const char *unit : {"type=1 size=1 ", "type=1 size=4096 ", "type=1 size=65537 ", "type=1 size=8388608 ",
                           "type=1 size=8388609 ", "type=2 size=1 ", "type=2 size=65536 "}) {
    EXPECT_TRUE(logged(std::string("frm_proc: unit ") + unit + "head=1 align=1 refs=2,1 free=0")) << unit << slurp(log());
  }
}

TEST_F(FrmProcOsd, XmlQuotasOfItsOwnProcessEntry) {
  start();
  EXPECT_TRUE(logged("frm_proc: quotas rc=0 eidMaxNum=7 maxSendMsgQuota=2147483647")) << slurp(log());
}

TEST_F(FrmProcOsd, RefusedNvdimmBarrierFailsItsCopy) {
  start();
  ASSERT_TRUE(logged("frm_proc: quotas"));  // the task is running
  std::ofstream(root_ + "/dev/agigaram.fail_barrier") << "";
  std::ofstream(root_ + "/var/run/frm_nvdimm") << "";
  EXPECT_TRUE(logged("frm_proc: nvdimm slice=33554432 copies=-1,0")) << slurp(log());
}

TEST_F(FrmProcOsd, WireAlarmStateOfTheProcess) {
  wire();
  const auto a = ask(1);
  ASSERT_TRUE(a.has_value());
  const uint32_t type = a->head.cmd_type, src_nid = a->head.src_nid;
  EXPECT_EQ(frm_debug::kCmdDebugAck, type);
  EXPECT_EQ(frm_debug::kMidOm, a->head.src_mid);
  EXPECT_EQ(kOsdNid, src_nid);
  ASSERT_EQ(8u, a->body.size());
  uint16_t exit_flag = 1;
  memcpy(&exit_flag, a->body.data() + 2, 2);
  EXPECT_EQ(0, exit_flag);
}

// Each set answers the value it replaced, so the second set shows what the first one left.
TEST_F(FrmProcOsd, WireLogThresholdAndTraceLevelSetAndReadBack) {
  wire();
  struct Row {
    const char *what;
    uint32_t sub;
    int32_t p1, p2, p1_again, p2_again;
    uint32_t first_left;
  };
  const Row rows[] = {
      {"log threshold", 2, 4, 0, 3, 0, 4},
      {"trace level of module 40", 3, 40, 5, 40, 0, 5},
  };
  for (const Row &r : rows) {
    ASSERT_TRUE(ask(r.sub, r.p1, r.p2).has_value()) << r.what;
    const auto again = ask(r.sub, r.p1_again, r.p2_again);
    ASSERT_TRUE(again.has_value()) << r.what;
    EXPECT_EQ(r.first_left, frm_debug::body_u32(*again)) << r.what;
  }
}

// Another user's command never reaches the process: the log threshold it sets is not taken.
TEST_F(FrmProcOsd, WireDebugCommandOfAnotherUserChangesNothing) {
  wire();
  // The other user is a forked child that changes its uid, which only root may do; CI runs as root.
  if (getuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  ASSERT_TRUE(ask(2, 4).has_value());
  // Made before the fork: the child of a threaded process allocates nothing.
  const std::string rec = frm_debug::debug_record(2, 7);
  const nrv_message_head_t head = frm_debug::make_head(0x30006, 83, kOsdNid, 19, 15, 20);
  char path[108];
  ASSERT_EQ(0, nrv_message_net_path(kOsdNid, path, sizeof(path)));
  const pid_t child = fork();
  if (child == 0) {
    // The peer's user is the effective one; the file-system user stays root to reach the 0700 folder.
    if (seteuid(65534) != 0) _exit(3);
    setfsuid(0);
    _exit(frm_debug::send_to_path(path, head, rec.data(), rec.size()) != -1 ? 0 : 4);
  }
  int st = 0;
  ASSERT_EQ(child, waitpid(child, &st, 0));
  ASSERT_TRUE(WIFEXITED(st));
  ASSERT_EQ(0, WEXITSTATUS(st));  // connected: the process may close before the request is written
  const auto now = ask(2, 3);
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(4u, frm_debug::body_u32(*now));
}

// Two pool attributes in one request: one completes at once, one after its module's callback message; the
// one answer is the whole 976-byte record. A callback forged over the network for the waiting request,
// with its very address and a failure, changes nothing.
TEST_F(FrmProcOsd, WireAttributeChangesAnsweredOnceAfterTheCallback) {
  wire();
  std::string rec(976, '\0');
  const int32_t head[4] = {41, 202, 1, 2};
  memcpy(rec.data(), head, sizeof(head));
  const char *names[2][2] = {{"p_min_osd_num", "5"}, {"p_max_osd_num", "90"}};
  for (int i = 0; i < 2; ++i) {
    memcpy(rec.data() + 16 + i * 120, names[i][0], strlen(names[i][0]));
    memcpy(rec.data() + 16 + i * 120 + 48, names[i][1], strlen(names[i][1]));
  }
  const std::string before = slurp(log());
  ASSERT_EQ(0, tool_->send(kOsdNid, 19, frm_debug::kCmdDebug, rec));
  // The waiting request's address, as the test module logs it.
  std::string addr;
  ASSERT_TRUE(tvax_test::await([&] {
    const std::string text = slurp(log());
    const size_t at = text.find("frm_proc: change waiting msg=", before.size());
    if (at == std::string::npos) return false;
    addr = text.substr(at + 29, text.find(' ', at + 29) - at - 29);
    return true;
  })) << slurp(log());
  struct {
    uint64_t msg;
    int32_t para_idx;
    int32_t ret;
  } __attribute__((packed)) forged{strtoull(addr.c_str(), nullptr, 16), 1, 2};
  static_assert(sizeof(forged) == 16);
  ASSERT_EQ(0, tool_->send(kOsdNid, 19, 0x29500093u, std::string(reinterpret_cast<const char *>(&forged), 16)));
  std::ofstream(root_ + "/var/run/frm_change_cb") << "";
  const auto ack = tool_->next();
  ASSERT_TRUE(ack.has_value());
  const uint32_t type = ack->head.cmd_type;
  EXPECT_EQ(frm_debug::kCmdDebugAck, type);
  ASSERT_EQ(976u, ack->body.size());
  for (int i = 0; i < 2; ++i) {
    int32_t ret_ack[2];
    memcpy(ret_ack, ack->body.data() + 16 + i * 120 + 112, 8);
    EXPECT_EQ(0, ret_ack[0]) << names[i][0];  // the forged failure was not taken
    EXPECT_EQ(1, ret_ack[1]) << names[i][0];
  }
}

// The module's IO statistics: a window opened by its statistics operation counts the IO thread's
// requests while it is open (a further start reads it), and closes on a stop.
TEST_F(FrmProcOsd, WireIoStatisticsWindowCountsTheModulesIo) {
  wire();
  struct Stat {
    int32_t ret;
    uint32_t is_stat;
    int64_t ok, total;
  };
  auto op = [](uint32_t is_stat, uint32_t period) -> std::optional<Stat> {
    std::string rec(929, '\0');  // cmd_type, ret, mid, is_stat at 9, period at 13, results from 33
    memcpy(rec.data() + 9, &is_stat, 4);
    memcpy(rec.data() + 13, &period, 4);
    if (tool_->send(kOsdNid, 40, 0x28000040u, rec) != 0) return std::nullopt;
    const auto a = tool_->next();
    const uint32_t type = a ? static_cast<uint32_t>(a->head.cmd_type) : 0;
    if (!a || type != 0x28000041u || a->body.size() != 929) return std::nullopt;
    Stat st{};
    memcpy(&st.ret, a->body.data() + 4, 4);
    memcpy(&st.is_stat, a->body.data() + 9, 4);
    memcpy(&st.ok, a->body.data() + 33, 8);              // gets, column IO_OK
    memcpy(&st.total, a->body.data() + 33 + 31 * 8, 8);  // gets, column IO_TOTAL
    return st;
  };
  const auto opened = op(1, 60);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(0, opened->ret);
  EXPECT_EQ(1u, opened->is_stat);
  // A request is counted in the total when it arrives and as ok when its answer goes: await an
  // answered one, not only an arrived one.
  std::optional<Stat> seen;
  EXPECT_TRUE(tvax_test::await([&] {
    seen = op(1, 60);
    return seen && seen->ret == 1 && seen->ok > 0;
  }));
  const auto closed = op(0, 0);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(0u, closed->is_stat);
  EXPECT_GE(closed->ok, seen ? seen->ok : 1);
  EXPECT_GE(closed->total, seen ? seen->total : 1);
}

// The IO trace: switched on, read back, a statistics window of 1,000 records that the IO thread's
// records count down (a running window answers what it has left), switched off.
TEST_F(FrmProcOsd, WireIoTraceWindowCountsTheModulesRecords) {
  wire();
  auto trace = [](uint32_t sub, int32_t value) -> int32_t {
    std::string rec(8, '\0');
    memcpy(rec.data(), &sub, 4);
    memcpy(rec.data() + 4, &value, 4);
    const auto a = tool_->ask(kOsdNid, rec);
    int32_t out = INT32_MIN;
    if (a && a->body.size() == 8) memcpy(&out, a->body.data() + 4, 4);
    return out;
  };
  EXPECT_EQ(1, trace(6, 1));
  EXPECT_EQ(1, trace(7, 0));
  EXPECT_EQ(1000, trace(10, 1000));
  EXPECT_TRUE(tvax_test::await([&] {
    const int32_t left = trace(10, 1000);
    return left >= 0 && left < 1000;
  }));
  EXPECT_EQ(0, trace(6, 0));
  EXPECT_EQ(0, trace(7, 0));
}

// A user log past 4 MiB moves to its dated backup at the next flush, and the housekeeping script is told
// of it.
TEST_F(FrmProcOsd, UserLogPastFourMiBIsBackedUp) {
  start();
  ASSERT_TRUE(logged("frm_proc: quotas"));  // the task is running and its user log made
  const std::string dir = root_ + "/var/log/norvane/";
  std::ofstream(dir + "userfrm_0.log", std::ios::trunc) << std::string(4u << 20, 'z');
  std::ofstream(root_ + "/var/run/frm_user_log") << "";
  EXPECT_TRUE(logged("frm_proc: user log line 47")) << slurp(log());  // the dated line's length
  const std::string call = "logcbb_file_ops.sh [-s] [" + dir + "userfrm_0.log_0_";
  EXPECT_TRUE(tvax_test::await([&] { return contains(root_ + "/calls", call); })) << slurp(root_ + "/calls");
  std::string backup;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("userfrm_0.log_0_", 0) == 0) backup = e.path().string();
  }
  ASSERT_FALSE(backup.empty());
  // The line went in before the move, or the flush found the file too large before the line came.
  const auto size = std::filesystem::file_size(backup);
  EXPECT_TRUE(size == (4u << 20) + 47 || size == (4u << 20)) << size;
  EXPECT_TRUE(contains(root_ + "/calls", "[-d] [" + dir + "/] [-l] [512] [-p] [userfrm_0.log] [backupcntlimit]"))
      << slurp(root_ + "/calls");
}

}  // namespace
