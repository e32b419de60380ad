// The "ns" debug command against three fake name-service servers: a table of lines and what each
// prints, a watch whose events the event table keeps, the local open reading its address list from a
// config folder of the case, and one line through the shell's socket.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/cm_test_util.h"
#include "dbg.h"
#include "dbg_client/dbg_client.h"
#include "fake_ns/fake_ns_server.h"
#include "ns_client_test_util.h"

namespace {

using nrv_test::FakeNsServer;
using nrv_test::FakeNsTree;

std::string RunDbgLine(const std::string &line) {
  std::string out;
  DBG_SetThreadOutput([](void *ctx, const char *text, size_t len) { static_cast<std::string *>(ctx)->append(text, len); },
                      &out, nullptr, nullptr);
  (void)DBG_RunLine(0, line.c_str());
  DBG_SetThreadOutput(nullptr, nullptr, nullptr, nullptr);
  return out;
}

// A line and what it prints: the whole output, or a part of it when part is set.
struct LineCase {
  std::string line;
  std::string want;
  bool part = false;
};

void ExpectLines(const std::vector<LineCase> &cases) {
  for (const LineCase &c : cases) {
    const std::string out = RunDbgLine(c.line);
    if (c.part) {
      EXPECT_NE(std::string::npos, out.find(c.want)) << c.line << "\n" << out;
    } else {
      EXPECT_EQ(c.want, out) << c.line;
    }
  }
}

class NsDbg : public ::testing::Test {
 protected:
  void SetUp() override {
    static u32 base = 900;
    base += 10;
    for (u32 i = 0; i < 3; ++i) {
      servers_.push_back(std::make_unique<FakeNsServer>(tree_));
      ASSERT_TRUE(servers_.back()->Start(base + i));
      hosts_ += (i > 0 ? "," : "") + std::to_string(base + i) + ":" + servers_.back()->url();
      // One master: the others answer as slaves, so one tree change answers each request.
      if (i > 0) servers_.back()->ReplyAll({nrv_test::FakeNsMode::kCode, -109});
    }
    tree_->PublishTo(std::to_string(base));  // watch events go to the first server's LS id
    h_ = ns_test::OpenHandle(hosts_);
    ASSERT_NE(0u, h_);
    own_ = initNsDiagnose() == 0;  // the first open of the process registers it
    std::string tmpl = ::testing::TempDir() + "nrv_nsdbg_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    dir_ = tmpl;
    ASSERT_EQ(0, mkdir((dir_ + "/bin").c_str(), 0700));
    ASSERT_EQ(0, mkdir((dir_ + "/config").c_str(), 0700));
    std::ofstream(dir_ + "/config/dms.cfg") << "name=x\ncm_ip_list=" << hosts_ << "\n";
    ns_client_dbg_set_config_dir((dir_ + "/bin").c_str());
  }
  void TearDown() override {
    ns_client_dbg_set_config_dir(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    if (h_ != 0) {
      EXPECT_EQ(0, ns_close(h_));
    }
    if (own_) finitNsDiagnose();
    for (auto &s : servers_) s->Stop();
  }
  std::string H() const { return std::to_string(h_); }

  std::shared_ptr<FakeNsTree> tree_ = std::make_shared<FakeNsTree>();
  std::vector<std::unique_ptr<FakeNsServer>> servers_;
  std::string hosts_, dir_;
  ns_hdl_t h_ = 0;
  bool own_ = false;
};

TEST_F(NsDbg, LinesPrintTheirOutcome) {
  const std::string long_path(130, 'p');
  const std::vector<LineCase> cases = {
      {"ns create " + H() + " /dbg/a 0 hello 5", "ns create success.\n"},
      {"ns create " + H() + " /dbg/a 0 hello 5", "ns create failed ret=2.\n"},
      {"ns create " + H() + " /dbg/b 0 hello 4", "value_len wrong. \n"},
      {"ns create " + H() + " /dbg/b 0 hello 600000", "value_len too long. \n"},
      {"ns create " + H() + " /" + long_path + " 0 hello 5", "path too long. \n"},
      {"ns create " + H() + " /dbg/b 0 hello", "input command error!\n"},
      {"ns get " + H() + " /dbg/a", "path :/dbg/a \n", true},
      {"ns get " + H() + " /dbg/a", "value_len  :5 \nvalue :hello \n", true},
      {"ns get " + H(), "input command: ns get [ns_hdl] [path] [sleep_time](ms)\n"},
      {"ns get " + H() + " /dbg/none", "ns get failed ret=3.\n"},
      {"ns set " + H() + " /dbg/a world 5 -1", "ns set success, version=1.\n"},
      {"ns get " + H() + " /dbg/a", "value :world \n", true},
      {"ns createBigValue " + H() + " /dbg/big 8", "ns create success.\n"},
      {"ns createBigValue " + H() + " /dbg/big2 -1", "value_len wrong. \n"},
      {"ns setBigValue " + H() + " /dbg/big -3 -1", "value_len wrong. \n"},
      {"ns delete " + H() + " /dbg/a -1", "ns delete success.\n"},
      {"ns delete " + H() + " /dbg/a -1", "ns delete failed ret=3.\n"},
      {"ns get " + H() + " /dbg/big", "value_len  :8 \n", true},
      {"ns open dms/../../x 5", "Invalid type. \n"},
      {"ns open nosuch 5", "Invalid type. \n"},
      {"ns open dms", "input command error!\n"},
      {"ns spec show", "   NS_WATCHER_NUM", true},
      {"ns spec", "input command: ns spec show \n", true},
      {"ns ns_global open", "input command: ns ns_global open [ls_id] [host] [local_ip]\n"},
      {"ns ns_global close 1 2 3", "input command error\n"},
      {"ns namespace x", "Input command: ns namespace [create|clean] [ns_hdl] [namespace]\n"},
      {"ns nosuchword 1", ""},
  };
  ExpectLines(cases);
}

// The listing words and the namespace rows: children of a path, the open handles, the flow counters, a
// namespace that makes the handle's keys relative to it until it is cleaned.
TEST_F(NsDbg, ChildrenHandlesFlowAndNamespaces) {
  ASSERT_EQ("ns create success.\n", RunDbgLine("ns create " + H() + " /dbg/c/x 0 v 1"));
  ASSERT_EQ("ns create success.\n", RunDbgLine("ns create " + H() + " /dbg/c/y 0 v 1"));
  ASSERT_EQ("ns create success.\n", RunDbgLine("ns create " + H() + " /dbg/c/y/z 0 v 1"));
  auto pad = [](const std::string &s) { return s + std::string(s.size() < 10 ? 10 - s.size() : 0, ' '); };
  const std::string hdl_row = "\n" + pad(H()) + pad("local") + pad(std::to_string(ns_test::kClientLs)) +
                              std::to_string(servers_[0]->ls_id()) + ":";
  const std::vector<LineCase> cases = {
      {"ns getChildren " + H() + " /dbg/c", "children num: 2\nx\ny\n"},
      {"ns getChildren " + H() + " /dbg/none", "ns getchildren failed ret=-1.\n"},  // no child fails the check
      {"ns getChildren " + H(), "input command: ns getChildren [ns_hdl] [path] [sleep_time](ms)\n"},
      {"ns ns_handle show", "ns_handle type      ls_id     cms_ip    \n", true},
      {"ns ns_handle show", hdl_row, true},
      {"ns flow show", "cmd name", true},
      {"ns flow x", "input command: ns flow show \n"},
      {"ns namespace show " + H(), " >> Namespace: . \n"},
      {"ns namespace show 99999", "NS 99999 not exist.\n"},
      {"ns namespace create " + H(), "Input command: ns namespace create [ns_hdl] [namespace]\n"},
      {"ns namespace create " + H() + " dbgns", "Create namespace succ!\n"},
      {"ns namespace show " + H(), " >> Namespace: /ns/dbgns. \n"},
      {"ns namespace create " + H() + " other", "Create namespace failed, ret: exist\n"},
      {"ns create " + H() + " k 0 in 2", "ns create success.\n"},
      {"ns create " + H() + " k/c1 0 in 2", "ns create success.\n"},
      {"ns getChildren " + H() + " k", "children num: 1\nc1\n"},
      {"ns namespace clean " + H(), "Clean namespace succ!\n"},
      {"ns namespace show " + H(), " >> Namespace: . \n"},
      {"ns namespace clean 99999", "Clean namespace failed.\n"},
      {"ns getChildren " + H() + " /ns/dbgns", "children num: 1\nk\n"},
  };
  ExpectLines(cases);
  EXPECT_EQ(1u, tree_->Nodes().count("/ns/dbgns/k")) << "the key under the namespace";
  EXPECT_EQ(1u, tree_->Namespaces().count("/ns/dbgns"));
}

// A watched path's events land in the event table until its unwatch.
TEST_F(NsDbg, WatchKeepsTheLastEventUntilUnwatch) {
  ASSERT_EQ("ns create success.\n", RunDbgLine("ns create " + H() + " /dbg/w 0 one 3"));
  ASSERT_EQ("ns watch success.\n", RunDbgLine("ns watch " + H() + " /dbg/w 0"));
  ns_stat_t st{};
  ASSERT_EQ(0, ns_set(h_, "/dbg/w", "two", 3, -1, &st));
  EXPECT_TRUE(ns_test::AwaitTrue([&] { return RunDbgLine("ns eventinfo /dbg/w").find("value :two \n") != std::string::npos; }));
  const std::string info = RunDbgLine("ns eventinfo /dbg/w");
  EXPECT_NE(std::string::npos, info.find("path :/dbg/w \n")) << info;
  EXPECT_NE(std::string::npos, info.find("value_len  :3 \n")) << info;
  // The event table is written inside the watcher, and an unwatch while the watcher still runs is refused
  // (4): the unwatch succeeds once the watcher has returned.
  EXPECT_TRUE(ns_test::AwaitTrue([&] { return RunDbgLine("ns unwatch " + H() + " /dbg/w 0") == "ns unwatch success.\n"; }));
  EXPECT_EQ("", RunDbgLine("ns eventinfo /dbg/w"));
}

// The local open reads the address list once, from the config folder, and opens a handle there;
// through the shell's socket the same line answers the same.
TEST_F(NsDbg, LocalOpenAndClose) {
  const std::string out = RunDbgLine("ns open dms 7001");
  ASSERT_EQ(0u, out.find("ns_hdl: ")) << out;
  const std::string hdl = out.substr(8, out.find(' ', 8) - 8);
  EXPECT_EQ("ns close success. \n", RunDbgLine("ns close " + hdl));
  const std::string sock = dir_ + "/shell.sock";
  if (DBG_ShellStart(sock.c_str()) == 0) {
    EXPECT_NE(std::string::npos, nrv_test::DbgShellLine(sock, "ns spec show").find("CM_NS_INSTANCE_MAX_NUM"));
    DBG_ShellStop();
  }
}

}  // namespace
