// The "cmc ns..." words typed into the shell against md-ns handles of a real management-domain client on
// the fake domain worker: each line's printed text, the word counts, the debug watcher's cache as
// "cmc nsshow value" lists it, and the md-ns client table of "cmc nsinst show".
#include <gtest/gtest.h>

#include <string>

#include "cm_client_diagnose.h"
#include "cm_client_mdns_diagnose.h"
#include "dbg_client/dbg_client.h"
#include "ns_client/cm_md_ns_road_util.h"

namespace cmc_mdns_road {

class CmcMdNsRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The client's bring-up registers the "cmc" commands through the up-call this library fills.
    cm_diag_install_hooks();
    dom_ = &md_road::MdDomain::Process(950);
    ASSERT_EQ(0, DBG_RunLine(0, "cmc"));
  }
  static void TearDownTestSuite() {
    DBG_UnRegCmd("cmc");
    DBG_UnRegCliCmd("cmc");
  }
  void SetUp() override { ASSERT_TRUE(dom_->open); }

  // The line with {h} standing for the process's md-ns handle.
  static std::string with_handle(std::string text) {
    for (size_t at = text.find("{h}"); at != std::string::npos; at = text.find("{h}"))
      text.replace(at, 3, std::to_string(dom_->hdl));
    return text;
  }
  static std::string run(const std::string &line) { return dbg::run_line(false, with_handle(line)); }
  static size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  static inline md_road::MdDomain *dom_ = nullptr;
};

