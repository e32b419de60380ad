#include "utility/oru_shell.h"

#include <limits.h>
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "utility/norvane_agent_err.h"
#include "utility/oru_cmd_mask.h"
#include "utility/oru_log.h"
#include "utility/oru_timer.h"
#include "utility/oru_test_sandbox.h"

namespace {

constexpr char kHandle[] = "/opt/kelvane/agent/script/norvane_agent_handle.sh";
constexpr char kTestScript[] = "/opt/kelvane/agent/script/norvane_stat.sh";  // white-listed, no stand-in

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sb_.laid()); }
  // A white-listed script that prints the file's bytes and exits with code.
  std::string ScriptPrinting(const std::string &output, int code = 0) {
    std::string out_file = sb_.Path("/case_output");
    oru_test::WriteFile(out_file, output);
    return sb_.WriteScript(kTestScript, "cat '" + out_file + "'; exit " + std::to_string(code));
  }
  // The run log at debug level, with no flood control, written by StopDebugLog.
  void StartDebugLog() {
    oru_test::WriteFile(sb_.Path("/opt/kelvane/agent/conf/log.cfg"), "oru_log_level=0\nflow_control=0\n", 0600);
    ASSERT_EQ(mkdir(sb_.Path("/var/log/oam/uvo/audit/bak").c_str(), 0700), 0);
    ASSERT_EQ(agent_nrv_timer_initialize(), 0);
    ASSERT_EQ(oru_log_init(), 0);
    norvane_agent_logger.oru_log_level = ORU_LOG_DEBUG;
  }
  std::string StopDebugLog() {
    oru_log_buf_to_file();
    std::string log = oru_test::ReadFile(sb_.Path("/var/log/oam/uvo/run/norvane_agent.log"));
    oru_log_exit();
    agent_nrv_timer_exit();
    return log;
  }
  oru_test::SandboxRoot sb_;
};

struct ReplyCase {
  const char *name;
  const char *output;
  int exit_code;
  nrv_s32 status;
  const char *value;  // null: not checked
};

constexpr ReplyCase kReplyCases[] = {
    {"success despite exit 1", "result=0;value=ok;", 1, 0, "ok"},
    {"result with line feed in value", "result=7;value=disk busy\n", 0, 7, "disk busy\n"},
    {"empty value", "result=0;value=", 0, DA_ERR_INNER_ERROR, nullptr},
    {"echo of empty value", "result=0;value=\n", 0, 0, "\n"},
    {"warning before reply", "warning: x\nresult=0;value=ok;", 0, DA_ERR_INNER_ERROR, nullptr},
    {"16-character result", "result=1234567890123456;value=x;", 0, DA_ERR_INNER_ERROR, nullptr},
    {"15-character result", "result=-00000000000042;value=x;", 0, -42, "x"},
    {"only first character counts", "result=02;value=x;", 0, 0, "x"},
    {"non-numeric result", "result=abc;value=x;", 0, 0, "x"},
    // Wrapped into an int these would read 0, success.
    {"result beyond an int", "result=4294967296;value=x;", 0, INT_MAX, "x"},
    {"negative result beyond an int", "result=-4294967296;value=x;", 0, INT_MIN, "x"},
    {"value ends at semicolon", "result=3;value=a;b;", 0, 3, "a"},
    {"nothing printed", "", 0, DA_ERR_INNER_ERROR, nullptr},
    {"garbage", "\x01\x02\xff garbage without form", 0, DA_ERR_INNER_ERROR, nullptr},
    {"exit 0 without reply", "done\n", 0, DA_ERR_INNER_ERROR, nullptr},
};

TEST_F(ShellTest, ReplyTable) {
  for (const ReplyCase &c : kReplyCases) {
    SCOPED_TRACE(c.name);
    std::string script = ScriptPrinting(c.output, c.exit_code);
    shell_rsp rsp{};
    rsp.status = -1;
    shell_operate(script.c_str(), &rsp, 10);
    EXPECT_EQ(rsp.status, c.status);
    if (c.value != nullptr) {
      EXPECT_STREQ(rsp.value, c.value);
    }
  }
}

