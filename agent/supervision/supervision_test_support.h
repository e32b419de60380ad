// Test support of supervision: one sandbox root per test suite with the stand-in scripts (laying it
// takes seconds on a busy machine), brought back before each case to an empty monitored-process file,
// no recorded calls and the default replies; the seven lists emptied around each case.
#pragma once

#include <gtest/gtest.h>

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "osd_threads.h"
#include "process_monitor.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_test_sandbox.h"

namespace supervision_test {

// A sandbox root laid with the parts supervision needs, and the lay.d parts in more. Only the process
// that laid it removes it: a case that lets the agent end (exit) in a forked child leaves it to the parent.
class SuiteRoot {
 public:
  // All parts go in one lay, so that every root of a set after the program's first is a copy of the
  // cache's template made in this process: a second lay over the laid root would run each part's
  // script again (some ninety process starts for the deployment parts).
  explicit SuiteRoot(const std::vector<std::string> &more = {}) {
    root_ = NrvMakeTempDir("nrv_superv_");
    if (root_.empty()) abort();
    setenv("NORVANE_ROOT", root_.c_str(), 1);
    std::vector<std::string> parts = {"10-tree.sh", "20-scripts.sh", "32-log-conf.sh", "60-supervision.sh"};
    parts.insert(parts.end(), more.begin(), more.end());
    laid_ = oru_test::LayParts(root_, parts);
  }
  ~SuiteRoot() {
    if (getpid() != owner_) return;
    unsetenv("NORVANE_ROOT");
    nftw(root_.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  SuiteRoot(const SuiteRoot &) = delete;
  SuiteRoot &operator=(const SuiteRoot &) = delete;

  bool laid() const { return laid_; }
  const std::string &root() const { return root_; }
  std::string Path(const std::string &abs) const { return root_ + abs; }
  std::string Calls() const { return oru_test::ReadFile(root_ + "/calls"); }
  void AddReply(const std::string &line) const { std::ofstream(root_ + "/replies", std::ios::app) << line << "\n"; }

 private:
  std::string root_;
  pid_t owner_ = getpid();
  bool laid_ = false;
};

class SupervisionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { LaySuiteRoot({}); }
  // The suite's root with supervision's parts and the lay.d parts in more.
  static void LaySuiteRoot(const std::vector<std::string> &more) {
    root_ = std::make_unique<SuiteRoot>(more);
    default_replies_ = oru_test::ReadFile(root_->Path("/replies"));
  }
  static void TearDownTestSuite() { root_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(root_->laid());
    setenv("NORVANE_ROOT", root_->root().c_str(), 1);
    oru_dir_init();
    SetFile("");
    oru_test::WriteFile(root_->Path("/calls"), "");
    oru_test::WriteFile(root_->Path("/replies"), default_replies_);
    process_monitor_lists_reset();
    g_uvi_stop_osd_service = 0;
  }
  void TearDown() override {
    // The OSD service threads a case started read the lists reset here (and the environment the next
    // suite's root changes).
    EXPECT_TRUE(osd_threads_TEST_await_none(60000));
    process_monitor_lists_reset();
    g_uvi_stop_osd_service = 0;
  }

  static std::string MonitorFile() { return root_->Path("/opt/kelvane/agent/conf/agentMonitor"); }
  static std::string File() { return oru_test::ReadFile(MonitorFile()); }
  static void SetFile(const std::string &text) { oru_test::WriteFile(MonitorFile(), text, 0600); }
  static std::string Calls() { return root_->Calls(); }
  static void ClearCalls() { oru_test::WriteFile(root_->Path("/calls"), ""); }
  static void AddReply(const std::string &line) { root_->AddReply(line); }

  // Links a record straight into its list, as a load would, for lookups that need a record the
  // parts missing from this build cannot build (an OSD).
  static process_node_s *Link(const char *name, const char *para, nrv_u16 pool = NO_POOL_ID) {
    auto *node = new process_node_s{};
    snprintf(node->process.name, sizeof(node->process.name), "%s", name);
    snprintf(node->process.para, sizeof(node->process.para), "%s", para);
    node->poolId = pool;
    list_init_head(&node->head);
    EXPECT_EQ(add_process_to_process_monitor(name, node), 0);
    return node;
  }

  static inline std::unique_ptr<SuiteRoot> root_;
  static inline std::string default_replies_;
};

// Occurrences of what in text (log lines written, script calls made).
inline size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace supervision_test
