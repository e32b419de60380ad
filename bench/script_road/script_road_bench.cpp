// Round trip of one trivial stand-in script through shell_operate (check, user map lookup, bash -c,
// reply scan) against a bare posix_spawn + waitpid of the same script. Run from a sandbox root laid in
// a temp folder.
#include <ftw.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "file_config/oru_sudo_user.h"
#include "utility/oru_shell.h"

extern char **environ;

namespace {

constexpr char kScript[] = "/opt/kelvane/agent/script/norvane_agent_handle.sh";

std::string g_root;

void LayRoot() {
  char tmpl[] = "/tmp/nrv_bench_road_XXXXXX";
  g_root = mkdtemp(tmpl);
  // Only the parts the script road needs: the tree, the stand-ins with sudo and the user map.
  std::string cmd = "export ROOT='" + g_root + "' SANDBOX='" NRV_SOURCE_DIR "/sandbox' PORT=40000 && "
                    "bash \"$SANDBOX/lay.d/10-tree.sh\" && bash \"$SANDBOX/lay.d/20-scripts.sh\"";
  if (system(cmd.c_str()) != 0) abort();
  setenv("NORVANE_ROOT", g_root.c_str(), 1);
  InitFileManagement();
}

void RemoveRoot() {
  nftw(g_root.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 16,
       FTW_DEPTH | FTW_PHYS);
}

void BM_ShellOperate(benchmark::State &state) {
  std::string cmd = g_root + kScript + " bench_probe";
  for (auto _ : state) {
    shell_rsp rsp{};
    shell_operate(cmd.c_str(), &rsp, 10);
    if (rsp.status != 0) state.SkipWithError("script failed");
  }
}

void BM_BareSpawn(benchmark::State &state) {
  std::string path = g_root + kScript;
  for (auto _ : state) {
    int p[2];
    if (pipe(p) != 0) abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    posix_spawn_file_actions_addclose(&fa, p[1]);
    char a0[] = "norvane_agent_handle.sh";
    char a1[] = "bench_probe";
    char *argv[] = {a0, a1, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ) != 0) abort();
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    char buf[2048];
    while (read(p[0], buf, sizeof(buf)) > 0) {
    }
    close(p[0]);
    int st;
    waitpid(pid, &st, 0);
  }
}

BENCHMARK(BM_ShellOperate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareSpawn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char **argv) {
  LayRoot();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RemoveRoot();
  return 0;
}
