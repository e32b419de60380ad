#include "agent_harness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "end_signal.h"
#include "pick_port.h"
#include "norvane_tesk.h"
#include "utility/oru_log.h"

namespace agent_prog {

namespace {

using Clock = std::chrono::steady_clock;

std::string EnvOr(const char *name, const char *fallback) {
  const char *v = getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

int MillisLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Sets key=value in a key=value file, adding the line when the key is missing.
void SetKey(const std::string &path, const std::string &key, const std::string &value) {
  std::istringstream in(ReadFile(path));
  std::string out, line;
  bool done = false;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) {
      line = key + "=" + value;
      done = true;
    }
    out += line + "\n";
  }
  if (!done) out += key + "=" + value + "\n";
  WriteFile(path, out);
}

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  // Bounds a handshake with a peer that never answers.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

void SendAll(int fd, const std::string &bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

bool CanListen(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd, 1) == 0;
  close(fd);
  return ok;
}

// Shared-memory classes of the agent (conf/agent_shm.cfg): step 0's last two classes made small, so the
// default instance is about 13 MiB instead of 3.6 GiB.
constexpr const char *kShmConf = "/opt/kelvane/agent/conf/agent_shm.cfg";
constexpr const char *kAgentConf = "/opt/kelvane/agent/conf/norvane_agent_conf";
constexpr const char *kTestShmClasses = "0@36864:16,65536:4";

}  // namespace

std::string Tail(const std::string &text, size_t n) {
  return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

std::string Be32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}

std::string Field(const std::string &text, size_t width) {
  std::string f = text.substr(0, width);
  f.resize(width, '\0');
  return f;
}

