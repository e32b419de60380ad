// What the probing benchmarks share: their figures (CPU time, answered probes, round trips), and an
// fping run read into them: its CPU time from wait4, its round trips from the -C report
// (milliseconds).
#ifndef BENCH_COMMON_FPING_FIGURES_H
#define BENCH_COMMON_FPING_FIGURES_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bench_probe {

struct Figures {
  size_t answered = 0;
  double cpu_s = 0;
  std::vector<double> trips_us;
};

inline double CpuSeconds(const rusage &r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// args[0] is fping's path; its report comes on standard error.
inline bool RunFping(std::vector<std::string> args, Figures *f) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return false;
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(pipefd[1], 2);
    close(pipefd[0]);
    close(pipefd[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    fprintf(stderr, "fping failed (status %d): %s\n", status, out.c_str());
    return false;
  }
  f->cpu_s = CpuSeconds(ru);
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    size_t colon = line.find(" : ");
    if (colon == std::string::npos) continue;
    char *p = line.data() + colon + 3;
    while (*p != '\0') {
      char *next = nullptr;
      double ms = strtod(p, &next);
      if (next == p) {  // "-": lost
        while (*p != '\0' && *p != ' ') ++p;
      } else {
        ++f->answered;
        f->trips_us.push_back(ms * 1000.0);
        p = next;
      }
      while (*p == ' ') ++p;
    }
  }
  return true;
}

}  // namespace bench_probe

#endif
