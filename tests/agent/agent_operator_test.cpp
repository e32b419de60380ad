// What a person who starts the agent by hand sees: a launcher that returns under a pipe once the daemon
// has detached, a refusal to start that says why on standard error, and a management client that names
// the statuses it gets and refuses what it cannot parse.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_harness.h"
#include "pick_port.h"
#include "utility/request_layouts.h"
#include "utility/norvane_agent_err.h"

namespace agent_prog {
namespace {

class AgentOperator : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeSubreaper();
    int port = PickPortPair();
    ASSERT_GT(port, 0);
    std::string why;
    ASSERT_TRUE(box_.Lay(port, &why)) << why;
  }
  void TearDown() override {
    agent_.Kill();
    ExpectNoSanitizerReport(box_);
  }
  // The launcher run as `norvane_agent | cat` would run it: its standard output and error on pipes that
  // are read to their end.
  RunResult LaunchUnderPipes() {
    return RunProgram({BinDir() + "/norvane_agent"}, "", 120s, {"NORVANE_ROOT=" + box_.dir()});
  }

  Sandbox box_;
  AgentProcess agent_{&box_};
};

// One daemon for both: the one the caller's pipes started is the one the client then asks.
TEST_F(AgentOperator, PipesOfTheCallerEndOnceTheDaemonHasDetachedAndTheClientNamesTheStatusesItGets) {
  {
    SCOPED_TRACE("the caller's pipes");
    // Start-up of a sanitizer build on a loaded machine takes tens of seconds; the deadline only bounds
    // a daemon that keeps the pipes.
    RunResult r = LaunchUnderPipes();
    bool adopted = agent_.Adopt();
    EXPECT_TRUE(r.Exited(0)) << "wait status " << r.status << "\n" << r.err;
    EXPECT_TRUE(r.streams_ended) << "the daemon kept the caller's standard output or error open";
    ASSERT_TRUE(adopted) << "no daemon\n" << box_.RunLog();
    // It ended its hold on the pipes by detaching, not by dying: it is alive and answers.
    Client client(box_);
    EXPECT_TRUE(WaitFor([&] { return client.Tls(Frame(0xF4C), 3s).Answered(); }, 60s)) << box_.RunLog();
    EXPECT_TRUE(agent_.Alive());
  }
  {
    SCOPED_TRACE("the client's statuses");
    // One client run per case; the handshakes of a sanitizer build on a loaded machine take seconds
    // each, so only the cases that need the agent talk to it, and they are few.
    const std::vector<std::string> tls = {"--tls", "--port", std::to_string(box_.tls_port()), "--ca", box_.CaFile(),
                                          "--cert", box_.CertFile(), "--key", box_.KeyFile()};
    const std::vector<std::string> plain = {"--port", std::to_string(box_.port())};
    // Each port spoken to in the other's protocol, and TLS without a client certificate.
    const std::vector<std::string> plain_to_tls = {"--port", std::to_string(box_.tls_port())};
    const std::vector<std::string> tls_to_plain = {"--tls", "--port", std::to_string(box_.port()), "--ca", box_.CaFile(),
                                                   "--cert", box_.CertFile(), "--key", box_.KeyFile()};
    const std::vector<std::string> no_cert = {"--tls", "--port", std::to_string(box_.tls_port()), "--ca", box_.CaFile()};
    struct Case {
      const char *name;
      const std::vector<std::string> *to;
      std::vector<std::string> args;
      int exit_code;
      const char *out;  // standard output, whole
      std::string err;  // found in standard error ("": anything)
    };
    const Case cases[] = {
        {"no handler", &tls, {"--type", "0x7777"}, 3, "status=33759869 (DA_ERR_NOT_SUPPORT_FUNCTION) length=0\n", ""},
        {"message version too new", &tls, {"--type", "0xF4C", "--version", "53"}, 3,
         "status=543020 (DA_ERR_NO_SUPPORT_VERSION) length=0\n", ""},
        {"success keeps the bare number", &tls, {"--type", "0xF4C"}, 0, "status=0 length=4\nbody=01000000\n", ""},
        {"tool code without a row", &plain, {"--type", "0x511"}, 3, "status=500001 (DA_ERR_TYPE) length=0\n", ""},
        {"plain port while TLS is on", &plain, {"--type", "0xF4C"}, 2, "no answer\n",
         "The likely reason: TLS is on (always, whatever norvane_openssl_switch says, 0 included)"},
        {"flow frame on the plain port", &plain, {"--type", "0x511", "--flow", "1:2"}, 2, "no answer\n",
         "The likely reason: TLS is on"},
        {"plain request to the TLS port", &plain_to_tls, {"--type", "0x511"}, 2, "no answer\n",
         "is the agent's TLS port"},
        // The port it belonged on is the one the sandbox recorded, not a guess.
        {"TLS request to the plain port", &tls_to_plain, {"--type", "0xF4C"}, 2, "",
         "its TLS port is " + std::to_string(box_.tls_port())},
        {"no client certificate", &no_cert, {"--type", "0xF4C"}, 2, "no answer\n",
         "no --cert/--key: an agent that verifies its peers"},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // A sanitizer build's handshakes on a loaded machine take seconds: more than the client's own
      // few seconds of patience.
      std::vector<std::string> argv = {BinDir() + "/nrv_mgmt_client", "--timeout", "60"};
      argv.insert(argv.end(), c.to->begin(), c.to->end());
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      RunResult r = RunProgram(argv);
      ASSERT_FALSE(r.timed_out);
      EXPECT_TRUE(r.Exited(c.exit_code)) << "wait status " << r.status << "\n" << r.out << r.err;
      EXPECT_EQ(c.out, r.out) << r.err;
      EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    }
    // A text answer is shown as text too: the node version, as --version shows it.
    RunResult version = MgmtOverTls(box_, "0x9");
    RunResult shown = RunProgram({BinDir() + "/norvane_agent", "--version"});
    ASSERT_EQ(0u, shown.out.find("version=")) << shown.out;
    const std::string text = "\ntext=" + shown.out.substr(8, shown.out.find('\n') - 8) + "\n";
    EXPECT_NE(std::string::npos, version.out.find(text)) << version.out << "\nwanted: " << text;
  }
}