std::string Hex(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string BinDir() { return EnvOr("NRV_BIN_DIR", NRV_BIN_DIR); }
std::string SourceDir() { return EnvOr("NRV_SOURCE_DIR", NRV_SOURCE_DIR); }

bool WaitFor(const std::function<bool()> &pred, std::chrono::milliseconds deadline) {
  auto end = Clock::now() + deadline;
  while (true) {
    if (pred()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void AppendFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

void BecomeSubreaper() {
  // A run stopped from outside (Ctrl-C, a time limit) ends the agents it started, rather than leaving
  // them to run on with no one to stop them.
  nrv_test::ReapChildrenOnEndSignal();
  // A peer that vanishes mid-write must not end the test; children get the default back before exec.
  signal(SIGPIPE, SIG_IGN);
}

namespace {
// The node's fixed ports (sandbox/ports.sh's sandbox_node_ports), which sandbox/lay refuses a root's plain
// and TLS port to be, read once; empty when they cannot be read.
const std::vector<int> &NodePorts() {
  static const std::vector<int> ports = [] {
    std::vector<int> read;
    const RunResult r = RunProgram({"/bin/bash", "-c", ". \"$1\"/sandbox/ports.sh && echo \"${sandbox_node_ports[@]}\"",
                                    "ports", SourceDir()},
                                   "", std::chrono::seconds(30));
    std::istringstream in(r.Exited(0) ? r.out : "");
    for (int p; in >> p;) read.push_back(p);
    if (read.empty()) fprintf(stderr, "the node's fixed ports could not be read from sandbox/ports.sh: %s\n", r.err.c_str());
    return read;
  }();
  return ports;
}
}  // namespace

// Taken below the kernel's ephemeral range (pick_port.h): the agent binds its ports only after start-up.
// Neither is one of the node's fixed ports (sandbox/lay would refuse the pair); -1 where those cannot be
// read.
int PickPortPair() {
  const std::vector<int> &node = NodePorts();
  if (node.empty()) return -1;
  return NrvPickBelowEphemeral([&node](int p) {
    const auto fixed = [&node](int q) { return std::find(node.begin(), node.end(), q) != node.end(); };
    return !fixed(p) && !fixed(p - 1) && CanListen(p) && CanListen(p - 1);
  });
}

int PickPort() { return NrvPickBelowEphemeral(CanListen); }

int PickUdpPort() { return NrvPickUdpPort(); }

std::string LayAndStart(Sandbox &box, AgentProcess &agent, const std::function<void()> &before_start) {
  BecomeSubreaper();
  int port = PickPortPair();
  if (port < 0) return "no free port pair";
  std::string why;
  if (!box.Lay(port, &why)) return why.empty() ? "lay failed" : why;
  if (before_start) before_start();
  if (!agent.Start(&why)) return why.empty() ? "agent did not start" : why;
  return "";
}

RunResult MgmtOverTls(const Sandbox &box, const std::string &type, const std::vector<std::string> &more) {
  return MgmtOverTls(box, type, more, 30s);
}

namespace {
RunResult MgmtOverTlsWith(const Sandbox &box, const std::string &type, const std::vector<std::string> &more,
                          const std::string &stdin_text, std::chrono::milliseconds deadline) {
  // The client waits as long as the case does (its own default is a few seconds).
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
  std::vector<std::string> argv = {BinDir() + "/nrv_mgmt_client", "--tls", "--port", std::to_string(box.tls_port()),
                                   "--ca", box.CaFile(), "--cert", box.CertFile(), "--key", box.KeyFile(),
                                   "--timeout", std::to_string(seconds < 1 ? 1 : seconds), "--type", type};
  argv.insert(argv.end(), more.begin(), more.end());
  RunResult r = RunProgram(argv, stdin_text, deadline);
  // The client exits 3 for an answer with a failure status; the cases read the status from its line, so
  // any answer counts as the client's success here.
  if (r.Exited(3)) r.status = 0;
  return r;
}
}  // namespace

RunResult MgmtOverTls(const Sandbox &box, const std::string &type, const std::vector<std::string> &more,
                      std::chrono::milliseconds deadline) {
  return MgmtOverTlsWith(box, type, more, "", deadline);
}

RunResult MgmtOverTlsSecret(const Sandbox &box, const std::string &type, const std::vector<std::string> &more,
                            const std::string &body_hex, std::chrono::milliseconds deadline) {
  std::vector<std::string> words = more;
  words.insert(words.end(), {"--body-hex", "-"});
  return MgmtOverTlsWith(box, type, words, body_hex, deadline);
}

void ExpectNoSanitizerReport(const Sandbox &box) {
  std::string out = box.AgentOutput();
  EXPECT_EQ(std::string::npos, out.find("AddressSanitizer")) << out;
  EXPECT_EQ(std::string::npos, out.find("runtime error:")) << out;
}

// ---- Sandbox ----

Sandbox::Sandbox() {
  // A short name: the agent builds some command lines holding its root in buffers of fixed sizes.
  std::string tmpl = NrvTempDir() + "/nrv_agent.XXXXXX";
  char *d = mkdtemp(tmpl.data());
  // A root the programs take before it is laid too (sandbox/lay lays it as it lays an empty one).
  if (d != nullptr && NrvMarkRoot(d)) dir_ = d;
}

namespace {

// Whether the case (or, from a suite's tear-down, the suite) under way has failed, and its name.
bool FailedCase(std::string *name) {
  const ::testing::UnitTest *unit = ::testing::UnitTest::GetInstance();
  if (const ::testing::TestInfo *info = unit->current_test_info()) {
    *name = std::string(info->test_suite_name()) + "." + info->name();
    return ::testing::Test::HasFailure();
  }
  if (const ::testing::TestSuite *suite = unit->current_test_suite()) {
    *name = suite->name();
    return suite->Failed() || ::testing::Test::HasFailure();
  }
  return false;
}

}  // namespace

std::string KeptLogsDir() { return EnvOr("NRV_TEST_KEPT_DIR", (BinDir() + "/../Testing/kept").c_str()); }

std::string KeepLogsOfFailedCase(const std::string &root) {
  std::string name;
  if (!FailedCase(&name)) return "";
  // (A parameterised case's name holds a '/'.)
  std::replace(name.begin(), name.end(), '/', '_');
  const std::string kept = KeptLogsDir();
  mkdir(kept.substr(0, kept.rfind('/')).c_str(), 0700);
  mkdir(kept.c_str(), 0700);
  std::string dest = kept + "/" + name + ".XXXXXX";
  if (mkdtemp(dest.data()) == nullptr) {
    fprintf(stderr, "the failed case's sandbox logs are not kept: %s: %s\n", dest.c_str(), strerror(errno));
    return "";
  }
  if (char *real = realpath(dest.c_str(), nullptr)) {
    dest = real;
    free(real);
  }
  // At their paths in the root; what is not there (a root the case never laid, no calls) is left out,
  // and links are copied as links.
  std::vector<std::string> argv = {"/bin/cp", "-R", "-P", "--parents", "--"};
  for (const char *part : {"var/log", "agent.out", "calls", kStartStuckFile + 1}) {
    struct stat st;
    if (lstat((root + "/" + part).c_str(), &st) == 0) argv.push_back(part);
  }
  argv.push_back(dest);
  RunAs in_root;
  in_root.cwd = root;
  if (argv.size() > 6) RunProgram(argv, "", 30s, {}, in_root);
  fprintf(stderr, "the failed case's sandbox logs are kept in %s\n", dest.c_str());
  return dest;
}

Sandbox::~Sandbox() {
  if (dir_.empty()) return;
  // The root goes with the case, and with it the agent's own account of a failure: a failed case's logs
  // are kept first.
  KeepLogsOfFailedCase(dir_);
  // Best effort: whatever cannot be removed stays behind in the temp folder.
  auto remove_one = [](const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
  };
  // The agent made its key-store objects for the root's real path (TMPDIR may lie behind a link).
  char *real = realpath(dir_.c_str(), nullptr);
  const std::string root = real != nullptr ? real : dir_;
  free(real);
  nftw(dir_.c_str(), remove_one, 32, FTW_DEPTH | FTW_PHYS);
  // The key store's change counter and lock of this root outlive its agent (a node keeps them). Objects
  // kept stay on the machine after the run: said in the case's output, so that the case is known.
  if (std::string why; NORVANE_TESK_RemoveRootObjects(root.c_str(), &why) != 0)
    fprintf(stderr, "the key-store objects of the case's root are left: %s\n", why.c_str());
}

bool Sandbox::Lay(int port, std::string *why) {
  if (dir_.empty()) {
    *why = "mkdtemp failed";
    return false;
  }
  port_ = port;
  // sandbox/lay less sorrelin's part (its stand-in disks are slow to make and the agent never reads them).
  // The bound is a hang guard: the first lay of a run makes the template (key pairs, certificates) while
  // every other case waits for it, on a machine busy with the rest of the run.
  std::string sandbox = SourceDir() + "/sandbox";
  RunResult r = RunProgram({"/bin/bash", sandbox + "/lay", dir_, std::to_string(port)}, "", 240s,
                           {"NRV_BIN_DIR=" + BinDir(), "NRV_LAY_SKIP=*sorrelin*", "NRV_LAY_WITH=" + lay_with_});
  if (!r.Exited(0)) {
    *why = "sandbox/lay failed (status " + std::to_string(r.status) + "): " + r.out + r.err;
    return false;
  }
  // Laid with its template's mode, which every account may pass: the agent runs the root's stand-ins as
  // root, and their command lines name it, so that it is closed to other accounts.
  if (chmod(dir_.c_str(), 0700) != 0) {
    *why = "cannot close " + dir_ + " to other accounts: " + strerror(errno);
    return false;
  }
  // A root copied from the template has the node's components' port (10517): every agent of a run
  // would need it, and an agent refuses to start without it.
  if (!PickServicePort(why)) return false;
  // Cases read the run log for start-up lines, and the start-up overflows the 32 KiB run-log buffer
  // within one flush: flow control would drop the late steps' lines, so a full buffer is written instead.
  SetLogConf("flow_control", "0");
  // The default shared-memory instance in the test size unless a case asks for the product's: the
  // product's classes make a sparse 3.6 GiB file of which each start formats about 380 MiB, some 4 s of
  // CPU per agent start under the sanitizers; the test size keeps every class with fewer blocks.
  if (!full_shm_instance_) SetKey(Path(kShmConf), "client_shm_array_conf", kTestShmClasses);
  return true;
}

void Sandbox::UseFullShmInstance() {
  full_shm_instance_ = true;
  if (!dir_.empty()) remove(Path(kShmConf).c_str());
}

void Sandbox::SetPort(int port) {
  port_ = port;
  SetKey(Path(kAgentConf), "norvane_agent_port", std::to_string(port));
}

bool Sandbox::PickServicePort(std::string *why) {
  const int picked = PickPort();
  if (picked < 0) {
    *why = "no free port for the components' port";
    return false;
  }
  service_port_ = picked;
  SetKey(Path(kAgentConf), "agent_service_port", std::to_string(picked));
  return true;
}

int Sandbox::HoldServicePort(std::string *why) {
  for (int i = 0; i < 10; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *why = std::string("socket: ") + strerror(errno);
      return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(service_port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd, 1) == 0) return fd;
    const int err = errno;
    close(fd);
    if (err != EADDRINUSE) {
      *why = "port " + std::to_string(service_port_) + ": " + strerror(err);
      return -1;
    }
    if (!PickServicePort(why)) return -1;
  }
  *why = "every components' port picked was taken by another process";
  return -1;
}

bool Sandbox::ServicePortPicked() const {
  return ReadFile(Path(kAgentConf)).find("\nagent_service_port=" + std::to_string(service_port_) + "\n") !=
         std::string::npos;
}

void Sandbox::SetLogConf(const std::string &key, const std::string &value) {
  SetKey(Path("/opt/kelvane/agent/conf/log.cfg"), key, value);
}

void Sandbox::AddReply(const std::string &line) { AppendFile(Path("/replies"), line + "\n"); }

std::string Sandbox::Log(const std::string &file) const {
  const std::string dir = Path("/var/log/oam/uvo/run");
  const std::string prefix = "log-UVO-" + file + ".";
  auto separated = [&] {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  // A running agent separates the file (renames it) at its first log tick and then once a quarter
  // hour: a separation between the listing and the read of the file would take its lines out of both,
  // so the parts are read again until no separation came between.
  std::vector<std::string> names = separated();
  for (;;) {
    std::string text;
    for (const std::string &name : names) text += ReadFile(dir + "/" + name);
    text += ReadFile(dir + "/" + file);
    std::vector<std::string> after = separated();
    if (after == names) return text;
    names = std::move(after);
  }
}

std::vector<std::string> Sandbox::CoreFiles() const {
  std::vector<std::string> names;
  if (DIR *d = opendir(Path("/var/log/oam/uvo/core").c_str())) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---- process figures ----

long RaiseFdLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  rl.rlim_cur = rl.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  return static_cast<long>(rl.rlim_cur);
}

bool WriteProcessHeartbeat(const std::string &fifo, const std::string &name, const std::string &para, int flag,
                           int retcode, int detail) {
  std::string rec(148, '\0');
  const int32_t words[5] = {flag, static_cast<int32_t>(getpid()), 3, retcode, detail};  // flag, pid, timeouts, codes
  memcpy(rec.data(), words, sizeof words);
  memcpy(rec.data() + 20, name.data(), std::min<size_t>(name.size(), 32));
  memcpy(rec.data() + 52, para.data(), std::min<size_t>(para.size(), 64));
  const uint32_t vision = 1;
  memcpy(rec.data() + 140, &vision, 4);
  // CRC-32C, reflected, initial 0, no final XOR, over the first 144 bytes.
  uint32_t crc = 0;
  for (size_t i = 0; i < 144; ++i) {
    crc ^= static_cast<unsigned char>(rec[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
  }
  memcpy(rec.data() + 144, &crc, 4);
  const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, rec.data(), rec.size()) == static_cast<ssize_t>(rec.size());
  close(fd);
  return ok;
}

long ProcStatusKb(pid_t pid, const char *field) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string want = std::string(field) + ":";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, want.size(), want) == 0) return atol(line.c_str() + want.size());
  }
  return -1;
}

int OpenFdCount(pid_t pid) {
  DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// ---- a start that ran out of time ----

namespace {

// "<pid> (comm) <state> <ppid> ...": comm, state and parent of /proc/PID or /proc/PID/task/TID.
struct ProcStat {
  std::string comm;
  char state = '?';
  pid_t parent = 0;
};
bool ReadProcStat(const std::string &dir, ProcStat *out) {
  const std::string stat = ReadFile(dir + "/stat");
  const size_t open_paren = stat.find('('), close_paren = stat.rfind(')');
  if (open_paren == std::string::npos || close_paren == std::string::npos || stat.size() < close_paren + 5)
    return false;
  out->comm = stat.substr(open_paren + 1, close_paren - open_paren - 1);
  out->state = stat[close_paren + 2];
  out->parent = atoi(stat.c_str() + close_paren + 4);
  return true;
}

std::vector<std::string> NumberedEntries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
    return atoi(a.c_str()) < atoi(b.c_str());
  });
  return names;
}

