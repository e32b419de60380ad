// Lines per second from 8 threads into the run log and into spdlog's thread-safe file logger, the same
// lines in the same run. The run log runs with flow control off, the mode in which a full buffer is
// written out instead of dropping, and the program checks that no line was lost.
//
//   bench_run_log [lines per thread, default 200000]
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_log_inner.h"
#include "utility/oru_timer.h"

namespace {

// Times the same formatted line written by several threads through two loggers, one after the
// other, inside a throwaway root directory. Run supplies the elapsed seconds for each logger and
// CountLines reads the resulting file back, so speed and completeness are judged separately.
// Directories and configuration must be in place before the run log is initialised.
constexpr int kThreads = 8;

// Only lines holding the needle count, so anything else a logger writes to its file is left out. A
// file that cannot be opened gives 0.
size_t CountLines(const std::string &path, const char *needle) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) ++n;
  }
  return n;
}

template <typename Fn>
double Run(int lines, Fn &&write) {
  std::vector<std::thread> threads;
  auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads run; the references
    // stay valid since every thread is joined before return.
    threads.emplace_back([&, t] {
      for (int i = 0; i < lines; ++i) write(t, i);
    });
  }
  for (auto &th : threads) th.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  int lines = argc > 1 ? atoi(argv[1]) : 200000;
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/nrv_bench_log_XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return 1;
  const std::string root = tmpl;
  setenv("NORVANE_ROOT", root.c_str(), 1);
  oru_dir_init();
  std::filesystem::create_directories(root + "/opt/kelvane/agent/conf");
  std::filesystem::create_directories(root + "/var/log/oam/uvo/run");
  // The temporary stream closes at the end of the statement, so the settings are in the file
  // before oru_log_init runs.
  std::ofstream(root + "/opt/kelvane/agent/conf/log.cfg") << "oru_log_level=1\nflow_control=0\n";
  std::ofstream(root + "/opt/kelvane/agent/conf/norvane_agent_conf") << "server_log_backup_interval=15\n";
  if (agent_nrv_timer_initialize() != 0 || oru_log_init() != 0) return 1;

  const long total = static_cast<long>(lines) * kThreads;
  double ours = Run(lines, [](int t, int i) {
    ORU_LOG(ORU_LOG_INFO, "disk %d of pool %d checked, state=%s, latency=%dus", i, t, "normal", i % 977);
  });
  // Shutdown and counting both fall outside the timed span.
  oru_log_exit();
  size_t ours_lines = CountLines(root + "/var/log/oam/uvo/run/norvane_agent.log", "checked, state=");

  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(root + "/spdlog.log", true);
  spdlog::logger logger("bench", sink);
  // %s, %# and %! print the source location, which the SPDLOG_LOGGER_INFO macro passes along.
  logger.set_pattern("[%Y-%m-%d %H:%M:%S:%e] %7l [%t] [%s,%#] %!:%v");
  double theirs = Run(lines, [&logger](int t, int i) {
    SPDLOG_LOGGER_INFO(&logger, "disk {} of pool {} checked, state={}, latency={}us", i, t, "normal", i % 977);
  });
  logger.flush();
  size_t theirs_lines = CountLines(root + "/spdlog.log", "checked, state=");

  printf("threads %d, lines %ld\n", kThreads, total);
  printf("run log : %10.0f lines/s  (%.3f s, %zu of %ld lines in the file)\n", total / ours, ours, ours_lines, total);
  printf("spdlog  : %10.0f lines/s  (%.3f s, %zu of %ld lines in the file)\n", total / theirs, theirs, theirs_lines,
         total);
  // Elapsed times are divided, so 1.0 s for spdlog against 0.5 s gives 2.00: the run log is twice
  // as fast.
  printf("ratio   : %.2f\n", theirs / ours);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  // Only the run log's count decides the exit status; by default it must be 8 * 200000 = 1600000.
  return ours_lines == static_cast<size_t>(total) ? 0 : 2;
}