TEST_F(AgentOperator, RefusalToStartSaysWhyOnStandardError) {
  struct Case {
    const char *name;
    const char *file;     // under the root
    std::string content;  // "-": the file is removed
    bool prepend;         // content goes before the file's own lines (the first of a key wins)
    const char *step;
    const char *reason;  // begins the reason, which names the file after it
    const char *after;   // follows the file's name
    const char *dropped = nullptr;  // the key whose lines are taken out of the file first
  };
  const Case cases[] = {
      {"no agent settings", "/opt/kelvane/agent/conf/norvane_agent_conf", "-", false, "(4:UvoConf) failed.",
       "error number = 2, error string = No such file or directory, file name = ", ""},
      // A required setting whose range is its own: the number read (0 for a text without digits) is
      // refused, the value named as written, blanks the key reader stops at included.
      {"required port no number", "/opt/kelvane/agent/conf/norvane_agent_conf", "norvane_agent_port=abc\n", true,
       "(4:UvoConf) failed.", "get listen port error,listen_port=0 (norvane_agent_port=\"abc\" in ", " refused)"},
      {"required port with blanks", "/opt/kelvane/agent/conf/norvane_agent_conf", "norvane_agent_port= 7000 \n",
       true, "(4:UvoConf) failed.", "get listen port error,listen_port=0 (norvane_agent_port=\" 7000 \" in ",
       " refused)"},
      {"monitor period beyond an int", "/opt/kelvane/agent/conf/norvane_agent_conf",
       "norvane_agent_disk_monitor_time=99999999999999\n", true, "(4:UvoConf) failed.",
       "get disk monitor time  error,disk_monitor_time=2147483647 (norvane_agent_disk_monitor_time=\"99999999999999\" "
       "in ",
       " refused)"},
      {"over-long settings line", "/opt/kelvane/agent/conf/norvane_agent_conf",
       "pad=" + std::string(20 << 20, 'x') + "\n", true, "(4:UvoConf) failed.", "line 1 of ",
       " is longer than 1023 bytes"},
      // The setting and what is wrong with it, never its value (a secret).
      {"malformed key-derivation constant", "/opt/kelvane/agent/conf/norvane_agent_conf",
       "tesk_kdf_constant=0123abcd\n", true, "(5:OpenSSL) failed.",
       "NORVANE_TESK_Initialize failed 1: the setting tesk_kdf_constant in ",
       " is 8 characters long, not 64 hexadecimal digits (its value is a secret: not shown)"},
      // Its absence: the key store, made under the node's own constant, does not load under the shipped
      // one; the refusal names the setting and the file, as for every missing setting.
      {"no key-derivation constant", "/opt/kelvane/agent/conf/norvane_agent_conf", "", true, "(5:OpenSSL) failed.",
       "NORVANE_TESK_Initialize failed 1: tesk_kdf_constant in ",
       " is missing: the key store (", "tesk_kdf_constant"},
      {"broken private key", "/opt/kelvane/agent/conf/ssl/uvo_server.key", "not a key\n", false, "(5:OpenSSL) failed.",
       "load private key failed, ret=0, file name = ", ": "},
      // What is wrong with it, as OpenSSL says.
      {"broken certificate", "/opt/kelvane/agent/conf/ssl/uvo_server.cer", "not a certificate\n", false,
       "(5:OpenSSL) failed.", "load CA for self failed, ret=0, file name = ", ": no start line"},
      {"broken trusted CA", "/opt/kelvane/agent/conf/ssl/rootCA.cer", "not a certificate\n", false,
       "(5:OpenSSL) failed.", "load trust rootCAs failed, ret=0, file name = ", ": "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = box_.Path(c.file);
    const std::string kept = ReadFile(path);
    ASSERT_FALSE(kept.empty());
    std::string own = kept;
    if (c.dropped != nullptr) {
      own.clear();
      std::istringstream lines(kept);
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind(std::string(c.dropped) + "=", 0) != 0) own += line + "\n";
      }
    }
    if (c.content == "-") {
      ASSERT_EQ(0, unlink(path.c_str()));
    } else {
      WriteFile(path, c.prepend ? c.content + own : c.content);
    }
    size_t seen = box_.RunLog().size();
    RunResult r = LaunchUnderPipes();
    WriteFile(path, kept);
    if (r.Exited(0)) {
      agent_.Adopt();  // started after all: ended by TearDown
      ADD_FAILURE() << "started without " << c.file;
      return;
    }
    EXPECT_TRUE(r.Exited(1)) << "wait status " << r.status;
    // One line: what stopped, why, naming the file, and where the run log is.
    const std::string want = std::string(c.reason) + path + c.after;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_EQ(0u, r.err.find("norvane_agent: not started: UVO_INIT: Init uvo module step ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.step)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(want)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(box_.Path("/var/log/oam/uvo/run/norvane_agent.log"))) << r.err;
    // The same reason is in the run log.
    std::string log = box_.RunLog();
    ASSERT_GE(log.size(), seen);
    EXPECT_NE(std::string::npos, log.find(want, seen)) << log.substr(seen);
    // Neither the constant written nor the one taken out is shown.
    for (const std::string &text : {c.content, kept}) {
      const size_t at = text.find("tesk_kdf_constant=");
      if (at == std::string::npos || (at != 0 && text[at - 1] != '\n')) continue;
      const std::string value = text.substr(at + 18, text.find('\n', at) - at - 18);
      EXPECT_EQ(std::string::npos, r.err.find(value)) << r.err;
      EXPECT_EQ(std::string::npos, log.find(value, seen)) << log.substr(seen);
    }
  }
}

// Nothing is sent for these: no agent is needed, only a port number nobody listens on.
TEST(ManagementClient, RefusesWhatItCannotParse) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int exit_code;
    const char *err;  // found in standard error
  };
  const Case cases[] = {
      {"type not a number", {"--port", "9", "--type", "zzz"}, 1, "--type 'zzz' refused"},
      {"type with trailing junk", {"--port", "9", "--type", "12abc"}, 1, "--type '12abc' refused"},
      {"type beyond 32 bits", {"--port", "9", "--type", "0x100000000"}, 1, "--type '0x100000000' refused"},
      {"negative type", {"--port", "9", "--type", "-1"}, 1, "--type '-1' refused"},
      {"empty type", {"--port", "9", "--type", ""}, 1, "--type '' refused"},
      {"port not a number", {"--port", "6O99", "--type", "1"}, 1, "--port '6O99' refused"},
      {"port out of range", {"--port", "70000", "--type", "1"}, 1, "--port '70000' refused"},
      {"port zero", {"--port", "0", "--type", "1"}, 1, "--port '0' refused"},
      {"message version above 255", {"--port", "9", "--type", "1", "--version", "256"}, 1, "--version '256' refused"},
      {"pad not a number", {"--port", "9", "--type", "1", "--pad", "x"}, 1, "--pad 'x' refused"},
      {"flow parent not a number", {"--port", "9", "--type", "1", "--flow", "1:x"}, 1, "--flow '1:x' refused"},
      {"flow without a colon", {"--port", "9", "--type", "1", "--flow", "12"}, 1, "--flow '12' refused"},
      {"odd hex body", {"--port", "9", "--type", "1", "--body-hex", "abc"}, 1,
       "--body-hex 'abc' refused: an odd number of hex digits (3)"},
      {"letters past f", {"--port", "9", "--type", "1", "--body-hex", "zz"}, 1,
       "--body-hex 'zz' refused: not hex digits (byte 1 of the hex text, counting from 1, is no hex digit)"},
      {"a sign before the digits", {"--port", "9", "--type", "1", "--body-hex", "-1"}, 1,
       "--body-hex '-1' refused: not hex digits"},
      {"a blank on the command line", {"--port", "9", "--type", "1", "--body-hex", "00 11"}, 1,
       "--body-hex '00 11' refused: not hex digits (byte 3 of the hex text, counting from 1, is no hex digit)"},
      {"hex and text bodies together", {"--port", "9", "--type", "1", "--body-hex", "00", "--body-text", "x"}, 1,
       "--body-text after --body-hex refused: a request has one body"},
      {"text, then hex", {"--port", "9", "--type", "1", "--body-text", "x", "--body-hex", "00"}, 1,
       "--body-hex after --body-text refused"},
      {"a body given twice", {"--port", "9", "--type", "1", "--body-hex", "00", "--body-hex", "11"}, 1,
       "--body-hex after --body-hex refused"},
      {"unknown argument", {"--port", "9", "--typo", "1"}, 1, "unknown argument '--typo'"},
      {"value missing", {"--port", "9", "--type"}, 1, "--type needs a value"},
      {"no port", {"--type", "1"}, 1, "--port is needed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {BinDir() + "/nrv_mgmt_client"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = RunProgram(argv);
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(r.Exited(c.exit_code)) << "wait status " << r.status << "\n" << r.out << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("usage: nrv_mgmt_client")) << r.err;
  }
  RunResult help = RunProgram({BinDir() + "/nrv_mgmt_client", "--help"});
  EXPECT_TRUE(help.Exited(0)) << "wait status " << help.status;
  EXPECT_EQ(0u, help.out.find("usage: nrv_mgmt_client --port P")) << help.out;
  EXPECT_NE(std::string::npos, help.out.find("[--body-hex HEX|- | --body-text TEXT|-]")) << help.out;
  EXPECT_NE(std::string::npos, help.out.find("Use these for a body that\n                    holds a secret")) << help.out;
  EXPECT_EQ("", help.err);
  // The help teaches the commands: the same table --list prints, a row per command with its name.
  RunResult list = RunProgram({BinDir() + "/nrv_mgmt_client", "--list"});
  EXPECT_TRUE(list.Exited(0)) << "wait status " << list.status;
  EXPECT_NE(std::string::npos, help.out.find(list.out)) << help.out;
  for (const char *row : {"  0xF4C      0        query ctx verify", "  0x9        0        get node version",
                          "  0x502      0        tool query all disk"}) {
    EXPECT_NE(std::string::npos, list.out.find(row)) << row << "\n" << list.out;
  }
}