// root and the processes below it, root first, each after its parent.
std::vector<pid_t> ProcessTree(pid_t root) {
  std::vector<pid_t> tree{root};
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
  for (const std::string &name : NumberedEntries("/proc")) {
    const pid_t pid = atoi(name.c_str());
    ProcStat st;
    if (pid > 0 && ReadProcStat("/proc/" + name, &st)) all.emplace_back(pid, st.parent);
  }
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto &[pid, parent] : all) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

std::string FirstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

// One line per thread of pid: its name, state and wait channel; with `frames`, the kernel's frames of
// each thread below it where this process may read them (root).
std::string ThreadsOf(pid_t pid, bool frames) {
  const std::string base = "/proc/" + std::to_string(pid);
  ProcStat st;
  if (!ReadProcStat(base, &st)) return "process " + std::to_string(pid) + ": gone\n";
  std::string out = "process " + std::to_string(pid) + " (" + st.comm + "), state " + st.state + ", parent " +
                    std::to_string(st.parent) + ":\n";
  for (const std::string &tid : NumberedEntries(base + "/task")) {
    const std::string task = base + "/task/" + tid;
    ProcStat t;
    if (!ReadProcStat(task, &t)) continue;
    std::string wchan = FirstLine(ReadFile(task + "/wchan"));
    out += "  thread " + tid + " (" + t.comm + ") " + t.state + " waits in " + (wchan.empty() ? "-" : wchan) + "\n";
    if (!frames) continue;
    std::istringstream stack(ReadFile(task + "/stack"));
    for (std::string line; std::getline(stack, line);) out += "      " + line + "\n";
  }
  return out;
}

