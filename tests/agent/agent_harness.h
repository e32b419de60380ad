// Whole-program harness for norvane_agent: a laid sandbox root on a free port pair, the agent started
// as a daemon that becomes our child (the test process is a child subreaper), and plain and TLS
// management clients that speak the wire format byte for byte.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace agent_prog {

using namespace std::chrono_literals;

// Folder of the built programs (NRV_BIN_DIR from ctest, else the build's own) and of the sources.
std::string BinDir();
std::string SourceDir();

// Polls pred every 20 ms until it holds or the deadline passes; true when it held.
bool WaitFor(const std::function<bool()> &pred, std::chrono::milliseconds deadline = 10s);

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &text);
void AppendFile(const std::string &path, const std::string &text);

// Makes the calling process adopt its orphaned descendants, so that the agent's daemon is our child, and
// has SIGINT and SIGTERM kill its children (the agents among them) before they end it.
void BecomeSubreaper();

// A program run to its end (or killed at its deadline), and where and as whom it runs: run_program.h.
using RunResult = NrvProgramRun;
using RunAs = NrvRunAs;
inline RunResult RunProgram(const std::vector<std::string> &argv, const std::string &stdin_text = "",
                            std::chrono::milliseconds deadline = 30s, const std::vector<std::string> &env = {},
                            const RunAs &as = {}) {
  return NrvRunProgram(argv, stdin_text, deadline, env, as);
}

// A port P with P and P-1 both free for listening at the time of the call.
int PickPortPair();
// A port free for listening at the time of the call (from the same range).
int PickPort();
// A UDP port that no address holds at the time of the call (from the same range, none of the node's fixed
// UDP ports of the device monitor and the ping mesh).
int PickUdpPort();

// A mkdtemp folder laid as a runnable sandbox root (sandbox/lay) for one port; removed with the object.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox &) = delete;
  Sandbox &operator=(const Sandbox &) = delete;

  // Lays the root for port (plain) and port - 1 (TLS). False with the reason in *why.
  bool Lay(int port, std::string *why);
  // Opt-in parts of sandbox/lay.d/opt-in laid as well by the next Lay, blank-separated file names
  // (e.g. "80-dual-ctrl-pool.sh": a pool with own and opposite entries).
  void LayWith(std::string parts) { lay_with_ = std::move(parts); }
  // Points the laid root at another port pair (the agent settings only).
  void SetPort(int port);
  int port() const { return port_; }
  int tls_port() const { return port_ - 1; }
  // The components' port (agent_service_port): Lay picks a free one for each root.
  int service_port() const { return service_port_; }
  // Picks another free components' port and sets it. False with the reason in *why.
  bool PickServicePort(std::string *why);
  // A listener of this process on the loop-back components' port, picked again (PickServicePort) where
  // another process took it since: its descriptor, or -1 with the reason in *why.
  int HoldServicePort(std::string *why);
  // Whether the agent settings still name the port picked last (a case may have set its own).
  bool ServicePortPicked() const;

  const std::string &dir() const { return dir_; }
  std::string Path(const std::string &abs) const { return dir_ + abs; }
  std::string CaFile() const { return dir_ + "/client/ca.crt"; }
  std::string CertFile() const { return dir_ + "/client/client.crt"; }
  std::string KeyFile() const { return dir_ + "/client/client.key"; }

  // Sets key=value in conf/log.cfg.
  void SetLogConf(const std::string &key, const std::string &value);
  // Lay gives the agent a test-sized default shared-memory instance (every class, fewer blocks); this
  // keeps the product's classes (a 3.6 GiB sparse instance) for a case about the instance itself. Call
  // before or after Lay, before the agent starts.
  void UseFullShmInstance();
  // Appends a reply line "<script> <glob> <reply>" to the stand-ins' reply table (last match wins).
  void AddReply(const std::string &line);

  // Every run-log file, oldest first (separated files, then norvane_agent.log), as one text.
  std::string RunLog() const { return Log("norvane_agent.log"); }
  std::string SubHealthLog() const { return Log("norvane_agent_subhealth.log"); }
  // A log of /var/log/oam/uvo/run by its file name: the parts separated from it, oldest first, then
  // the file itself.
  std::string Log(const std::string &name) const;
  bool RunLogHas(const std::string &text) const { return RunLog().find(text) != std::string::npos; }
  // Names of the files in the core folder.
  std::vector<std::string> CoreFiles() const;
  // What the agent wrote on its standard output and error.
  std::string AgentOutput() const { return ReadFile(dir_ + "/agent.out"); }

 private:
  std::string dir_;
  int port_ = 0;
  int service_port_ = 0;
  bool full_shm_instance_ = false;
  std::string lay_with_;
};