TEST_F(ShellTest, NumericReplyBeyondAnIntIsNoSuccess) {
  // Cast to an int these results would read 0, success.
  struct Case {
    const char *output;
    int ret;
  };
  constexpr Case kCases[] = {{"result=4294967296;value=x;", INT_MAX},
                             {"result=-4294967296;value=x;", INT_MIN},
                             {"result=7;value=x;", 7}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.output);
    std::string script = ScriptPrinting(c.output);
    char value[16] = {0};
    EXPECT_EQ(OruExecShellWithoutSuInner(script.c_str(), 10, value, sizeof(value)), c.ret);
    EXPECT_STREQ(value, "x");
  }
}

TEST_F(ShellTest, LongValueIsCutTo1023) {
  std::string script = ScriptPrinting("result=0;value=" + std::string(1500, 'v') + ";");
  shell_rsp rsp{};
  shell_operate(script.c_str(), &rsp, 10);
  EXPECT_EQ(rsp.status, 0);
  EXPECT_EQ(strlen(rsp.value), 1023U);
}

TEST_F(ShellTest, IbSwitchValueRunsToLineEnd) {
  std::string script = ScriptPrinting("result=0;value=a;b;c\nnext line");
  shell_rsp rsp{};
  shell_operate_ib_switch(script.data(), &rsp, 10);
  EXPECT_EQ(rsp.status, 0);
  EXPECT_STREQ(rsp.value, "a;b;c");
  shell_operate(script.c_str(), &rsp, 10);
  EXPECT_STREQ(rsp.value, "a");
}

TEST_F(ShellTest, SizedVariants) {
  std::string script = ScriptPrinting("result=0;value=" + std::string(3000, 'w') + ";");
  char value[4096] = {0};
  nrv_s32 status = -1;
  shell_operate_with_size(script.c_str(), &status, value, sizeof(value), 10);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(strlen(value), 3000U);
  shell_operate_with_size_do_read(script.c_str(), &status, value, sizeof(value), 10);
  EXPECT_EQ(status, 0);
  // An output longer than the buffer is cut, so its reply no longer closes: still a valid scan.
  char small[64] = {0};
  shell_operate_with_size(script.c_str(), &status, small, sizeof(small), 10);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(strlen(small), sizeof(small) - 1 - strlen("result=0;value="));
  script = ScriptPrinting("result=4;value=x;y\n");
  shell_operate_ib_switch_with_size(script.data(), &status, value, sizeof(value), 10);
  EXPECT_EQ(status, 4);
  EXPECT_STREQ(value, "x;y");
}

struct RunFailureCase {
  const char *name;
  const char *body;
};

// Commands that do not run to an end: the runner reports 500005 and never crashes.
constexpr RunFailureCase kRunFailures[] = {
    {"killed by signal", "echo 'result=0;value=x;'; kill -9 $$"},
    {"hang", "echo 'result=0;value=partial;'; sleep 60"},
};

TEST_F(ShellTest, RunFailuresGive500005) {
  for (const RunFailureCase &c : kRunFailures) {
    SCOPED_TRACE(c.name);
    std::string script = sb_.WriteScript(kTestScript, c.body);
    shell_rsp rsp{};
    strcpy(rsp.value, "untouched");
    shell_operate(script.c_str(), &rsp, 1);
    EXPECT_EQ(rsp.status, DA_ERR_RUN_SHELL);
    EXPECT_STREQ(rsp.value, "untouched");
  }
}

TEST_F(ShellTest, WithReturnSeparatesRunFailureFromStatus) {
  std::string script = sb_.WriteScript(kTestScript, "kill -9 $$");
  shell_rsp rsp{};
  EXPECT_EQ(shell_operate_with_return(script.c_str(), &rsp, 5), DA_ERR_RUN_SHELL);
  EXPECT_EQ(rsp.status, 0);
  script = ScriptPrinting("no reply");
  EXPECT_EQ(shell_operate_with_return(script.c_str(), &rsp, 5), DA_ERR_INNER_ERROR);
  EXPECT_EQ(rsp.status, 0);
  script = ScriptPrinting("result=9;value=busy;");
  EXPECT_EQ(shell_operate_with_return(script.c_str(), &rsp, 5), DA_OK);
  EXPECT_EQ(rsp.status, 9);
  EXPECT_EQ(shell_operate_with_return(nullptr, &rsp, 5), DA_ERR_PARA);
}