// A program on PATH, or "" where there is none.
std::string OnPath(const std::string &name) {
  const char *path = getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace

namespace {
// gdb's "thread apply all bt" as one line a thread: "  stack of thread LWP (name): f0 <- f1 <- ...", the
// frames by their functions' names.
std::string CondensedStacks(const std::string &gdb_out) {
  std::string out;
  std::istringstream lines(gdb_out);
  bool in_thread = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Thread ", 0) == 0) {
      const size_t lwp = line.find("(LWP ");
      const size_t name = line.find('"');
      out += in_thread ? "\n" : "";
      out += "  stack of thread " + (lwp == std::string::npos ? "?" : line.substr(lwp + 5, line.find(')', lwp) - lwp - 5));
      if (name != std::string::npos) out += " (" + line.substr(name + 1, line.find('"', name + 1) - name - 1) + ")";
      out += ":";
      in_thread = true;
      continue;
    }
    if (!in_thread || line.empty() || line[0] != '#') continue;
    size_t from = line.find(" in ");
    from = from == std::string::npos ? line.find_first_not_of(' ', line.find(' ')) : from + 4;
    if (from == std::string::npos) continue;
    const std::string function = line.substr(from, line.find_first_of(" (", from) - from);
    out += (out.back() == ':' ? " " : " <- ") + function;
  }
  if (in_thread) out += "\n";
  return out;
}
}  // namespace