// The bytes of the one request the client sends with args, standard input given: a loopback peer
// takes it whole and answers status 0. "" when the client sent nothing or failed.
std::string SentRequest(const std::vector<std::string> &args, const std::string &stdin_text, RunResult *run) {
  int port = 0;
  const int fd = NrvListenOnLoopback(&port);
  if (fd < 0) return "";
  std::string got;
  std::thread peer([fd, &got] {
    int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    auto take = [&](size_t n) {
      while (n > 0) {
        char buf[4096];
        ssize_t r = recv(conn, buf, std::min(n, sizeof(buf)), 0);
        if (r <= 0) return false;
        got.append(buf, static_cast<size_t>(r));
        n -= static_cast<size_t>(r);
      }
      return true;
    };
    if (take(8)) {
      uint32_t word = 0;
      memcpy(&word, got.data() + 4, 4);
      if (take(ntohl(word) & 0xFFFFFF)) {
        int32_t answer[2] = {0, 0};
        (void)send(conn, answer, sizeof(answer), MSG_NOSIGNAL);
      }
    }
    close(conn);
  });
  std::vector<std::string> argv = {BinDir() + "/nrv_mgmt_client", "--port", std::to_string(port), "--type", "0xF01"};
  argv.insert(argv.end(), args.begin(), args.end());
  *run = RunProgram(argv, stdin_text);
  // A client that failed before connecting: the peer is let go by a connection of the test's own,
  // closed at once, which it reads to its end.
  if (!run->Exited(0)) {
    const int wake = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (wake >= 0) {
      (void)connect(wake, reinterpret_cast<sockaddr *>(&to), sizeof(to));
      close(wake);
    }
  }
  peer.join();
  close(fd);
  return run->Exited(0) ? got : "";
}

