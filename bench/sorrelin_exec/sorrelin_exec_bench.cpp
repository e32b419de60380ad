// Executor round trip: median RootShellOperateFixedCmd on a trivial stand-in script, beside a bare
// posix_spawn of "/bin/bash -c <script>" plus waitpid, in one run. Goal: at most 1.3 times the bare spawn.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "root_shell.h"

extern char **environ;

namespace {

double MedianUs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 300;
  char tmpl[] = "/tmp/sorrelin_bench.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  setenv("NORVANE_ROOT", dir.c_str(), 1);  // the executor's log lines stay in the temp root
  std::filesystem::create_directories(dir + "/run/log/sorrelin_log");
  std::string script = dir + "/standin.sh";
  std::ofstream(script) << "#!/bin/bash\nprintf 'result=0;value=ok;'\n";
  std::filesystem::permissions(script, std::filesystem::perms(0755));

  // The bare spawn's answer goes to /dev/null, as the executor's goes into its pipe.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  std::vector<double> exec, spawn;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    char value[64];
    int scriptRet = -1;
    if (RootShellOperateFixedCmd(&scriptRet, value, sizeof(value), 10, script.c_str()) != 0) return 1;
    auto t1 = std::chrono::steady_clock::now();
    pid_t pid;
    char *args[] = {const_cast<char *>("bash"), const_cast<char *>("-c"), script.data(), nullptr};
    if (posix_spawn(&pid, "/bin/bash", &quiet, nullptr, args, environ) != 0) return 1;
    waitpid(pid, nullptr, 0);
    auto t2 = std::chrono::steady_clock::now();
    exec.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    spawn.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  double e = MedianUs(exec), s = MedianUs(spawn);
  printf("rounds %d: RootShellOperateFixedCmd median %.0f us, posix_spawn+waitpid median %.0f us, ratio %.2f (goal <= 1.30)\n",
         rounds, e, s, e / s);
  std::filesystem::remove_all(dir);
  return 0;
}