StartStuck StartStuckReport(pid_t launcher, const std::string &buffer_file) {
  StartStuck stuck;
  const std::vector<pid_t> tree = ProcessTree(launcher);
  for (pid_t pid : tree) {
    const std::string threads = ThreadsOf(pid, true);
    stuck.whole += threads;
    std::istringstream lines(threads);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("process ", 0) == 0 || line.rfind("  thread ", 0) == 0) stuck.summary += line + "\n";
    }
  }
  const std::string gdb = OnPath("gdb");
  std::string buffered;
  for (pid_t pid : tree) {
    ProcStat st;
    if (!ReadProcStat("/proc/" + std::to_string(pid), &st)) continue;
    if (gdb.empty()) {
      stuck.whole += "no gdb on PATH: no user-space stacks of process " + std::to_string(pid) + "\n";
      continue;
    }
    std::vector<std::string> argv = {gdb, "-batch", "-nx", "-p", std::to_string(pid), "-ex", "set pagination off",
                                     "-ex", "thread apply all bt 40"};
    // The agent's run log keeps the start's lines in its buffer until the log tick writes them out: the
    // buffer is written to a file of the root's.
    const bool agent = st.comm == "norvane_agent" && !buffer_file.empty();
    const std::string to = buffer_file + "." + std::to_string(pid);
    if (agent) {
      // (The program's symbol table has the logger but not its type: the fields by their offsets. No
      // blank within an expression: the command splits its arguments there.)
      const auto field = [](size_t offset) {
        return "*(char**)((char*)&norvane_agent_logger+" + std::to_string(offset) + ")";
      };
      const size_t buf = offsetof(norvane_agent_log_t, oru_log_in_buf);
      argv.insert(argv.end(), {"-ex", "dump binary memory " + to + " " + field(buf + offsetof(position_log_t, begin)) +
                                          " " + field(buf + offsetof(position_log_t, tail))});
    }
    const RunResult r = RunProgram(argv, "", 60s);
    stuck.whole += "gdb of process " + std::to_string(pid) + " (" + st.comm + ")" +
                   (r.Exited(0) ? "" : ", status " + std::to_string(r.status)) + ":\n" + r.out + r.err;
    if (!agent) continue;
    stuck.summary += "process " + std::to_string(pid) + " (" + st.comm + "), as gdb saw it:\n" + CondensedStacks(r.out);
    std::string text = ReadFile(to);
    if (text.empty()) text = "(none, or not read)\n";
    const std::string heading = "the run log's lines still in the buffer of process " + std::to_string(pid) + ":\n";
    stuck.whole += heading + text;
    buffered += heading + Tail(text, 3000);
  }
  stuck.summary += buffered;
  return stuck;
}

// ---- AgentProcess ----

int AgentProcess::Launch() {
  // Names the process whose child the daemon is while this process lives, so that scripts/test can
  // tell an agent that a killed run left from one a running test still has.
  const std::string harness = std::to_string(getpid());
  // Everything the launcher needs is made before the fork: the test's own threads (a management
  // service, a peer) may hold a lock of the allocator or of setenv at that moment, which a child that
  // allocates waits on for good. Its streams go to the root's agent.out.
  const std::string out_path = box_->Path("/agent.out");
  std::vector<std::string> vars = {
      "NORVANE_ROOT=" + (root_name_.empty() ? box_->dir() : root_name_), "NRV_TEST_HARNESS_PID=" + harness,
      // The monitor thread starts at once rather than after its 10 s pause; a test may set another value.
      "NORVANE_TEST_MONITOR_START_PAUSE_MS=0"};
  // The case's settings over these, a later one over an earlier (as setenv would set them).
  for (const std::string &kv : env_) {
    const size_t eq = kv.find('=');
    if (eq == std::string::npos) continue;
    const auto same = std::find_if(vars.begin(), vars.end(),
                                   [&](const std::string &v) { return v.compare(0, eq + 1, kv, 0, eq + 1) == 0; });
    if (same != vars.end()) {
      *same = kv;
    } else {
      vars.push_back(kv);
    }
  }
  vars = NrvEnvironWith(vars);
  std::vector<char *> envp;
  for (std::string &v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string bin = program_.empty() ? BinDir() + "/norvane_agent" : program_;
  char arg0[] = "norvane_agent";
  char *const argv[] = {arg0, nullptr};
  // The agent's descriptor limit: the hard one, or the test's own below it.
  struct rlimit fds;
  const bool have_limit = getrlimit(RLIMIT_NOFILE, &fds) == 0;
  if (have_limit) {
    fds.rlim_cur = fd_limit_ > 0 ? std::min<rlim_t>(fds.rlim_max, static_cast<rlim_t>(fd_limit_)) : fds.rlim_max;
  }
  if (fd_limit_ > 0 && !have_limit) return -1;
  if (nrv_test::EndSignalled()) return -1;
  pid_t launcher = fork();
  if (launcher < 0) return -1;
  if (launcher == 0) {
    signal(SIGPIPE, SIG_DFL);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int null = open("/dev/null", O_RDONLY);
    if (out < 0 || null < 0) _exit(126);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (stdin_closed_) close(0);
    // Nothing of the test (held connections, pipes) leaks into the agent.
    close_range(3, ~0U, 0);
    if (!root_cwd_.empty() && chdir(root_cwd_.c_str()) != 0) _exit(126);
    if (have_limit && setrlimit(RLIMIT_NOFILE, &fds) != 0 && fd_limit_ > 0) _exit(126);
    execve(bin.c_str(), argv, envp.data());
    _exit(127);
  }
  int status = 0;
  stuck_.clear();
  auto end = Clock::now() + launch_deadline_;
  while (waitpid(launcher, &status, WNOHANG) == 0) {
    if (Clock::now() >= end) {
      // Where it waits, said before anything is ended: the launcher waits for its daemon's verdict, and
      // the daemon for whatever its start step waits on.
      const StartStuck report = StartStuckReport(launcher, box_->Path(kStartStuckFile) + ".log-buffer");
      WriteFile(box_->Path(kStartStuckFile), report.whole);
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(launch_deadline_).count();
      stuck_ = "the launcher (pid " + std::to_string(launcher) + ") did not end within " + std::to_string(secs) +
               " s; where its processes wait (" + box_->Path(kStartStuckFile) + ", kept with the logs):\n" +
               report.summary;
      // The daemon, if it was forked, and the scripts go with their launcher (each is ours once its
      // parent has ended, and reaped here; a kill takes effect a moment after it is sent).
      const std::vector<pid_t> tree = ProcessTree(launcher);
      for (pid_t pid : tree) kill(pid, SIGKILL);
      waitpid(launcher, &status, 0);
      WaitFor(
          [&] {
            bool all = true;
            for (pid_t pid : tree) {
              if (pid == launcher) continue;
              (void)waitpid(pid, nullptr, WNOHANG);
              ProcStat st;
              all = all && (!ReadProcStat("/proc/" + std::to_string(pid), &st) || st.state == 'Z');
            }
            return all;
          },
          10s);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  return status;
}

bool AgentProcess::Start(std::string *why) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) {
      int port = PickPortPair();
      if (port < 0) break;
      box_->SetPort(port);
    }
    const size_t said_before = box_->AgentOutput().size();
    int status = Launch();
    if (ComponentsPortTaken(status, said_before)) {
      if (!box_->PickServicePort(why)) return false;
      continue;
    }
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      // What this start said first, on the line of the status: a refusal ("norvane_agent: not started:
      // ... belongs to user nobody ...") is what a digest of the run shows of the failure.
      const std::string said = box_->AgentOutput();
      *why = (stuck_.empty() ? "" : stuck_) + "the launcher ended with wait status " + std::to_string(status) +
             ", the agent saying: " + said.substr(std::min(said_before, said.size())) + "\nrun log:\n" +
             Tail(box_->RunLog());
      return false;
    }
    if (!WaitFor([&] { return (pid_ = FindDaemon()) > 0; }, 15s)) {
      *why = "no daemon found among our children\nrun log:\n" + Tail(box_->RunLog());
      return false;
    }
    // The agent binds its ports late in its start-up, which takes many seconds on a loaded machine: it
    // is given a minute unless it has ended or written that a port was taken. A retry on another pair
    // runs every start-up script again, which cases that count the scripts' calls would see.
    auto port_end = Clock::now() + 60s;
    bool ours = false;
    for (int poll = 1;; ++poll) {
      ours = OwnsPort(box_->port()) && OwnsPort(box_->tls_port());
      if (ours || !Alive() || Clock::now() >= port_end) break;
      if (poll % 50 == 0 && box_->RunLogHas("transport service bind failed")) break;
      std::this_thread::sleep_for(20ms);
    }
    if (ours) {
      Client client(*box_);
      if (WaitFor([&] { return client.Tls(Frame(0xF4C), 3s).Answered(); }, 60s)) return true;
      *why = "no answer over TLS on port " + std::to_string(box_->tls_port()) + "\nrun log:\n" + Tail(box_->RunLog());
      return false;
    }
    // Someone else took a port between our pick and the agent's bind: try another pair.
    Kill();
  }
  *why = "could not get a free port pair for the agent";
  return false;
}