TEST_F(ShellTest, RefusedCommands) {
  shell_rsp rsp{};
  std::string line = sb_.Path(kHandle) + " x; id";
  shell_operate(line.c_str(), &rsp, 5);
  EXPECT_EQ(rsp.status, DA_ERR_RUN_SHELL);
  shell_operate("/tmp/evil.sh", &rsp, 5);
  EXPECT_EQ(rsp.status, DA_ERR_RUN_SHELL);
  char value[32];
  EXPECT_EQ(OruExecShellWithoutSu(5, value, sizeof(value), "%s x; id", sb_.Path(kHandle).c_str()), DA_ERR_PARA);
  EXPECT_EQ(sb_.Calls(), "");
  shell_operate_without_return(line.c_str(), &rsp, 5);
  EXPECT_EQ(rsp.status, 1);
}

// The whole sandbox as sandbox/lay lays it: a stand-in answers from the reply table.
TEST(ShellStandIn, StatusAndValueFromReplyTable) {
  oru_test::SandboxRoot sb_(oru_test::SandboxRoot::kWholeLay);
  ASSERT_TRUE(sb_.laid());
  sb_.AddReply("norvane_agent_handle.sh alarm?add* result=0;value=added;");
  sb_.AddReply("norvane_agent_handle.sh alarm?delete* result=12;value=no such alarm;");
  std::string h = sb_.Path(kHandle);
  shell_rsp rsp{};
  shell_operate((h + " alarm add 1001 key1").c_str(), &rsp, 10);
  EXPECT_EQ(rsp.status, 0);
  EXPECT_STREQ(rsp.value, "added");
  shell_operate((h + " alarm delete 1001 key1").c_str(), &rsp, 10);
  EXPECT_EQ(rsp.status, 12);
  EXPECT_STREQ(rsp.value, "no such alarm");
  shell_operate((h + " refresh_usb /x").c_str(), &rsp, 10);  // default answer
  EXPECT_EQ(rsp.status, 0);
  EXPECT_STREQ(rsp.value, "\n");
  EXPECT_EQ(sb_.Calls(),
            "norvane_agent_handle.sh [alarm] [add] [1001] [key1]\n"
            "norvane_agent_handle.sh [alarm] [delete] [1001] [key1]\n"
            "norvane_agent_handle.sh [refresh_usb] [/x]\n");
}

// A secret among the arguments reaches the script; the stand-in's record shows it as stars, by its name.
TEST_F(ShellTest, StandInRecordsSecretArgumentsAsStars) {
  shell_rsp rsp{};
  const std::string cmd = sb_.Path(kHandle) +
                          " set_pwd db_password Hunter2-a --token=Hunter2-b user=admin API_KEY Hunter2-c type_key"
                          " ssd WQV_PASSWD";
  shell_operate(cmd.c_str(), &rsp, 10);
  EXPECT_EQ(rsp.status, 0);
  EXPECT_EQ(sb_.Calls(),
            "norvane_agent_handle.sh [set_pwd] [db_password] [***] [--token=***] [user=admin] [API_KEY] [***]"
            " [type_key] [ssd] [WQV_PASSWD]\n");
}

// Hostile words from a request reach the script as exactly one argument each.
TEST_F(ShellTest, QuotedWordsArriveAsOneArgument) {
  const char *words[] = {"a b", "it's", "*", "#rest", "$(id)", "`id`", "a;b", "'", "\"", "", "a\\b",
                         "~", "{a,b}", "!x", "'; touch pwned #"};
  std::string h = sb_.Path(kHandle);
  std::string expected;
  for (const char *w : words) {
    SCOPED_TRACE(w);
    shell_rsp rsp{};
    int st = ShellOperateCmdArgList(&rsp, 10, "%s probe %s tail", h.c_str(), OruShellQuote(w).c_str());
    EXPECT_EQ(st, 0);
    expected += "norvane_agent_handle.sh [probe] [" + std::string(w) + "] [tail]\n";
  }
  EXPECT_EQ(sb_.Calls(), expected);
  struct stat st;
  EXPECT_NE(stat("pwned", &st), 0);
}

TEST_F(ShellTest, FormattedRunnersArguments) {
  shell_rsp rsp{};
  EXPECT_EQ(ShellOperateCmdArgList(nullptr, 5, "x"), DA_ERR_PARA);
  EXPECT_FALSE(ShellExcuteCommon(0, &rsp, "%s", sb_.Path(kHandle).c_str()));
  EXPECT_EQ(sb_.Calls(), "");
  EXPECT_TRUE(ShellExcuteCommon(5, &rsp, "%s q", sb_.Path(kHandle).c_str()));
  EXPECT_EQ(rsp.status, 0);
}

