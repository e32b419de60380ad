// The agent's life as a process: how signals end it or leave it running, a start-up step that fails,
// and the upgrade flag read from the node's upgrade status file. Each case has its own agent.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "agent_harness.h"
#include "scoped_umask.h"

namespace agent_prog {
namespace {

class AgentLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeSubreaper();
    port_ = PickPortPair();
    ASSERT_GT(port_, 0);
    std::string why;
    ASSERT_TRUE(box_.Lay(port_, &why)) << why;
  }
  void TearDown() override {
    agent_.Kill();
    ExpectNoSanitizerReport(box_);
  }
  void Start() {
    std::string why;
    ASSERT_TRUE(agent_.Start(&why)) << why;
  }

  Sandbox box_;
  AgentProcess agent_{&box_};
  int port_ = 0;
};

TEST_F(AgentLifecycle, SigtermEndsItByThatSignalWithTheRunLogWritten) {
  // Nothing reaches the file from the buffer on its own for 30 s: what is there came from the exit. The
  // start fills most of the 32 KiB buffer, so flow control is off: a full buffer is written, not dropped.
  box_.SetLogConf("ds_log_fflush_interval", "30000");
  box_.SetLogConf("flow_control", "0");
  // The root named as a user may name it, relative to the folder the agent starts in and through a link:
  // the agent takes it by its real path, which the command lines of its scripts carry (by the name as
  // given, the OpenSSL step's script check and the components' volume service refuse the start).
  // The link lies outside the root, as a user's would: a path through it is not under the root's own.
  Sandbox caller;
  ASSERT_FALSE(caller.dir().empty());
  std::filesystem::create_directory_symlink(box_.dir(), caller.Path("/root-link"));
  agent_.NameRoot(caller.dir(), "root-link");
  // Started under umask 000: what the agent makes in its root, the launcher's side before the daemon
  // detaches among it, is still writable by none but its user (checked at the end).
  const NrvScopedUmask mask(0);
  Start();
  Client client(box_);
  ASSERT_TRUE(client.Tls(Frame(0x7777)).Answered());
  std::string daemon_line = "Gone daemon,pid=" + std::to_string(agent_.pid());
  int status = agent_.SignalAndReap(SIGTERM);
  ASSERT_NE(-1, status) << "the agent did not end on SIGTERM";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
  std::string log = box_.RunLog();
  for (const std::string &line : {daemon_line, std::string("UVO_INIT: Start norvane agent end."),
                                  std::string("no find call function,version=0, request type=0x7777"),
                                  std::string("caught signal 15")}) {
    EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
  }
  // Every path it made, logged and passed to its scripts came from the real path: none by the name as
  // given, which after the daemon's move to "/" names a folder under "/" (the node's own paths). The
  // agent's folders are filled only once the root is settled.
  for (const std::string &file : {std::string("run log"), std::string("/calls")}) {
    SCOPED_TRACE(file);
    const std::string text = file == "run log" ? log : ReadFile(box_.Path(file));
    EXPECT_FALSE(text.empty());
    size_t at = text.find("root-link");
    EXPECT_EQ(std::string::npos, at) << text.substr(at == std::string::npos ? 0 : text.rfind('\n', at) + 1, 300);
  }
  // A stop on SIGTERM is the normal way to end it: an info line, not an error.
  size_t caught = log.find("caught signal 15");
  ASSERT_NE(std::string::npos, caught);
  size_t newline = log.rfind('\n', caught);
  size_t begin = newline == std::string::npos ? 0 : newline + 1;
  std::string line = log.substr(begin, caught - begin);
  EXPECT_NE(std::string::npos, line.find(" [INFO] ")) << line;
  EXPECT_EQ("", NrvGroupOrOthersWritable(box_.dir()));
}