// Someone else took the components' port between our pick and the agent's listen (the agent refuses to
// start without it), and the port is the harness's pick, not one the case set.
bool AgentProcess::ComponentsPortTaken(int status, size_t said_before) const {
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 1 && box_->ServicePortPicked() &&
         box_->AgentOutput().find(":" + std::to_string(box_->service_port()) + ": " + strerror(EADDRINUSE),
                                  said_before) != std::string::npos;
}

int AgentProcess::LaunchPastComponentsPort() {
  int status = -1;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const size_t said_before = box_->AgentOutput().size();
    status = Launch();
    std::string why;
    if (!ComponentsPortTaken(status, said_before) || !box_->PickServicePort(&why)) break;
  }
  return status;
}

bool AgentProcess::Adopt(std::chrono::milliseconds deadline) {
  return WaitFor([&] { return (pid_ = FindDaemon()) > 0; }, deadline);
}

pid_t AgentProcess::FindDaemon() const {
  pid_t found = -1;
  // The environment the daemon was started with: the root as it was named.
  std::string want = "NORVANE_ROOT=" + (root_name_.empty() ? box_->dir() : root_name_);
  DIR *d = opendir("/proc");
  if (d == nullptr) return -1;
  while (dirent *e = readdir(d)) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::string base = std::string("/proc/") + e->d_name;
    std::string stat = ReadFile(base + "/stat");
    size_t open_paren = stat.find('('), close_paren = stat.rfind(')');
    if (open_paren == std::string::npos || close_paren == std::string::npos) continue;
    if (stat.substr(open_paren + 1, close_paren - open_paren - 1) != "norvane_agent") continue;
    // "<pid> (comm) <state> <ppid> ..."
    if (atoi(stat.c_str() + close_paren + 4) != getpid()) continue;
    std::string env = ReadFile(base + "/environ");
    std::istringstream vars(env);
    for (std::string var; std::getline(vars, var, '\0');) {
      if (var == want) found = pid;
    }
  }
  closedir(d);
  return found;
}