// A body given as "-" is read from standard input, so that a secret stays off the command line (any
// user reads /proc/PID/cmdline): the same request as the body given on it. Text is taken as it
// stands, line ends and all; hex digits may come with blanks and line ends between them.
TEST(ManagementClient, ReadsABodyFromStandardInput) {
  struct Case {
    const char *name;
    std::vector<std::string> args;   // the body on the command line
    std::vector<std::string> piped;  // the body on standard input ...
    std::string stdin_text;          // ... which holds this
  };
  const Case cases[] = {
      {"text", {"--body-text", "sys_para=pass word"}, {"--body-text", "-"}, "sys_para=pass word"},
      {"text with its line ends", {"--body-text", " one\ntwo\n\n"}, {"--body-text", "-"}, " one\ntwo\n\n"},
      {"hex", {"--body-hex", "DEADbeef0001"}, {"--body-hex", "-"}, "DE AD\nbe\tef\r\n00 01\n"},
      {"hex padded", {"--body-hex", "0102", "--pad", "8"}, {"--body-hex", "-", "--pad", "8"}, "01 02\n"},
      {"no hex digits at all", {"--body-text", ""}, {"--body-hex", "-"}, " \n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult by_args, by_stdin;
    const std::string expected = SentRequest(c.args, "", &by_args);
    EXPECT_TRUE(by_args.Exited(0)) << "wait status " << by_args.status << "\n" << by_args.err;
    ASSERT_GE(expected.size(), 8u);
    const std::string piped = SentRequest(c.piped, c.stdin_text, &by_stdin);
    EXPECT_TRUE(by_stdin.Exited(0)) << "wait status " << by_stdin.status << "\n" << by_stdin.err;
    EXPECT_EQ(Hex(expected), Hex(piped));
  }

  // What is wrong with standard input is named by its place, never by what it holds, before anything is
  // sent.
  struct Refused {
    const char *name;
    std::vector<std::string> args;
    std::string stdin_text;
    const char *err;
  };
  const Refused refused[] = {
      {"a byte that is no hex digit", {"--body-hex", "-"}, "00 11\nsecret",
       "--body-hex '-' refused: standard input is not hex digits (byte 7 of standard input, counting from 1, is no hex digit, blank or line end)"},
      {"an odd number of digits", {"--body-hex", "-"}, "0 1 2\n",
       "--body-hex '-' refused: standard input holds an odd number of hex digits (3)"},
      {"standard input and a body on the command line", {"--body-text", "-", "--body-hex", "00"}, "secret",
       "--body-hex after --body-text refused"},
  };
  for (const Refused &c : refused) {
    SCOPED_TRACE(c.name);
    RunResult r;
    EXPECT_EQ("", SentRequest(c.args, c.stdin_text, &r));
    EXPECT_TRUE(r.Exited(1)) << "wait status " << r.status << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("secret")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("connect")) << r.err;
  }
}

