// nrv_frm_proc as a process, one run shared by its cases' steps: laid by the framework's lay.d fragment
// as VBS 3, it writes its boot state into fifo/3_VBS, a reload delivers the edited attribute, and
// SIGTERM brings the exit notice, its acknowledgement, a flush into tmg-VBS-3 and the exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tvax_await.h"
#include "utility/core_agent_msg.h"

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(FrmProc, BootRecordReloadAndSafeExit) {
  char tmpl[] = "/tmp/nrv_frm_proc_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string root = tmpl;
  ASSERT_EQ(0, system(("ROOT='" + root + "' bash " NRV_SANDBOX_DIR "/lay.d/72-framework.sh").c_str()));
  const std::string fifo = root + "/opt/kelvane/agent/fifo/3_VBS";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::string ini = root + "/etc/norvane/frm_proc.ini";
  const std::string cfg_arg = "-c" + ini;
  pid_t pid = fork();
  if (pid == 0) {
    setenv("NORVANE_ROOT", root.c_str(), 1);
    setenv("NRV_FRM_NODE_TYPE", "2", 1);
    execl(NRV_FRM_PROC, "nrv_frm_proc", "-m", "0", "-u", "3", cfg_arg.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // The boot state: retcode 0, detail 0, not sealed.
  core_agent_msg_t rec{};
  ASSERT_TRUE(tvax_test::await([&] { return read(reader, &rec, sizeof rec) == static_cast<ssize_t>(sizeof rec); }));
  EXPECT_STREQ("VBS", rec.name);
  EXPECT_STREQ("3", rec.para);
  EXPECT_EQ(0, rec.retcode);
  EXPECT_EQ(0, rec.detail_retcode);
  EXPECT_EQ(0u, rec.msg_vision);
  EXPECT_EQ(pid, rec.pid);

  // A reload after an edit: the module logs the new value, and the 600 ms check flushes it.
  std::ofstream(ini) << "[FRM_TEST]\nstop_answering=0\nfail_phase=9\n";
  std::ofstream(root + "/var/run/frm_reload") << "";
  const std::string log = root + "/var/log/norvane/tmg-VBS-3";
  EXPECT_TRUE(tvax_test::await([&] { return slurp(log).find("frm_proc: reload fail_phase=9") != std::string::npos; }))
      << slurp(log);

  ASSERT_EQ(0, kill(pid, SIGTERM));
  int st = 0;
  ASSERT_EQ(pid, waitpid(pid, &st, 0));
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(0, WEXITSTATUS(st));  // a started process without error: restart it
  const std::string text = slurp(log);
  EXPECT_NE(std::string::npos, text.find("frm_proc: exit notice")) << text;
  struct stat sb;
  ASSERT_EQ(0, stat(log.c_str(), &sb));
  EXPECT_EQ(0640u, sb.st_mode & 0777u);
  close(reader);
  std::filesystem::remove_all(root);
}

}  // namespace