bool AgentProcess::OwnsPort(int port) const {
  std::set<std::string> inodes;
  for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream in(ReadFile(table));
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
      f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
      size_t colon = local.rfind(':');
      if (st != "0A" || colon == std::string::npos) continue;
      if (strtol(local.c_str() + colon + 1, nullptr, 16) == port) inodes.insert(inode);
    }
  }
  if (inodes.empty() || pid_ <= 0) return false;
  for (const std::string &inode : SocketInodes()) {
    if (inodes.count(inode) != 0) return true;
  }
  return false;
}

std::set<std::string> AgentProcess::SocketInodes() const {
  std::set<std::string> inodes;
  if (pid_ <= 0) return inodes;
  std::string fd_dir = "/proc/" + std::to_string(pid_) + "/fd";
  DIR *d = opendir(fd_dir.c_str());
  if (d == nullptr) return inodes;
  while (dirent *e = readdir(d)) {
    char link[256] = {0};
    if (readlink((fd_dir + "/" + e->d_name).c_str(), link, sizeof link - 1) <= 0) continue;
    std::string target = link;
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  closedir(d);
  return inodes;
}

std::vector<AgentProcess::InetSocket> AgentProcess::InetSockets() const {
  std::vector<InetSocket> out;
  const std::set<std::string> mine = SocketInodes();
  if (mine.empty()) return out;
  for (const char *table : {"tcp", "tcp6", "udp", "udp6", "raw", "raw6", "icmp", "icmp6"}) {
    const bool v6 = std::string_view(table).back() == '6';
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid_) + "/net/" + table));
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
      if (!(f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
      const size_t colon = local.rfind(':');
      if (colon == std::string::npos || mine.count(inode) == 0) continue;
      // The kernel writes the address as 32-bit words in host order, in hexadecimal.
      const std::string hex = local.substr(0, colon);
      unsigned char bytes[16] = {};
      const size_t words = v6 ? 4 : 1;
      if (hex.size() != words * 8) continue;
      for (size_t w = 0; w < words; ++w) {
        const uint32_t word = static_cast<uint32_t>(strtoul(hex.substr(w * 8, 8).c_str(), nullptr, 16));
        memcpy(bytes + w * 4, &word, 4);
      }
      char text[INET6_ADDRSTRLEN] = "";
      inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
      out.push_back({table, text, static_cast<int>(strtol(local.c_str() + colon + 1, nullptr, 16))});
    }
  }
  return out;
}

bool AgentProcess::Alive() const {
  if (pid_ <= 0) return false;
  // A zombie still answers kill(0): look at its state instead.
  std::string stat = ReadFile("/proc/" + std::to_string(pid_) + "/stat");
  size_t close_paren = stat.rfind(')');
  return close_paren != std::string::npos && stat.size() > close_paren + 2 && stat[close_paren + 2] != 'Z';
}

int AgentProcess::SignalAndReap(int sig, std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  int status = 0;
  auto end = Clock::now() + deadline;
  while (true) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (r < 0 || Clock::now() >= end) return -1;
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
  return status;
}

void AgentProcess::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Scripts the agent left in the background were handed to us as well.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// ---- frames and replies ----

namespace {
void PutBe32(std::string *out, uint32_t v) {
  uint32_t be = htonl(v);
  out->append(reinterpret_cast<const char *>(&be), 4);
}
void PutBe64(std::string *out, uint64_t v) {
  PutBe32(out, static_cast<uint32_t>(v >> 32));
  PutBe32(out, static_cast<uint32_t>(v));
}
}  // namespace

std::string Frame(uint32_t type, uint8_t version, const std::string &body) {
  return Frame(type, version, static_cast<uint32_t>(body.size()), body);
}

std::string Frame(uint32_t type, uint8_t version, uint32_t length, const std::string &bytes) {
  std::string out;
  PutBe32(&out, type);
  PutBe32(&out, (static_cast<uint32_t>(version) << 24) | (length & 0xFFFFFFu));
  return out + bytes;
}

std::string FlowFrame(uint64_t flow_id, uint64_t parent_seq, uint32_t length) {
  std::string body;
  PutBe64(&body, flow_id);
  PutBe64(&body, parent_seq);
  return Frame(0xFF01, 0, length, body.substr(0, std::min<size_t>(length, 16)));
}

int32_t Reply::status() const {
  int32_t v = 0;
  if (Answered()) memcpy(&v, bytes.data(), 4);
  return v;
}

uint32_t Reply::length() const {
  uint32_t v = 0;
  if (Answered()) memcpy(&v, bytes.data() + 4, 4);
  return v;
}

std::string Reply::Describe() const {
  std::ostringstream s;
  s << "connected=" << connected << " handshake=" << handshake << " eof=" << eof << " bytes=" << bytes.size();
  if (Answered()) s << " status=" << status() << " length=" << length();
  return s.str();
}

// ---- Client ----

struct Client::Ctx {
  SSL_CTX *ctx = nullptr;
  ~Ctx() { SSL_CTX_free(ctx); }
};

namespace {

SSL_CTX *MakeCtx(const std::string &ca, const std::string &cert, const std::string &key) {
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return nullptr;
  SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr);
  if (!cert.empty()) SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM);
  if (!key.empty()) SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return ctx;
}