// A secret goes on standard input: the stand-in masks it in the calls file, and it never reaches the
// command line or the run log.
TEST_F(ShellTest, PrivateParamStaysOffCommandLineAndLog) {
  ASSERT_NO_FATAL_FAILURE(StartDebugLog());
  sb_.AddSecretStdin("norvane_agent_handle.sh set_pwd*");
  char secret[] = "S3cr3t-Pa55;$(x)";
  std::string cmd = sb_.Path(kHandle) + " set_pwd kms";
  pthread_mutex_lock(&g_log_print_lock);
  g_log_print = 0;
  shell_rsp rsp{};
  shell_operate_with_private_param(cmd.c_str(), &rsp, 10, secret, static_cast<int>(strlen(secret)));
  g_log_print = 1;
  pthread_mutex_unlock(&g_log_print_lock);
  EXPECT_EQ(rsp.status, 0);
  EXPECT_EQ(sb_.Calls(), "norvane_agent_handle.sh [set_pwd] [kms] stdin=***\n");
  char bad[] = "two\nlines";
  shell_operate_with_private_param(cmd.c_str(), &rsp, 10, bad, 9);
  EXPECT_EQ(rsp.status, DA_ERR_RUN_SHELL);
  std::string log = StopDebugLog();
  EXPECT_NE(log.find("set_pwd kms"), std::string::npos) << log;
  EXPECT_EQ(log.find("S3cr3t"), std::string::npos);
  EXPECT_EQ(sb_.Calls().find("S3cr3t"), std::string::npos);
}

// A script whose reply is a secret (the TLS key password): the value reaches the caller, and no log
// line at debug level shows it, whether the reply is well formed or not.
TEST_F(ShellTest, SecretReplyReachesTheCallerButNoLog) {
  ASSERT_NO_FATAL_FAILURE(StartDebugLog());
  shell_rsp rsp{};
  shell_operate_secret_reply(ScriptPrinting("result=0;value=Ciph3rT3xt;").c_str(), &rsp, 10);
  EXPECT_EQ(rsp.status, 0);
  EXPECT_STREQ(rsp.value, "Ciph3rT3xt");
  shell_operate_secret_reply(ScriptPrinting("warning\nresult=0;value=Ciph3rT3xt;").c_str(), &rsp, 10);
  EXPECT_EQ(rsp.status, DA_ERR_INNER_ERROR);
  std::string log = StopDebugLog();
  EXPECT_NE(log.find("value=*****"), std::string::npos) << log;
  EXPECT_EQ(log.find("Ciph3rT3xt"), std::string::npos) << log;
}

struct SecretRunCase {
  const char *name;
  const char *script;  // body, after the secret was read into $v
  int timeout;
};

// A secret on standard input (shell_operate_value_on_stdin) reaches the script, which the call's last word
// tells, yet no log line at any level shows it: not a failing or echoing reply, not a time-out.
TEST_F(ShellTest, SecretOnStdinReachesTheScriptButNoLog) {
  ASSERT_NO_FATAL_FAILURE(StartDebugLog());
  const std::string secret = "S3cr3t 'Pa55' w0rd";
  const std::string got = sb_.Path("/received");
  const std::string check = "[ \"$2\" = '' ] && [ \"$3\" = value_on_stdin ] && IFS= read -r v && "
                            "[ \"$v\" = \"S3cr3t 'Pa55' w0rd\" ] && echo yes >> '" + got + "'\n";
  const SecretRunCase cases[] = {
      {"script answers failure", "echo 'result=1;value=refused;'", 10},
      {"script exits without a reply", "exit 3", 10},
      {"script echoes what it read", "echo \"usage: $0 $1 $v\"; exit 2", 10},
      {"reply value holds the secret", "echo \"result=5;value=bad $v;\"", 10},
      {"script answers success", "echo \"result=0;value=ok $v;\"", 10},
      // 1 s time-out and the 1 s grace of the kill: about 2 s.
      {"script times out", "sleep 30", 1},
  };
  for (const SecretRunCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = sb_.WriteScript(kTestScript, check + c.script);
    nrv_s32 status = 0;
    char value[64] = {0};
    shell_operate_value_on_stdin((script + " set_pwd ''").c_str(), secret.c_str(), &status, value, sizeof(value),
                                 c.timeout);
    if (std::string(c.name) == "script answers success") {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(std::string(value), "ok " + secret);  // the caller gets the value
    } else {
      EXPECT_NE(status, 0);
    }
  }
  EXPECT_EQ(oru_test::ReadFile(got), "yes\nyes\nyes\nyes\nyes\nyes\n");
  // One the private-parameter check refuses runs nothing.
  nrv_s32 status = 0;
  shell_operate_value_on_stdin((sb_.Path(kTestScript) + " set_pwd ''").c_str(), "two\nS3cr3t", &status, nullptr, 0,
                               10);
  EXPECT_EQ(status, DA_ERR_RUN_SHELL);
  EXPECT_EQ(oru_test::ReadFile(got), "yes\nyes\nyes\nyes\nyes\nyes\n");
  std::string log = StopDebugLog();
  EXPECT_NE(log.find("set_pwd '' value_on_stdin"), std::string::npos) << log;
  for (const char *part : {"S3cr3t", "Pa55", "w0rd"}) {
    EXPECT_EQ(log.find(part), std::string::npos) << part << "\n" << log;
  }
}