// Started with its standard input closed (`<&-`), the agent fills it before a library's initializer can
// take the number: every program it runs, the launcher's before the daemon detaches among them, has its
// standard streams and reads /dev/null, and so does the agent that runs it.
TEST_F(AgentLifecycle, StartedWithoutStandardInputEveryProgramItRunsHasItsStandardStreams) {
  WriteFile(box_.Path("/streams"), "");
  agent_.CloseStandardInput();
  Start();
  // "<script> 0=T 1=T 2=T caller=PID NAME 0=T", a line each call of a stand-in script.
  std::istringstream lines(ReadFile(box_.Path("/streams")));
  int calls = 0, launchers = 0;
  std::string without, agent_without;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string script, own[3], caller, caller_name, caller_in;
    words >> script >> own[0] >> own[1] >> own[2] >> caller >> caller_name >> caller_in;
    if (caller_in.empty()) continue;  // a line still being written
    ++calls;
    if (own[0] != "0=/dev/null" || own[1] == "1=closed" || own[2] == "2=closed") without += line + "\n";
    // Through a shell the caller is the shell.
    if (caller_name != "norvane_agent") continue;
    if (caller_in != "0=/dev/null") agent_without += line + "\n";
    if (caller != "caller=" + std::to_string(agent_.pid())) ++launchers;
  }
  EXPECT_GT(calls, 0) << "no stand-in script was called";
  EXPECT_GT(launchers, 0) << "no stand-in script was called by the launcher";
  EXPECT_EQ("", without) << "programs without /dev/null on 0, or without 1 or 2";
  EXPECT_EQ("", agent_without) << "programs whose agent's standard input is not /dev/null";
}

class AgentDumps : public AgentLifecycle {};

// Both dumps in one agent run: the snapshot of SIGQUIT, then the core of a fatal signal.
TEST_F(AgentDumps, SigquitLeavesASnapshotAndItGoesOnThenAFatalSignalLeavesACoreAndExitsZero) {
  Start();
  const std::string core_file = box_.Path("/var/log/oam/uvo/core/bbox-agent.core.gz");
  {
    SCOPED_TRACE("SIGQUIT: a snapshot, and it goes on");
    ASSERT_EQ(0, kill(agent_.pid(), SIGQUIT));
    EXPECT_TRUE(WaitFor([&] { return box_.CoreFiles() == std::vector<std::string>{"bbox-agent.core.gz"}; }, 60s))
        << ::testing::PrintToString(box_.CoreFiles());
    std::string dump = ReadFile(core_file);
    ASSERT_GE(dump.size(), 2u);
    EXPECT_EQ("\x1f\x8b", dump.substr(0, 2)) << "not a gzip file";
    EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("Signal captured: 3"); })) << box_.RunLog();
    ASSERT_TRUE(agent_.Alive());
    Client client(box_);
    Reply r = client.Tls(Frame(0xF4C));
    EXPECT_TRUE(r.Answered() && r.status() == 0) << r.Describe();
    // The snapshot goes once it is whole, so that the core below is the fatal signal's own.
    ASSERT_TRUE(WaitFor([&] { return RunProgram({"/bin/gzip", "-t", core_file}).Exited(0); }, 30s))
        << "the snapshot never became a whole gzip file";
    ASSERT_EQ(0, remove(core_file.c_str()));
  }
  {
    SCOPED_TRACE("fatal signal: a core, and it exits 0");
    int status = agent_.SignalAndReap(SIGSEGV, 90s);
    ASSERT_NE(-1, status) << "the agent did not end after SIGSEGV";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    std::vector<std::string> cores = box_.CoreFiles();
    ASSERT_EQ(1u, cores.size()) << ::testing::PrintToString(cores);
    EXPECT_EQ("bbox-agent.core.gz", cores[0]);
    RunResult gz = RunProgram({"/bin/gzip", "-t", box_.Path("/var/log/oam/uvo/core/" + cores[0])});
    EXPECT_TRUE(gz.Exited(0)) << gz.err;
    EXPECT_TRUE(box_.RunLogHas("Signal captured: 11")) << box_.RunLog();
  }
}