// A connection on the plain port or a TLS connection after its handshake.
struct Conn {
  int fd = -1;
  SSL *ssl = nullptr;
  ~Conn() {
    if (ssl != nullptr) SSL_free(ssl);
    if (fd >= 0) close(fd);
  }
  void Write(const std::string &bytes) {
    if (ssl == nullptr) return SendAll(fd, bytes);
    size_t off = 0;
    while (off < bytes.size()) {
      int n = SSL_write(ssl, bytes.data() + off, static_cast<int>(bytes.size() - off));
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  // Reads until the peer closes or the deadline; true when it closed.
  bool ReadToEnd(std::string *out, Clock::time_point end) {
    char buf[4096];
    while (true) {
      if (ssl == nullptr || SSL_pending(ssl) == 0) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, MillisLeft(end)) <= 0) return false;
      }
      int n = ssl != nullptr ? SSL_read(ssl, buf, sizeof buf) : static_cast<int>(recv(fd, buf, sizeof buf, 0));
      if (n > 0) {
        out->append(buf, static_cast<size_t>(n));
        continue;
      }
      if (ssl != nullptr) {
        int e = SSL_get_error(ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
        ERR_clear_error();
      }
      return true;
    }
  }
};

std::unique_ptr<Conn> ConnectTls(SSL_CTX *ctx, int port, bool *handshake) {
  auto c = std::make_unique<Conn>();
  *handshake = false;
  c->fd = ConnectLoopback(port);
  if (c->fd < 0 || ctx == nullptr) return c;
  c->ssl = SSL_new(ctx);
  SSL_set_fd(c->ssl, c->fd);
  if (SSL_connect(c->ssl) == 1) {
    *handshake = true;
  } else {
    ERR_clear_error();
    SSL_free(c->ssl);
    c->ssl = nullptr;
  }
  return c;
}

class HeldConn : public Client::Held {
 public:
  explicit HeldConn(std::unique_ptr<Conn> c) : conn_(std::move(c)) {}

 private:
  std::unique_ptr<Conn> conn_;
};

}  // namespace

Client::Client(const Sandbox &box) : box_(box), ctx_(std::make_unique<Ctx>()) {
  ctx_->ctx = MakeCtx(box.CaFile(), box.CertFile(), box.KeyFile());
}

Client::~Client() = default;

Reply Client::Plain(const std::string &bytes, std::chrono::milliseconds deadline) const {
  Reply r;
  Conn c;
  c.fd = ConnectLoopback(box_.port());
  if (c.fd < 0) return r;
  r.connected = true;
  c.Write(bytes);
  r.eof = c.ReadToEnd(&r.bytes, Clock::now() + deadline);
  return r;
}

Reply Client::Tls(const std::string &bytes, std::chrono::milliseconds deadline) const {
  Reply r;
  auto c = ConnectTls(ctx_->ctx, box_.tls_port(), &r.handshake);
  r.connected = c->fd >= 0;
  if (!r.handshake) return r;
  c->Write(bytes);
  r.eof = c->ReadToEnd(&r.bytes, Clock::now() + deadline);
  // A TLS 1.3 ticket arrives after the handshake: by the end of the answer the client has read it.
  SSL_SESSION *session = SSL_get_session(c->ssl);
  r.resumable = session != nullptr && SSL_SESSION_is_resumable(session) == 1;
  return r;
}

Reply Client::TlsWith(const std::string &cert, const std::string &key, const std::string &bytes) const {
  std::unique_ptr<Ctx> own = std::make_unique<Ctx>();
  own->ctx = MakeCtx(box_.CaFile(), cert, key);
  Reply r;
  auto c = ConnectTls(own->ctx, box_.tls_port(), &r.handshake);
  r.connected = c->fd >= 0;
  if (!r.connected) return r;
  if (r.handshake) c->Write(bytes);
  // After a refused handshake the raw socket tells whether the agent closed it.
  r.eof = c->ReadToEnd(&r.bytes, Clock::now() + 20s);
  return r;
}

void Client::PlainAndClose(const std::string &bytes) const {
  Conn c;
  c.fd = ConnectLoopback(box_.port());
  if (c.fd >= 0) c.Write(bytes);
}

void Client::TlsAndClose(const std::string &bytes) const {
  bool handshake = false;
  auto c = ConnectTls(ctx_->ctx, box_.tls_port(), &handshake);
  c->Write(bytes);
}

std::unique_ptr<Client::Held> Client::HoldPlain(const std::string &bytes) const {
  auto c = std::make_unique<Conn>();
  c->fd = ConnectLoopback(box_.port());
  if (c->fd >= 0) c->Write(bytes);
  return std::make_unique<HeldConn>(std::move(c));
}

std::unique_ptr<Client::Held> Client::HoldTcpOnTlsPort(const std::string &bytes) const {
  auto c = std::make_unique<Conn>();
  c->fd = ConnectLoopback(box_.tls_port());
  if (c->fd >= 0) c->Write(bytes);
  return std::make_unique<HeldConn>(std::move(c));
}

std::unique_ptr<Client::Held> Client::HoldTls(const std::string &bytes) const {
  bool handshake = false;
  auto c = ConnectTls(ctx_->ctx, box_.tls_port(), &handshake);
  if (handshake) c->Write(bytes);
  return std::make_unique<HeldConn>(std::move(c));
}

}  // namespace agent_prog