// What is wrong with the TLS material is named before anything is sent, and a peer that never answers
// ends the client at its own time-out. Nothing listens on the port of the refusals.
TEST(ManagementClient, NamesMissingMaterialAndStopsWaiting) {
  Sandbox box;
  const std::string ca = box.Path("/ca.crt");
  WriteFile(ca, "not a certificate\n");
  const std::string gone = box.Path("/gone.crt");
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *err;
  };
  const Case cases[] = {
      {"TLS without a CA", {"--tls", "--port", "9", "--type", "1"}, "--tls needs --ca"},
      {"a CA file that is not there", {"--tls", "--port", "9", "--ca", gone, "--type", "1"}, "--ca "},
      {"a certificate without its key", {"--tls", "--port", "9", "--ca", ca, "--cert", ca, "--type", "1"},
       "--cert without --key"},
      {"a key file that is not there", {"--tls", "--port", "9", "--ca", ca, "--cert", ca, "--key", gone, "--type", "1"},
       "--key "},
      {"a CA that is no certificate", {"--tls", "--port", "9", "--ca", ca, "--type", "1"}, "is no CA certificate"},
      {"TLS material without --tls", {"--port", "9", "--ca", ca, "--type", "1"}, "are for --tls"},
      {"a time-out of 0", {"--port", "9", "--type", "1", "--timeout", "0"}, "--timeout '0' refused"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {BinDir() + "/nrv_mgmt_client"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = RunProgram(argv);
    EXPECT_TRUE(r.Exited(1)) << "wait status " << r.status << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("connect to")) << "it tried to connect: " << r.err;
  }
  // A peer that takes the connection and never answers.
  int port = 0;
  const int fd = NrvListenOnLoopback(&port);
  ASSERT_GE(fd, 0);
  RunResult silent = RunProgram({BinDir() + "/nrv_mgmt_client", "--port", std::to_string(port), "--type", "0x511",
                                 "--timeout", "1"});
  close(fd);
  ASSERT_FALSE(silent.timed_out);
  EXPECT_TRUE(silent.Exited(2)) << "wait status " << silent.status << "\n" << silent.err;
  EXPECT_NE(std::string::npos, silent.err.find("no answer within 1 s (--timeout)")) << silent.err;
}