// A refused server type and a failed inquiry end start-up by their two roads (the step's own code, the
// script's); which spellings the step refuses is ServerTypeStep's, a unit case of agent/core.
TEST_F(AgentLifecycle, UnsupportedServerTypeStopsStartUpWithTheLogWritten) {
  struct {
    const char *name;
    const char *reply;
    const char *line;
  } const cases[] = {
      {"unknown type", "result=0;value=Bogus;", "unsupport server type, type=Bogus"},
      {"script failed", "result=1;value=X86-Server;", "get server type failed"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    box_.AddReply(std::string("norvane_inqury_server_type.sh * ") + c.reply);
    size_t seen = box_.RunLog().size();
    int status = agent_.Launch();
    EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
    // The buffered lines of this start were written before the exit.
    std::string log = box_.RunLog();
    ASSERT_GE(log.size(), seen);
    log = log.substr(seen);
    for (const char *line : {c.line, "UVO_INIT: Init uvo module step (16:GetServerType) failed."}) {
      EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
    }
    // It stopped there: no later step ran and it never became a daemon.
    EXPECT_EQ(std::string::npos, log.find("step (18:UvoEpoll)")) << log;
    EXPECT_EQ(std::string::npos, log.find("Gone daemon")) << log;
  }
}

// Components reach the agent on its components' port: a start that cannot listen there is refused with
// one line naming the port and who holds it, instead of leaving the components to that holder. The
// message library's own line about it is in the run log.
TEST_F(AgentLifecycle, ComponentsPortHeldByAnotherProcessRefusesTheStart) {
  std::string why;
  const int held = box_.HoldServicePort(&why);
  ASSERT_GE(held, 0) << why;
  std::string comm = ReadFile("/proc/self/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  const int status = agent_.Launch();
  close(held);
  EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
  if (status == 0) (void)agent_.Adopt(15s);  // started after all: ended by TearDown
  const std::string cause = "cannot listen on 127.0.0.1:" + std::to_string(box_.service_port()) + ": " +
                            strerror(EADDRINUSE) + ", held by pid " + std::to_string(getpid()) + " (" + comm + ")";
  const std::string said = box_.AgentOutput();
  EXPECT_NE(std::string::npos, said.find(":SessionMgnt) failed. " + cause + " (run log ")) << said;
  EXPECT_EQ(said.find("norvane_agent: not started:"), said.rfind("norvane_agent: not started:")) << said;
  EXPECT_TRUE(box_.RunLogHas("[tvuc,")) << box_.RunLog();
  EXPECT_TRUE(box_.RunLogHas(cause)) << box_.RunLog();
}

TEST_F(AgentLifecycle, UpgradeFlagRefusesTheListedTypeOnlyWhileUpgrading) {
  // The one listed type is all ones: with the flag up it gets 50400004, other commands still run.
  WriteFile(box_.Path("/opt/kelvane/upgrade_status"), "in_upgrade_or_rollback=true\n");
  agent_.SetEnv({"NORVANE_TEST_SECOND_MS=100"});  // the flag's 30-s read lasts 3 s
  Start();
  Client client(box_);
  Reply before = client.Tls(Frame(0xFFFFFFFF));
  ASSERT_TRUE(before.Answered()) << before.Describe();
  // The flag is read every 30 s of the schedule clock; the first read may not have come yet.
  if (before.status() != 50400004) {
    EXPECT_EQ(33759869, before.status());
  }
  EXPECT_TRUE(WaitFor([&] { return client.Tls(Frame(0xFFFFFFFF)).status() == 50400004; }, 60s))
      << box_.RunLog();
  Reply other = client.Tls(Frame(0xF4C));
  EXPECT_TRUE(other.Answered() && other.status() == 0) << other.Describe();

  // Anything but exactly "true" ends it at the next read.
  WriteFile(box_.Path("/opt/kelvane/upgrade_status"), "in_upgrade_or_rollback=TRUE\n");
  EXPECT_TRUE(WaitFor([&] { return client.Tls(Frame(0xFFFFFFFF)).status() == 33759869; }, 60s))
      << box_.RunLog();
}

}  // namespace
}  // namespace agent_prog
