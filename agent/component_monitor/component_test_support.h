// Test support of the component monitor and commands: a laid sandbox root with the component tree
// (sandbox/lay.d/60-components.sh), the run log on it, the dr deployment file, logos and records.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "component_monitor/component_types.h"
#include "config/runtime_cfg_test_support.h"

namespace comp_test {

constexpr const char *kDrInstall = "/opt/norvane/service/dr";

inline process_logo Logo(const char *pt, const char *para, nrv_u32 cluster = 1,
                         process_mon_type mon = fifo_type) {
  process_logo l{};
  snprintf(l.component_type, sizeof(l.component_type), "dr");
  l.clusterId = cluster;
  snprintf(l.process_type, sizeof(l.process_type), "%s", pt);
  snprintf(l.para, sizeof(l.para), "%s", para);
  snprintf(l.install_path, sizeof(l.install_path), "%s", kDrInstall);
  l.mon_type = mon;
  l.wait_shell_time_threshold = 60;
  return l;
}

// A heartbeat record.
inline core_agent_msg_t Hb(int hb_flag, int retcode, int timeouts = 0, int pid = 4242) {
  core_agent_msg_t hb{};
  hb.hb_flag = hb_flag;
  hb.retcode = retcode;
  hb.timeouts = timeouts;
  hb.pid = pid;
  snprintf(hb.name, sizeof(hb.name), "dr");
  return hb;
}

class Fixture : public rtc_test::Fixture {
 protected:
  Fixture() : rtc_test::Fixture({"60-components.sh"}) {}
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    root_.Write("/opt/kelvane/agent/conf/componentConfig/component_deploy.cfg",
                "[dr_cluster]\ninstallDir=/opt/norvane/service/dr\n");
    ClearCalls();
  }
  std::string CompConf(const std::string &name) const {
    return root_.Path("/opt/kelvane/agent/conf/componentConfig/" + name);
  }
  std::string MonFile(nrv_u32 cluster = 1) const { return CompConf("agentMonitor_dr_" + std::to_string(cluster)); }
  // The calls file with the sandbox root taken out of every path.
  std::string CallsRel() const {
    std::string s = root_.Calls();
    const std::string r = root_.root();
    for (size_t at = s.find(r); at != std::string::npos; at = s.find(r, at)) s.erase(at, r.size());
    return s;
  }
  std::string CallsRelOf(const std::string &script) const {
    std::string s = CallsOf(script);
    const std::string r = root_.root();
    for (size_t at = s.find(r); at != std::string::npos; at = s.find(r, at)) s.erase(at, r.size());
    return s;
  }
  // The process configuration file of a dr process type.
  void WriteProcessCfg(const char *pt, const std::string &text) const {
    root_.Write(std::string(kDrInstall) + "/" + pt + "/config/" + pt + ".cfg", text);
  }
};

}  // namespace comp_test

namespace comp_test {

// The install dir of "dr" only: what the component commands answer for a node with one component.
inline int DrInstallPath(const char *type, char *buf, int size) {
  if (strcmp(type, "dr") != 0) return 2;
  snprintf(buf, static_cast<size_t>(size), "%s", kDrInstall);
  return 0;
}

}  // namespace comp_test

#include <chrono>
#include <functional>
#include <thread>

#include "core/agent_epoll.h"

namespace comp_test {

// Waits until cond holds, at most 30 s (a loaded machine); true when it held.
inline bool WaitFor(const std::function<bool()> &cond) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Writes bytes into a FIFO as a component process does: opened non-blocking for each record.
inline bool WriteFifo(const std::string &path, const void *data, size_t len) {
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, data, len) == static_cast<ssize_t>(len);
  close(fd);
  return ok;
}

inline int OpenFds() {
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) ++n;
  }
  return n;
}

// The agent's main event loop on a thread of its own.
class LoopFixture : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    g_p_event_loop = ev_loop_init();
    ASSERT_NE(g_p_event_loop, nullptr);
    loop_ = std::thread([] { ev_loop_dispatch(g_p_event_loop); });
  }
  void TearDown() override {
    ev_loop_stop(g_p_event_loop);
    // The loop sees the stop when its wait ends: a byte on its wake-up pipe ends the wait now instead of
    // at the next second's time-out.
    ASSERT_EQ(write(g_p_event_loop->pfd[1], "", 1), 1);
    loop_.join();
    ev_loop_del(g_p_event_loop);
    g_p_event_loop = nullptr;
    Fixture::TearDown();
  }
  std::thread loop_;
};

}  // namespace comp_test