// A plain port that closes a tool command's connection without answering is what a local user the
// agent does not admit gets: the client says so and where the agent names the user, the run log of
// the sandbox that records the port (of the agent's root when the record is another port's or there
// is none). Any other command it closes for want of TLS: the client names the TLS port below the one
// it was sent to, whichever port the sandbox records. The agent stands in: a loopback peer that resets
// every connection at once, as the agent does a peer it refuses, the client's probe for TLS (made where
// no sandbox records the port) too.
TEST(ManagementClient, SaysWhyAPlainPortClosedWithoutAnswering) {
  Sandbox box;
  const std::string unnamed = "var/log/oam/uvo/run/norvane_agent.log under the agent's root";
  struct Case {
    const char *name;
    const char *type;
    int recorded;     // the plain port the sandbox's settings name: 0 this one, 2 the one two above, -1 none
    std::string log;  // the run log the client names ("": a command the plain port does not take)
  };
  const Case cases[] = {
      {"port of the recorded sandbox", "0x502", 0, box.Path("/var/log/oam/uvo/run/norvane_agent.log")},
      // Not the one above either: that is the recorded agent's TLS port.
      {"another agent's port", "0x502", 2, unnamed},
      {"no sandbox recorded", "0x502", -1, unnamed},
      {"TLS command, port of the recorded sandbox", "0xF4C", 0, ""},
      {"TLS command, another agent's port", "0xF4C", 2, ""},
      {"TLS command, no sandbox recorded", "0xF4C", -1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int port = 0;
    const int fd = NrvListenOnLoopback(&port);
    ASSERT_GE(fd, 0);
    std::filesystem::remove_all(box.Path("/opt"));
    if (c.recorded >= 0) {
      std::filesystem::create_directories(box.Path("/opt/kelvane/agent/conf"));
      WriteFile(box.Path("/opt/kelvane/agent/conf/norvane_agent_conf"),
                "norvane_agent_port=" + std::to_string(port + c.recorded <= 65535 ? port + c.recorded : 1000) + "\n");
    }
    std::thread peer([fd] {
      for (int conn; (conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        const linger reset = {1, 0};
        setsockopt(conn, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(conn);
      }
    });
    RunResult r = RunProgram({BinDir() + "/nrv_mgmt_client", "--port", std::to_string(port), "--type", c.type}, "",
                             30s, {"NRV_SANDBOX_ROOT=" + box.dir(), "NORVANE_ROOT="});
    shutdown(fd, SHUT_RDWR);  // ends the peer's accept
    peer.join();
    close(fd);
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(r.Exited(2)) << "wait status " << r.status << "\n" << r.err;
    EXPECT_EQ("no answer\n", r.out);
    if (c.log.empty()) {
      EXPECT_NE(std::string::npos, r.err.find("the agent closed the connection without an answer. The likely "
                                              "reason: TLS is on"))
          << r.err;
      EXPECT_NE(std::string::npos, r.err.find("send this one with --tls to the TLS port (" + std::to_string(port - 1) +
                                              ")\n"))
          << r.err;
      continue;
    }
    EXPECT_NE(std::string::npos, r.err.find("the agent closed the connection without answering. Most often it "
                                            "refused this client's local user"))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find("its run log (" + c.log + ") names the user it refused")) << r.err;
  }
}

// A command whose body the agent reads from a fixed layout is described by --help TYPE, and a parse
// refusal of a request sent without a body says that the command takes one. The agent stands in: a
// loopback peer answering the first request with a status.
TEST(ManagementClient, NamesRequestBodies) {
  struct HelpCase {
    const char *type;
    int exit_code;
    std::vector<const char *> out;  // each found in standard output
  };
  const HelpCase helps[] = {
      {"0x22", 0, {"0x22 (version 0): query osd info", "Request body: 2 bytes exactly", "  0        2      pool_id"}},
      {"0x2C", 0, {"get iscsi info", "Request body: 16/64 bytes", "  0        16/64  manager_ip", "42-49, 51-52 (--version)"}},
      {"0x50E", 0, {"tool query process info", "  16/64    8      process_kind"}},
      {"0x1E",
       0,
       {"replace cache", "74 bytes or more", "  2        64     cache_esn", "  72       2      cache_slot_id"}},
      {"0xF02", 0, {"inqury disk", "  48       2      pool_id"}},
      {"0x36", 0, {"flush ssd cache", "4 bytes or more", "  0        2      pool_id", "host byte order"}},
      {"0x4F", 0, {"query flush ssd cache progress status", "  2        2      dev"}},
      {"0xA11", 0, {"check esn", "32 bytes or more", "  0        32     esn"}},
      {"0x912", 0, {"set alarm threshod", "a head of 4 bytes", "then alarm_thd_num records of 256 bytes each:",
                    "  128      128    value"}},
      {"0xB3", 0, {"query pool status", "a head of 34/82 bytes", "  16/64    2      pool_num",
                   "then pool_num records of 2 bytes each, the rest ignored:", "  0        2      pool_id"}},
      {"0x7D", 0, {"dynamic config vbs modify mng", "then total_para_num records of 104 bytes each:", "  96       8"}},
      {"0x89", 0, {"attach volume cli", "120/168 bytes exactly", "  16/64    96     vol_name"}},
      {"0x35", 0, {"delete storage pool", "4 bytes exactly", "  3        1      is_rollback_del", "a 2-byte body"}},
      {"0xF3A", 0, {"start check consistency", "20 bytes or more", "  16       2      batchNum"}},
      {"0x505", 0, {"tool log op", "52 bytes exactly", "  48       4      level", "host byte order"}},
      {"0xF58", 0, {"query ip", "320 bytes exactly", "  64       256    net_port"}},
      {"0xF100", 0, {"config ctrl ip info", "320 bytes exactly", "  192      128    port_list"}},
      {"0xF4B", 0, {"check component node", "166 bytes exactly", "  164      2      nodeid"}},
      {"0xF96", 0, {"delete policy routes", "194 bytes exactly", "  64       2      prefix"}},
      {"0xF95",
       0,
       {"set policy routes", "a head of 1 bytes", "  0        1      count",
        "then count records of 194 bytes each:", "  130      64     port_name"}},
      {"0x45",
       0,
       {"set net info", "  36       4      port_num", "then port_num records of 196 bytes each, the rest ignored",
        "  164      32     pcibus"}},
      {"0xB20", 0, {"set control plane gateway", "16/64 bytes or more", "  0        16/64  gateway"}},
      {"0xF8C", 0, {"config trelm network", "1537 bytes or more", "  1536     1      onlyAddRepFlag"}},
      {"0xF16", 0, {"subhealth ping event", "104 bytes exactly", "  72       1      storage_net_type"}},
      {"0x115", 0, {"delete  server IP", "260 bytes or more", "  256      4      vlan_id", "host byte order"}},
      {"0x4D", 0, {"config uplink port rule", "36/84 bytes or more", "  16       4      vlan_id", "big-endian",
                   "  20       16/64  iscsi_ip"}},
      {"0xF28", 0, {"stop process when poweroff", "356 bytes exactly", "  68       32     process_type"}},
      {"0x521", 0, {"tool notify vbs update driver", "818/866 bytes or more", "  48/96    2      op_type"}},
      {"0xF48", 0, {"set component metadata", "a head of 326 bytes", "  324      2      vol_num",
                    "then vol_num records of 372 bytes each", "  370      2      slot"}},
      {"0xFA5", 0, {"start daz repair", "a head of 68 bytes", "then num records of 92 bytes each",
                    "  24       64     dazRepairIp"}},
      {"0xFAC", 0, {"change daz meta config", "44 bytes exactly", "  40       4      service_type"}},
      {"0xF19", 0, {"dynamic modify parameter", "not read from a fixed layout"}},
      {"0xF66", 0, {"set lld switch", "84/132 bytes or more", "  16/64    4      lld_switch"}},
      {"0x702", 0, {"daz system poweroff", "640 bytes or more", "  0        640    cmServerIp"}},
      {"0x701", 0, {"query storage pool capacity from block", "676 bytes exactly", "  644      32     poolIds"}},
      {"0x836",
       0,
       {"batch query process status from olm", "Request body: a head of 4 bytes", "  0        4      processNum",
        "then processNum records of 4 bytes each:\n", "  0        4      lsid"}},
      {"0x2A", 0, {"add iscsi", "Request body: 92/140 bytes or more", "  16/64    64     ip", "  80/128   4      port"}},
      {"0xF4F", 0, {"fast knick out disk", "2629 bytes or more", "  5        2592   osds"}},
      {"0xF38", 0,
       {"uvi transfer file to local", "Request body: a head of 260 bytes:", "  4        256    file_name",
        "then content_len records of 1 bytes each, the rest ignored", "  0        1      content"}},
      {"0xB310", 0, {"modify lumac password", "576 bytes or more", "  320      256    newPwd             secret\n"}},
      {"0x780", 0, {"bakup_ccdb_metadata", "88/136 bytes or more", "  16/64    64     label"}},
      {"0x514", 0, {"upload file to manager", "277 bytes exactly", "  21       256    filepath"}},
      {"0x33", 0, {"add vbs to mdc", "a head of 3 bytes", "then vbs_num records of 39/135 bytes each:",
                   "  20/68    16/64  storage_ip"}},
      {"0x34", 0, {"delete vbs from mdc", "then vbs_num records of 4 bytes each:", "  0        4      vbs_id"}},
      {"0x24", 0, {"query progress info", "24/72 bytes exactly", "  16/64    8      process_kind"}},
      {"0x13", 0, {"stop norvane server", "1 bytes exactly", "  0        1      service"}},
      {"0x55A", 0, {"start server by type", "58/106 bytes exactly", "  48/96    2      pool_id", "host byte order"}},
      {"0xB39", 0, {"operate acl", "388 bytes exactly", "  32       4      controlClusterId"}},
      {"0xFB1", 0, {"fault recover", "68 bytes or more", "  64       4      op_type"}},
      {"0xF47", 0, {"certificate update", "1052/1100 bytes exactly", "certs[1].cert_encryped_passwd secret"}},
      {"0xF07", 0, {"check node of version 1", "a head of 38/86 bytes", "  36/84    2      media_num",
                    "then media_num records of 69 bytes each", "  5        64     dev_esn"}},
      {"0x43", 0, {"add opensm", "a head of 4 bytes", "big-endian", "then opensm_num records of 16 bytes each, the rest ignored"}},
      {"0xF46", 0, {"kms cfg info update", "2020/2068 bytes or more", "  1808/1856 212    wqv_passwd         secret"}},
      {"0xF04", 0, {"query cache", "a head of 51 bytes", "then cache_num records of 64 bytes each, the rest ignored",
                    "  49       2      cache_num"}},
      // Bodies of more than one form: each form, when it is sent, its size and fields.
      {"0xF00", 0,
       {"clear node", "Its request body takes 2 forms, told apart by their length:\n",
        "Form 1, without a ZooKeeper type, at every message version:\nRequest body: 115 bytes exactly:\n",
        "  83       32     esn", "Form 2, with a ZooKeeper type, at every message version:\nRequest body: 179 bytes exactly:\n",
        "  115      64     zkType"}},
      {"0x28", 0,
       {"change manager ip", "takes 2 forms, told apart by their length",
        "Form 1, the node's own address unchanged, at every message version:\nRequest body: 64/256 bytes exactly:\n",
        "  48/192   16/64  secondUviIp", "Request body: 80/320 bytes exactly:\n", "  64/256   16/64  uvoManagerIp",
        "the latter at message versions 42-49, 51-52 (--version)"}},
      {"0x105", 0,
       {"batch set ip", "takes 2 forms, told apart by the message version (--version):\n",
        "Form 1, short addresses, at message versions 0-41, 50:\nRequest body: 1608 bytes or more (the rest ignored):\n",
        "  1556     32     net_mask", "  1604     4      tx_limit",
        "Form 2, long addresses, at message versions 42-49, 51-52:\nRequest body: 1736 bytes or more",
        "  1604     64     net_mask"}},
      {"0x445", 0,
       {"0x445 (version 1): mdc info change of version1", "takes 4 forms, told apart by the message version",
        "at message version 0:\nRequest body: a head of 20 bytes:\n", "then mdc_info_len / 36 records of 36 bytes each",
        "at message versions 1-41, 50:\nRequest body: a head of 20 bytes:\n", "then mdc_info_len / 68 records",
        "at message versions 42-49, 51:\nRequest body: a head of 68 bytes:\n", "then mdc_info_len / 260 records",
        "at message version 52:\n", "then mdc_info_len / 644 records of 644 bytes each, the rest ignored:\n",
        "  130      512    mdc_be_ips"}},
      {"0x9", 0, {"get node version", "not read from a fixed layout"}},
      {"0x7FFF", 1, {}},
  };
  // One client run describes many types: a run per type took minutes on a loaded machine.
  std::vector<std::string> described;
  for (const HelpCase &c : helps) {
    if (c.exit_code == 0) described.push_back(c.type);
  }
  for (std::span<const BodyLayout *const> group : kBodyLayoutGroups) {
    for (const BodyLayout *l : group) {
      char code[16];
      snprintf(code, sizeof code, "0x%X", l->code);
      described.push_back(code);
    }
  }
  std::vector<std::string> argv = {BinDir() + "/nrv_mgmt_client", "--help"};
  argv.insert(argv.end(), described.begin(), described.end());
  RunResult all = RunProgram(argv);
  ASSERT_TRUE(all.Exited(0)) << "wait status " << all.status << "\n" << all.err;
  EXPECT_EQ(std::string::npos, all.out.find("usage:")) << all.out;
  // Each type's description, in the order asked: from its first line to the next type's.
  std::vector<size_t> starts;
  for (const std::string &type : described) {
    char head[32];
    snprintf(head, sizeof head, "\n0x%lX (version ", strtoul(type.c_str(), nullptr, 16));
    const size_t start = ("\n" + all.out).find(head, starts.empty() ? 0 : starts.back() + 1);
    ASSERT_NE(std::string::npos, start) << type << " not described in turn";
    starts.push_back(start);
  }
  starts.push_back(all.out.size());
  std::vector<std::string> sections;
  for (size_t k = 0; k + 1 < starts.size(); ++k) sections.push_back(all.out.substr(starts[k], starts[k + 1] - starts[k]));
  size_t next = 0;
  for (const HelpCase &c : helps) {
    SCOPED_TRACE(c.type);
    if (c.exit_code != 0) {
      RunResult r = RunProgram({BinDir() + "/nrv_mgmt_client", "--help", c.type});
      EXPECT_TRUE(r.Exited(c.exit_code)) << "wait status " << r.status << "\n" << r.out << r.err;
      EXPECT_EQ(std::string::npos, r.out.find("usage:")) << r.out;
      continue;
    }
    const std::string &out = sections[next++];
    for (const char *line : c.out) EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
  }
  // Every described body belongs to a command the agent serves, and --help prints each of its forms'
  // fields.
  for (std::span<const BodyLayout *const> group : kBodyLayoutGroups) {
    for (const BodyLayout *l : group) {
      SCOPED_TRACE(described[next]);
      const std::string &out = sections[next++];
      EXPECT_NE(std::string::npos, out.find("Request body: ")) << out;
      for (const BodyLayout *f = l; f != nullptr; f = f->next_form) {
        if (f->form != nullptr) EXPECT_NE(std::string::npos, out.find(f->form)) << out;
        for (size_t i = 0; i < f->count; ++i) EXPECT_NE(std::string::npos, out.find(f->fields[i].name)) << out;
        for (size_t i = 0; i < f->record_count; ++i) {
          EXPECT_NE(std::string::npos, out.find(f->record[i].name)) << out;
        }
      }
    }
  }

  struct AnswerCase {
    const char *name;
    const char *type;
    std::vector<std::string> body;  // client arguments giving a body
    int status;
    const char *hint;  // "": no hint line
  };
  const AnswerCase answers[] = {
      {"a fixed layout, no body", "0x22", {}, DA_ERR_ANALYZE_REQ_HDR,
       "0x22 (query osd info) takes a request body and none was sent (--body-hex, --body-text); --help 0x22 names"},
      {"another layout, no body", "0x50E", {}, DA_ERR_PARA, "0x50E (tool query process info) takes a request body"},
      {"no fixed layout, no body", "0xF01", {}, DA_ERR_PARA,
       "0xF01 (set system parameter) takes a request body and none was sent (--body-hex, --body-text)\n"},
      {"a body sent", "0x22", {"--body-hex", "0001"}, DA_ERR_ANALYZE_REQ_HDR, ""},
      {"another status", "0x22", {}, DA_ERR_NOT_SUPPORT_FUNCTION, ""},
  };
  for (const AnswerCase &c : answers) {
    SCOPED_TRACE(c.name);
    int port = 0;
    const int fd = NrvListenOnLoopback(&port);
    ASSERT_GE(fd, 0);
    std::thread peer([fd, status = c.status] {
      int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      unsigned char head[8];
      size_t got = 0;
      while (got < sizeof(head)) {
        ssize_t n = recv(conn, head + got, sizeof(head) - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      // The answer head is in the agent's byte order, as the client reads it.
      int32_t answer[2] = {status, 0};
      (void)send(conn, answer, sizeof(answer), MSG_NOSIGNAL);
      close(conn);
    });
    std::vector<std::string> argv = {BinDir() + "/nrv_mgmt_client", "--port", std::to_string(port), "--type", c.type};
    argv.insert(argv.end(), c.body.begin(), c.body.end());
    RunResult r = RunProgram(argv);
    peer.join();
    close(fd);
    EXPECT_TRUE(r.Exited(3)) << "wait status " << r.status << "\n" << r.out << r.err;
    EXPECT_EQ(0u, r.out.find("status=" + std::to_string(c.status))) << r.out;
    if (*c.hint == '\0') {
      EXPECT_EQ(std::string::npos, r.err.find("takes a request body")) << r.err;
    } else {
      EXPECT_NE(std::string::npos, r.err.find(c.hint)) << r.err;
    }
  }
}

}  // namespace
}  // namespace agent_prog