// Where the case (or, from a suite's tear-down, the suite) under way has failed, copies what root holds of
// the agent's own account (its logs under var/log, agent.out, the stand-ins' calls) into a new folder of
// KeptLogsDir() named after the case, says so in one line on standard error and gives the folder; "" for
// a case that has not failed. A Sandbox does so before its root goes, so that a failure seen once in a
// loaded run can be read afterwards.
std::string KeepLogsOfFailedCase(const std::string &root);
// NRV_TEST_KEPT_DIR, else Testing/kept of the build folder (beside ctest's own logs; scripts/test empties
// it at its start).
std::string KeptLogsDir();

// The agent's standard output and error in the sandbox hold no sanitizer report (a failed expectation
// showing them otherwise).
void ExpectNoSanitizerReport(const Sandbox &box);

class AgentProcess;
// Makes this process the reaper of the agent's daemon, lays box on a free port pair, runs
// before_start, then starts agent. "" or what failed.
std::string LayAndStart(Sandbox &box, AgentProcess &agent, const std::function<void()> &before_start = {});

// One request of the management client over the box's TLS port, with the box's certificate: type
// ("0xF4C") and the client's further arguments ("--version", "--body-hex", ...).
RunResult MgmtOverTls(const Sandbox &box, const std::string &type, const std::vector<std::string> &more = {});
// The same for a request that takes longer than the client's usual 30 s.
RunResult MgmtOverTls(const Sandbox &box, const std::string &type, const std::vector<std::string> &more,
                      std::chrono::milliseconds deadline);
// The same with a body that holds a secret (a key), in hex on the client's standard input ("--body-hex -"),
// never on its command line, which every account may read.
RunResult MgmtOverTlsSecret(const Sandbox &box, const std::string &type, const std::vector<std::string> &more,
                            const std::string &body_hex, std::chrono::milliseconds deadline = std::chrono::seconds(30));

// The agent run from its launcher to its daemon. Killing and reaping the daemon is the destructor's.
class AgentProcess {
 public:
  explicit AgentProcess(Sandbox *box) : box_(box) {}
  ~AgentProcess() { Kill(); }
  AgentProcess(const AgentProcess &) = delete;
  AgentProcess &operator=(const AgentProcess &) = delete;

  // Extra environment ("NAME=value") for the agent, e.g. the test-only NORVANE_TEST_* knobs.
  void SetEnv(std::vector<std::string> env) { env_ = std::move(env); }
  // The agent's soft descriptor limit (0, the default: its hard limit, as a node's service unit sets).
  void SetFdLimit(long soft) { fd_limit_ = soft; }
  // The launcher started with its standard input closed, as `<&-` starts it (by default /dev/null).
  void CloseStandardInput() { stdin_closed_ = true; }
  // Starts the launcher in the folder cwd with NORVANE_ROOT=name, another name of the box's root (a
  // relative one, a link), instead of the box's own path from this process's folder.
  void NameRoot(std::string cwd, std::string name) {
    root_cwd_ = std::move(cwd);
    root_name_ = std::move(name);
  }

  // The program run as the launcher instead of the build's norvane_agent (a stand-in, for the harness's
  // own cases), and how long a launch may take before it counts as hung (by default 120 s).
  void SetProgram(std::string path) { program_ = std::move(path); }
  void SetLaunchDeadline(std::chrono::milliseconds deadline) { launch_deadline_ = deadline; }

  // Runs the launcher to its end (with the descriptor limit raised to its hard limit, as a node's
  // service unit does, or set to SetFdLimit's). Returns its wait status (-1 when it could not be run or hung).
  // A launch that runs out of time says first where its processes wait (StartStuckReport, written to the
  // root's kStartStuckFile and summed up in StuckReport), then ends them.
  int Launch();
  // What the last Launch said of its processes when it ran out of time; empty when it ended in time.
  const std::string &StuckReport() const { return stuck_; }
  // Launch, again on another components' port while the one the harness picked was taken first by
  // another process (as Start does): for a case whose start is to fail at a step after that port's.
  int LaunchPastComponentsPort();
  // Launch, then waits for the daemon, for both ports to be ours and for a first answer over TLS.
  // Retries on other port pairs when another process took a port first. False with the reason.
  bool Start(std::string *why);

  // Takes as ours the daemon of this sandbox started some other way (it must be our child, see
  // BecomeSubreaper), so that Kill and the destructor end it. False when none appears in time.
  bool Adopt(std::chrono::milliseconds deadline = 15s);

  pid_t pid() const { return pid_; }
  bool Alive() const;
  // The daemon's inet sockets, as its network namespace lists them (/proc/PID/net: tcp, tcp6, udp, udp6,
  // raw, raw6, icmp, icmp6): each one's table, local address (text) and port (a raw socket's: its
  // protocol). A socket neither bound nor connected is in no table.
  struct InetSocket {
    std::string table, address;
    int port;
  };
  std::vector<InetSocket> InetSockets() const;
  // Sends sig to the daemon and waits for its end; the wait status, or -1 when it did not end in time.
  int SignalAndReap(int sig, std::chrono::milliseconds deadline = 30s);
  void Kill();