// A line holding a word marked secret is refused by every runner before anything starts, and its log
// lines show the word masked.
TEST_F(ShellTest, MarkedSecretOnACommandLineNeverRuns) {
  ASSERT_NO_FATAL_FAILURE(StartDebugLog());
  const std::string got = sb_.Path("/received");
  std::string script = sb_.WriteScript(kTestScript, "echo ran >> '" + got + "'; echo 'result=0;value=ok;'");
  const std::string cmd = script + " set_pwd " + ORU_SECRET_OPEN + OruShellQuote("S3cr3t w0rd") + ORU_SECRET_CLOSE;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 10);
  EXPECT_EQ(rsp.status, DA_ERR_RUN_SHELL);
  nrv_s32 status = 0;
  char value[64] = {0};
  shell_operate_with_size(cmd.c_str(), &status, value, sizeof(value), 10);
  EXPECT_EQ(status, DA_ERR_RUN_SHELL);
  char numeric[64] = {0};
  EXPECT_NE(OruExecShellWithoutSuInner(cmd.c_str(), 10, numeric, sizeof(numeric)), 0);
  char param[] = "x";
  shell_operate_with_private_param(cmd.c_str(), &rsp, 10, param, 1);
  EXPECT_EQ(rsp.status, DA_ERR_RUN_SHELL);
  EXPECT_EQ(oru_test::ReadFile(got), "");
  std::string log = StopDebugLog();
  EXPECT_NE(log.find("set_pwd *****"), std::string::npos) << log;
  for (const char *part : {"S3cr3t", "w0rd"}) {
    EXPECT_EQ(log.find(part), std::string::npos) << part << "\n" << log;
  }
}

struct Rec {
  char name[16];
  int load;
  int speed;
};

TEST(ParserShellRsp, MultiRecordValues) {
  const shell_rsp_parser_body parsers[] = {
      {"name=%15s", offsetof(Rec, name), sizeof(Rec::name)},
      {"load=%d", offsetof(Rec, load), 0},
      {"speed=%d", offsetof(Rec, speed), 0},
  };
  struct {
    const char *value;
    int room;
    int filled;
  } cases[] = {
      {"name=eth0@load=3@speed=100@name=eth1@load=4@speed=25", 4, 2},
      {"name=eth0@load=3@speed=100@name=eth1@load=4@speed=25", 1, 0},
      {"name=eth0@load=3", 4, 0},
      {"name=eth0@@load=3@speed=100", 4, 1},
      {"name=eth0@load=x@speed=100", 4, 0},
      {"", 4, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    shell_rsp rsp{};
    strcpy(rsp.value, c.value);
    Rec recs[4] = {};
    EXPECT_EQ(parser_shell_rsp(&rsp, recs, sizeof(Rec), c.room, parsers, 3), c.filled);
    if (c.filled == 2) {
      EXPECT_STREQ(recs[1].name, "eth1");
      EXPECT_EQ(recs[1].load, 4);
      EXPECT_EQ(recs[1].speed, 25);
    }
  }
  char text[] = "name=ib0@load=1@speed=56";
  Rec one{};
  EXPECT_EQ(parser_shell_rsp_with_size(text, &one, sizeof(Rec), 1, parsers, 3), 1);
  EXPECT_EQ(one.speed, 56);
}

}  // namespace
