// The crash-path flush: it syncs exactly the module files that are open.
#include <gtest/gtest.h>
#include <signal.h>
#include <atomic>
#include <stdlib.h>

#include <string>

#include "tvlog.h"

namespace {

std::atomic<int> g_synced{-1};
void on_signal(int) { g_synced = tvlog_flush_signal_safe(); }

TEST(TvlogSignal, TheSignalSafeFlushSyncsTheOpenModuleFiles) {
  const std::string root = NrvMakeTempRoot("nrv_tvlog_sig_");
  ASSERT_NE("", root);
  setenv("NORVANE_ROOT", root.c_str(), 1);
  ASSERT_EQ(TVLOG_OK, tvlog_set_file_path_ext("/var/log/sig", "/var/log/sig/bak"));
  EXPECT_EQ(0, tvlog_flush_signal_safe()) << "no file open yet";
  tvlog_write(801, TVLOG_LEVEL_ERROR, "a.cpp", 1, "f", "one");
  tvlog_write(802, TVLOG_LEVEL_ERROR, "a.cpp", 2, "f", "two");
  // From a signal handler, as a crash path calls it.
  struct sigaction sa = {}, old = {};
  sa.sa_handler = on_signal;
  ASSERT_EQ(0, sigaction(SIGUSR2, &sa, &old));
  raise(SIGUSR2);
  sigaction(SIGUSR2, &old, nullptr);
  EXPECT_EQ(2, g_synced);
  tvax_log_destroy();
  EXPECT_EQ(0, tvlog_flush_signal_safe()) << "closed files are forgotten";
  unsetenv("NORVANE_ROOT");
}

}  // namespace