 private:
  pid_t FindDaemon() const;
  bool ComponentsPortTaken(int status, size_t said_before) const;
  bool OwnsPort(int port) const;
  // The inodes of the daemon's open sockets ("socket:[INODE]" of /proc/PID/fd).
  std::set<std::string> SocketInodes() const;

  Sandbox *box_;
  pid_t pid_ = -1;
  std::vector<std::string> env_;
  long fd_limit_ = 0;
  bool stdin_closed_ = false;
  std::string root_cwd_, root_name_;
  std::string program_;
  std::chrono::milliseconds launch_deadline_ = 120s;
  std::string stuck_;
};

// The file of a root where a launch that ran out of time says where its processes waited (kept with the
// logs of a failed case).
inline constexpr const char *kStartStuckFile = "/start-stuck.txt";
// Where the processes of launcher's tree wait. whole: each thread's name, state and wait channel (and its
// kernel frames, where they can be read), then gdb's stacks of every thread of each process, where gdb
// is on PATH, and the run log's lines still in an agent's buffer (dumped to buffer_file.PID). summary:
// the threads' lines, each agent thread's stack as one line of function names, and the end of what the
// agents' buffers held.
struct StartStuck {
  std::string whole, summary;
};
StartStuck StartStuckReport(pid_t launcher, const std::string &buffer_file);

// Raises the calling process's descriptor limit to its hard limit; the new soft limit.
long RaiseFdLimit();
// A field of /proc/<pid>/status in kB (VmRSS, VmSize ...); -1 when not found.
long ProcStatusKb(pid_t pid, const char *field);
// Open descriptors of a process; -1 when it cannot be read.
int OpenFdCount(pid_t pid);

// One 148-byte heartbeat record of a storage process (flag 0: a start record with its return and detail
// codes; 1: running), sealed with its CRC-32C and written whole into the FIFO. False when no reader
// holds the FIFO or it does not exist.
bool WriteProcessHeartbeat(const std::string &fifo, const std::string &name, const std::string &para, int flag,
                           int retcode = 0, int detail = 0);

// Answer statuses most cases check: success, and a tool code without a row (also the status before a
// handler).
constexpr int32_t kOk = 0;
constexpr int32_t kNoRow = 500001;

// Request bodies and failure messages: a value's own bytes (host order), a big-endian u32, text in a
// fixed-width field (cut or NUL-padded), lower-case hex, occurrences of what in text, the last n bytes
// of a long text.
template <typename T>
std::string Bytes(const T &v) {
  return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}
inline std::string U32(uint32_t v) { return Bytes(v); }
std::string Be32(uint32_t v);
std::string Field(const std::string &text, size_t width);
std::string Hex(const std::string &bytes);
size_t Count(const std::string &text, const std::string &what);
std::string Tail(const std::string &text, size_t n = 4000);

// One management frame as the management service writes it (big-endian header).
std::string Frame(uint32_t type, uint8_t version = 0, const std::string &body = "");
std::string Frame(uint32_t type, uint8_t version, uint32_t length, const std::string &bytes);
// The flow-trace frame that may precede a request.
std::string FlowFrame(uint64_t flow_id, uint64_t parent_seq, uint32_t length = 16);

// What came back on one connection.
struct Reply {
  bool connected = false;
  bool handshake = false;  // TLS only
  bool eof = false;        // the agent closed the connection (rather than the read timing out)
  bool resumable = false;  // TLS only: the agent handed out a session the client could resume
  std::string bytes;       // everything read until the end
  bool Answered() const { return bytes.size() >= 8; }
  int32_t status() const;
  uint32_t length() const;
  std::string body() const { return Answered() ? bytes.substr(8) : ""; }
  // Closed by the agent without a byte of an answer.
  bool DroppedSilently() const { return connected && eof && bytes.empty(); }
  std::string Describe() const;
};

// Management connections to the agent of one sandbox.
class Client {
 public:
  explicit Client(const Sandbox &box);
  ~Client();
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  // Sends the bytes (plain port or TLS port), half-closes nothing, and reads until the agent closes.
  Reply Plain(const std::string &bytes, std::chrono::milliseconds deadline = 20s) const;
  Reply Tls(const std::string &bytes, std::chrono::milliseconds deadline = 20s) const;
  // Sends the bytes and closes at once without reading (a peer that goes away mid-request).
  void PlainAndClose(const std::string &bytes) const;
  void TlsAndClose(const std::string &bytes) const;

  // Connections held open for the life of the returned handle.
  class Held {
   public:
    virtual ~Held() = default;
  };
  std::unique_ptr<Held> HoldPlain(const std::string &bytes) const;
  // Raw TCP on the TLS port, no handshake.
  std::unique_ptr<Held> HoldTcpOnTlsPort(const std::string &bytes) const;
  // Handshake done, then the bytes, then nothing.
  std::unique_ptr<Held> HoldTls(const std::string &bytes) const;

  // TLS handshake with the given client certificate and key (empty: none) against the sandbox CA.
  Reply TlsWith(const std::string &cert, const std::string &key, const std::string &bytes) const;

 private:
  const Sandbox &box_;
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace agent_prog