// A node's life through the words, each line with the text it prints; short lines and number words
// that are not numbers send nothing.
TEST_F(CmcMdNsRoad, RequestWordsPrintTheirLines) {
  struct Case {
    const char *line;
    const char *out;
  };
  const Case cases[] = {
      {"cmc nscreate {h} /d/a 0 v1", "Crate md ns success\n"},
      {"cmc nscreate {h} /d/a 0 v1", "Create md ns failed, error code :2.\n"},
      {"cmc nsget {h} /d/a", "Open md ns success.\n\tvalue:   v1.\n\tversion: 0.\n"},
      {"cmc nsget {h} /d/none", "Get md ns failed, error code :3.\n"},
      {"cmc nsset {h} /d/a 0 ab 3", "Set md ns failed, bad value length 3.\n"},
      {"cmc nsset {h} /d/a 0 ab -1", "Set md ns failed, bad value length -1.\n"},
      {"cmc nsset {h} /d/a 0 ab", "Input error.\n"},
      {"cmc nsset {h} /d/a 0 ab 2 x", "Input error.\n"},
      {"cmc nsset {h} /d/a 9 ab 2", "Set md ns failed, error code is 1.\n"},
      {"cmc nsset {h} /d/a x ab 2", "Input error.\n"},
      {"cmc nscreate {h} /d/e", "Crate md ns success\n"},  // ttl 0, empty value
      {"cmc nsget {h} /d/e", "Open md ns success.\n\tvalue:   .\n\tversion: 0.\n"},
      {"cmc nsdelete {h} /d/e 0", "Delete md ns success\n"},
      {"cmc nsdelete {h} /d/a", "Input error.\n"},
      {"cmc nsdelete {h} /d/a v1", "Input error.\n"},
      {"cmc nsget x1 /d/a", "Input error.\n"},
      {"cmc nsget {h}", "Input error.\n"},
      {"cmc nscreate {h} /d/a x v", "Input error.\n"},
      {"cmc nswatch {h} /d/a", "Input error.\n"},
      {"cmc nsunwatch {h}", "Input error.\n"},
      {"cmc nsclose x", "Input error.\n"},
      {"cmc nsopen pool5 md 33 h 127.0.0.1", "Input error.\n"},
      {"cmc nsopen pool_5 md 33 h", "Input error.\n"},
      {"cmc nsfoo {h}", "Unsupport cmd nsfoo.\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.out, run(c.line)) << c.line;

  // A set prints the node's new stat as the worker keeps it; the value is cut to the given length.
  const std::string out = run("cmc nsset {h} /d/a 0 v2x 2");
  const nrv_test::FakeNsNode node = dom_->worker.Nodes()["/d/a"];
  EXPECT_EQ("v2", node.value);
  EXPECT_EQ("Set md ns success, create idx: " + std::to_string(node.create_idx) + ", modify idx " +
                std::to_string(node.modify_idx) + ", version 1.\n",
            out);
  EXPECT_EQ("Delete md ns failed, error code is 1.\n", run("cmc nsdelete {h} /d/a 0"));
  EXPECT_EQ("Delete md ns success\n", run("cmc nsdelete {h} /d/a 1"));
  EXPECT_EQ("Delete md ns failed, error code is 3.\n", run("cmc nsdelete {h} /d/a -1"));
}

// What the debug watcher hears is listed per handle and path, the latest value only; the unwatch and the
// delete drop the path's entry.
TEST_F(CmcMdNsRoad, WatchedValuesListedUntilUnwatched) {
  EXPECT_EQ("Watch md ns success\n", run("cmc nswatch {h} /d/w 0"));
  EXPECT_EQ("Watch md ns success\n", run("cmc nswatch {h} /d/v 0"));
  EXPECT_EQ("Crate md ns success\n", run("cmc nscreate {h} /d/w 0 x1"));
  EXPECT_EQ("Crate md ns success\n", run("cmc nscreate {h} /d/v 0 y1"));
  ASSERT_TRUE(tvax_test::await([] {
    const std::string s = run("cmc nsshow value");
    return s.find("x1") != std::string::npos && s.find("y1") != std::string::npos;
  }));
  EXPECT_NE(std::string::npos, run("cmc nsset {h} /d/w -1 x2 2").find("success"));
  ASSERT_TRUE(tvax_test::await([] { return run("cmc nsshow value").find("x2") != std::string::npos; }));
  std::string shown = run("cmc nsshow value");
  EXPECT_EQ(0u, shown.find("ns_hdl")) << shown;
  EXPECT_NE(std::string::npos, shown.find("modfiy idx"));
  EXPECT_EQ(1u, count(shown, "/d/w")) << shown;
  EXPECT_EQ(std::string::npos, shown.find("x1")) << shown;
  EXPECT_LT(shown.find("/d/w"), shown.find("/d/v")) << "a handle's entries in the order they came";

  EXPECT_EQ("Unwatch md ns success\n", run("cmc nsunwatch {h} /d/w"));
  EXPECT_EQ("Unwatch md ns success\n", run("cmc nsunwatch {h} /d/never"));
  shown = run("cmc nsshow value");
  EXPECT_EQ(std::string::npos, shown.find("/d/w")) << shown;
  EXPECT_EQ(1u, count(shown, "/d/v")) << shown;
  EXPECT_EQ("Delete md ns success\n", run("cmc nsdelete {h} /d/v -1"));
  EXPECT_EQ(std::string::npos, run("cmc nsshow value").find("/d/v"));
  EXPECT_EQ("Delete md ns success\n", run("cmc nsdelete {h} /d/w -1"));
}

// An open through the words lists the new client beside the first; its close ends it. The open of an
// unreachable cluster prints the open's failure.
TEST_F(CmcMdNsRoad, OpenListAndClose) {
  const std::string line = "cmc nsopen pool_5 " + std::string(md_road::MdDomain::md_name()) + " 33 " +
                           dom_->worker.hosts() + " 127.0.0.1";
  const std::string opened = run(line);
  const std::string head = "Open md ns success, ns handle :";
  ASSERT_EQ(0u, opened.find(head)) << opened;
  const std::string second = opened.substr(head.size(), opened.size() - head.size() - 2);
  EXPECT_EQ(".\n", opened.substr(opened.size() - 2));

  const std::string inst = run("cmc nsinst show");
  EXPECT_EQ(0u, inst.find("ns_hdl")) << inst;
  for (const char *word : {"ls id", "cluster name", "mdomain name", "pool_5", "33", "31"}) {
    EXPECT_NE(std::string::npos, inst.find(word)) << word << "\n" << inst;
  }
  EXPECT_EQ(2u, count(inst, md_road::MdDomain::md_name())) << inst;

  EXPECT_EQ("Close md ns success, ns handle :" + second + ".\n", run("cmc nsclose " + second));
  EXPECT_EQ(1u, count(run("cmc nsinst show"), md_road::MdDomain::md_name()));
  EXPECT_EQ("Open md ns failed, error code :1.\n", run("cmc nsopen pool_5 md 34 9:a, 127.0.0.1"));
}

// Through the shell's socket, as an operator types them: an open and a read print the same lines.
TEST_F(CmcMdNsRoad, LinesThroughTheShellSocket) {
  const std::string sock = dom_->root.path() + "/cmc_shell.sock";
  ASSERT_EQ(0, DBG_ShellStart(sock.c_str()));
  EXPECT_EQ("Crate md ns success\n", nrv_test::DbgShellLine(sock, with_handle("cmc nscreate {h} /d/s 0 sv")));
  EXPECT_EQ("Open md ns success.\n\tvalue:   sv.\n\tversion: 0.\n",
            nrv_test::DbgShellLine(sock, with_handle("cmc nsget {h} /d/s")));
  const std::string opened = nrv_test::DbgShellLine(
      sock, "cmc nsopen pool_5 " + std::string(md_road::MdDomain::md_name()) + " 35 " + dom_->worker.hosts() +
                " 127.0.0.1");
  const std::string head = "Open md ns success, ns handle :";
  EXPECT_EQ(0u, opened.find(head)) << opened;
  DBG_ShellStop();
  if (opened.find(head) == 0) {
    const std::string second = opened.substr(head.size(), opened.size() - head.size() - 2);
    EXPECT_EQ("Close md ns success, ns handle :" + second + ".\n", run("cmc nsclose " + second));
  }
  EXPECT_EQ("Delete md ns success\n", run("cmc nsdelete {h} /d/s 0"));
}

}  // namespace cmc_mdns_road
