// bench_agent_lean [--starts N] [--settle-seconds N] [--idle-seconds N] [--seconds N] [--clients N]
//                  [--held N] [--server-cpus LIST] [--client-cpus LIST] [--phases start,idle,conn]
//                  [--rounds N] [--monitor-pause-ms N]
//
// What an idle or lightly used agent costs the node it shares, side by side with nginx in one run:
//   start: exec to the first answer, N starts of one sandbox (the first on a fresh root, the rest
//          restarts): on the plain port the agent-status query 0x505 (answered on the event loop) and
//          the tool command 0x511 (held on the synchronous queue until the process monitor's set-up),
//          on the TLS port the peer-verification switch 0xF4C (a handshake with the client's certificate each try),
//          and the start-up steps' own durations from the run log; nginx from exec to its first answer.
//   idle:  after --settle-seconds (240) of idling, over --idle-seconds (60): resident memory (own and
//          file-mapped apart), CPU, and wake-ups a second counted from /proc/<pid>/task/*/schedstat
//          (times each thread was put on a CPU), per thread; nginx's master and worker alike.
//   conn:  one request per connection on the plain port (0x511; nginx: a 2-byte answer), servers
//          pinned to --server-cpus, the clients to --client-cpus: connections a second, p50/p99, and
//          the server's CPU per connection over the measured window (with the times its threads were put
//          on a CPU and each thread's run time, per connection); then again while --held (1,000)
//          idle TLS connections, handshake done, are held on each server's TLS port. With --rounds N
//          (1) the four phases run N times in turn and the ratios are summed up over the rounds: a
//          single run's ratio moves by a tenth from run to run of the same builds.
// --monitor-pause-ms (10,000, a node's) sets the process monitor's start pause, which holds the queued
// commands (0x511, 0xF4C); 0 is the whole-program tests' setting, where a first TLS answer follows the
// start-up steps.
// The sandbox is laid with the product's shared-memory classes (the default instance as on a node).
// The load average of the machine is printed with each phase. Exit status 1 when something could
// not be set up, 2 when a connection was dropped.
#include <ctype.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_harness.h"
#include "common/mgmt_probe.h"
#include "common/tls_load.h"

using namespace agent_prog;
using bench_load::Clock;
using bench_load::CpuTicks;
using bench_load::NginxProcess;
using bench_load::OneRequest;
using bench_load::Target;

namespace {

struct Options {
  int starts = 5;
  int settle_seconds = 240;
  int idle_seconds = 60;
  int seconds = 5;
  int clients = 16;
  int held = 1000;
  std::vector<int> server_cpus;
  std::vector<int> client_cpus;
  std::string phases = "start,idle,conn";
  int rounds = 1;
  int monitor_pause_ms = 10000;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string LoadAverage() {
  std::string l = ReadFile("/proc/loadavg");
  std::istringstream in(l);
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

std::vector<int> ParseCpus(const std::string &list) {
  std::vector<int> cpus;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) {
    size_t dash = item.find('-');
    int lo = atoi(item.c_str()), hi = dash == std::string::npos ? lo : atoi(item.c_str() + dash + 1);
    for (int c = lo; c <= hi; ++c) cpus.push_back(c);
  }
  return cpus;
}

std::vector<pid_t> Tasks(pid_t pid) {
  std::vector<pid_t> tids;
  DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (d == nullptr) return tids;
  while (dirent *e = readdir(d)) {
    if (atoi(e->d_name) > 0) tids.push_back(atoi(e->d_name));
  }
  closedir(d);
  return tids;
}

// Pins every thread of pid (0: this process's calling thread, inherited by threads it makes).
void Pin(pid_t pid, const std::vector<int> &cpus) {
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  if (pid == 0) {
    sched_setaffinity(0, sizeof set, &set);
    return;
  }
  for (pid_t tid : Tasks(pid)) sched_setaffinity(tid, sizeof set, &set);
}

// ---- start ----

// Milliseconds from t0 to the first whole answer of t, retried every 2 ms; -1 after the deadline.
double FirstAnswerMs(const Target &t, Clock::time_point t0, std::chrono::seconds deadline) {
  while (Clock::now() - t0 < deadline) {
    if (OneRequest(t, nullptr, 30)) return Ms(Clock::now() - t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

// The start-up steps' durations, as each step's last line in the run log gives them.
std::vector<std::pair<std::string, long>> StepTimes(const std::string &log) {
  std::vector<std::pair<std::string, long>> steps;
  const std::string mark = "UVO_INIT: Init uvo ";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    size_t eol = log.find('\n', at);
    std::string line = log.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    size_t open = line.find('('), colon = line.find(':', open), close = line.find(')', colon);
    size_t time = line.find("successed(time:");
    if (open == std::string::npos || colon == std::string::npos || close == std::string::npos ||
        time == std::string::npos) {
      continue;
    }
    steps.emplace_back(line.substr(colon + 1, close - colon - 1), atol(line.c_str() + time + 15));
  }
  return steps;
}

// The lines of the start whose daemon is pid: from the start's first line before "Gone daemon,pid=PID"
// (the module steps, run before the daemon forks) to the end; empty while that line is not written.
std::string ThisStartsLines(const std::string &log, pid_t pid) {
  const std::string gone = "Gone daemon,pid=" + std::to_string(pid);
  size_t at = log.find(gone);
  while (at != std::string::npos && isdigit(static_cast<unsigned char>(log[at + gone.size()]))) {
    at = log.find(gone, at + 1);
  }
  if (at == std::string::npos) return "";
  size_t from = log.rfind("UVO_INIT: Start norvane agent.", at);
  from = log.rfind('\n', from == std::string::npos ? at : from);
  return log.substr(from == std::string::npos ? 0 : from + 1);
}

// The wall-clock time of the line of log that holds mark ("[YYYY-MM-DD HH:MM:SS:mmm]" at its start,
// local time) in ms since the epoch; -1 when there is none.
long long LineTimeMs(const std::string &log, const std::string &mark) {
  size_t at = log.find(mark);
  if (at == std::string::npos) return -1;
  size_t bol = log.rfind('\n', at);
  bol = bol == std::string::npos ? 0 : bol + 1;
  tm t{};
  int ms = 0;
  if (sscanf(log.c_str() + bol, "[%d-%d-%d %d:%d:%d:%d]", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
             &t.tm_sec, &ms) != 7) {
    return -1;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  return static_cast<long long>(mktime(&t)) * 1000 + ms;
}

long long WallMs(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

void StopAgent(pid_t daemon) {
  if (daemon <= 0) return;
  kill(daemon, SIGKILL);
  waitpid(daemon, nullptr, 0);
}

bool RunStarts(const Options &o, Sandbox &box, AgentProcess *agent, pid_t *daemon,
               std::vector<std::pair<std::string, long>> *last_steps) {
  const Target status{"status", box.port(), nullptr, Frame(0x505), false};
  const Target tool{"tool", box.port(), nullptr, Frame(0x511), false};
  SSL_CTX *ctx = bench_load::ClientCtx(box);
  if (ctx == nullptr) {
    fprintf(stderr, "cannot load the client certificate\n");
    return false;
  }
  const Target verify{"peer-verification switch over TLS", box.tls_port(), ctx, Frame(0xF4C), false};
  printf("## start: exec to the first answer (load average %s)\n\n", LoadAverage().c_str());
  printf("| start | 0xF4C over TLS ms | 0x505 status query ms | 0x511 tool command ms | exec to the first / past the "
         "last step ms (run log) | start-up steps ms (sum) | slowest steps ms |\n");
  printf("|---|---|---|---|---|---|---|\n");
  for (int run = 1; run <= o.starts; ++run) {
    // By default as on a node: the process monitor's start pause of 10 s (the harness sets 0 for tests).
    agent->SetEnv({"NORVANE_TEST_MONITOR_START_PAUSE_MS=" + std::to_string(o.monitor_pause_ms)});
    auto t0 = Clock::now();
    const long long wall0 = WallMs(std::chrono::system_clock::now());
    double ms_status = -1, ms_tool = -1, ms_tls = -1;
    std::thread a([&] { ms_status = FirstAnswerMs(status, t0, std::chrono::seconds(60)); });
    std::thread b([&] { ms_tool = FirstAnswerMs(tool, t0, std::chrono::seconds(60)); });
    std::thread c([&] { ms_tls = FirstAnswerMs(verify, t0, std::chrono::seconds(60)); });
    (void)agent->Launch();
    a.join();
    b.join();
    c.join();
    if (!agent->Adopt(15s)) {
      fprintf(stderr, "no daemon after start %d\n", run);
      SSL_CTX_free(ctx);
      return false;
    }
    *daemon = agent->pid();
    // The run log is written in blocks: wait for the last service step's line of this start. Its lines
    // are found by the daemon's pid (older separated files may be compressed meanwhile, so the log's
    // length before the start does not mark where this start's lines begin).
    std::string log;
    WaitFor([&] {
      log = ThisStartsLines(box.RunLog(), *daemon);
      return log.find("SystemSmartDiskMonitor) successed") != std::string::npos;
    }, 10s);
    auto steps = StepTimes(log);
    // The run log's times are in whole ms: the first step's line and the end of the last one.
    const long long first = LineTimeMs(log, "UVO_INIT: Init uvo module step (0:");
    const long long last = LineTimeMs(log, "SystemSmartDiskMonitor) successed");
    const std::string marks = first < 0 || last < 0 ? "-" : std::to_string(first - wall0) + " / " +
                                                              std::to_string(last - wall0);
    if (run == o.starts) *last_steps = steps;
    long sum = 0;
    for (auto &s : steps) sum += s.second;
    std::sort(steps.begin(), steps.end(), [](auto &x, auto &y) { return x.second > y.second; });
    std::string slow;
    for (size_t i = 0; i < steps.size() && i < 4; ++i) {
      slow += (i ? ", " : "") + steps[i].first + " " + std::to_string(steps[i].second);
    }
    printf("| %d%s | %.0f | %.0f | %.0f | %s | %ld (%zu steps) | %s |\n", run, run == 1 ? " (fresh root)" : "",
           ms_tls, ms_status, ms_tool, marks.c_str(), sum, steps.size(), slow.c_str());
    fflush(stdout);
    if (run < o.starts) {
      StopAgent(*daemon);
      *daemon = -1;
    }
  }
  SSL_CTX_free(ctx);
  return true;
}

// ---- idle ----

struct TaskSample {
  std::string name;
  long long slices = 0;
  long long run_ns = 0;
};

// User + system ticks of the children a process has reaped (its scripts and tools).
long long ChildTicks(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream in(stat.substr(close_paren + 2));
  std::string field;
  long long cutime = 0, cstime = 0;
  // After the name: state is field 3, cutime field 16, cstime field 17.
  for (int i = 3; i <= 17 && in >> field; ++i) {
    if (i == 16) cutime = atoll(field.c_str());
    if (i == 17) cstime = atoll(field.c_str());
  }
  return cutime + cstime;
}

std::map<pid_t, TaskSample> SampleTasks(pid_t pid) {
  std::map<pid_t, TaskSample> m;
  for (pid_t tid : Tasks(pid)) {
    std::string base = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    std::istringstream in(ReadFile(base + "/schedstat"));
    long long run = 0, wait = 0, slices = 0;
    if (!(in >> run >> wait >> slices)) continue;
    std::string comm = ReadFile(base + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    m[tid] = {comm, slices, run};
  }
  return m;
}

// A field of /proc/PID/smaps_rollup in KiB; 0 when it cannot be read.
long SmapsRollupKb(pid_t pid, const char *field) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  const std::string want = std::string(field) + ":";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, want.size(), want) == 0) return atol(line.c_str() + want.size());
  }
  return 0;
}

struct IdleFigures {
  double wakeups_per_s = 0;
  double cpu_pct = 0;
  double child_cpu_pct = 0;  // reaped children: the scripts and tools it ran
  long rss_kb = 0, anon_kb = 0, file_kb = 0;
  long pss_kb = 0;  // proportional: shared library pages divided among the processes that map them
  std::vector<std::pair<std::string, double>> by_thread;  // name, wake-ups a second
  std::vector<std::pair<std::string, double>> cpu_by_thread;  // name, ms of CPU a second
};

// One window over the given processes together (nginx: master and worker).
std::vector<IdleFigures> MeasureIdle(const std::vector<std::vector<pid_t>> &groups, int seconds) {
  std::vector<std::vector<std::map<pid_t, TaskSample>>> before(groups.size());
  std::vector<long long> cpu0(groups.size()), child0(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    for (pid_t p : groups[g]) {
      before[g].push_back(SampleTasks(p));
      cpu0[g] += CpuTicks(p);
      child0[g] += ChildTicks(p);
    }
  }
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::vector<IdleFigures> out(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    IdleFigures &f = out[g];
    long long cpu1 = 0, child1 = 0;
    std::map<std::string, double> per_name, run_per_name;
    for (size_t i = 0; i < groups[g].size(); ++i) {
      pid_t p = groups[g][i];
      cpu1 += CpuTicks(p);
      child1 += ChildTicks(p);
      for (auto &[tid, now] : SampleTasks(p)) {
        auto it = before[g][i].find(tid);
        const bool old = it != before[g][i].end();
        long long d = now.slices - (old ? it->second.slices : 0);
        per_name[now.name] += static_cast<double>(d) / s;
        f.wakeups_per_s += static_cast<double>(d) / s;
        run_per_name[now.name] += static_cast<double>(now.run_ns - (old ? it->second.run_ns : 0)) / 1e6 / s;
      }
      f.rss_kb += ProcStatusKb(p, "VmRSS");
      f.anon_kb += ProcStatusKb(p, "RssAnon");
      f.file_kb += ProcStatusKb(p, "RssFile") + ProcStatusKb(p, "RssShmem");
      f.pss_kb += SmapsRollupKb(p, "Pss");
    }
    f.cpu_pct = 100.0 * static_cast<double>(cpu1 - cpu0[g]) / static_cast<double>(sysconf(_SC_CLK_TCK)) / s;
    f.child_cpu_pct = 100.0 * static_cast<double>(child1 - child0[g]) / static_cast<double>(sysconf(_SC_CLK_TCK)) / s;
    for (auto &[name, w] : per_name) {
      if (w >= 0.05) f.by_thread.emplace_back(name, w);
    }
    for (auto &[name, ms] : run_per_name) {
      if (ms >= 0.005) f.cpu_by_thread.emplace_back(name, ms);
    }
    auto larger = [](auto &x, auto &y) { return x.second > y.second; };
    std::sort(f.by_thread.begin(), f.by_thread.end(), larger);
    std::sort(f.cpu_by_thread.begin(), f.cpu_by_thread.end(), larger);
  }
  return out;
}

void PrintIdle(const char *who, const IdleFigures &f) {
  std::string threads;
  for (auto &[name, w] : f.by_thread) {
    char b[96];
    snprintf(b, sizeof b, "%s%s %.2f", threads.empty() ? "" : ", ", name.c_str(), w);
    threads += b;
  }
  printf("| %s | %.1f (%.1f + %.1f) | %.1f | %.3f | %.1f | %s |\n", who, f.rss_kb / 1024.0, f.anon_kb / 1024.0,
         f.file_kb / 1024.0, f.pss_kb / 1024.0, f.cpu_pct, f.wakeups_per_s, threads.c_str());
}

// ---- conn ----

struct ConnFigures {
  double per_second = 0, p50_ms = 0, p99_ms = 0, cpu_us_per_conn = 0;
  // Times a server thread was put on a CPU, per connection (what the load moves less than the CPU),
  // and the threads' run time per connection by thread name (schedstat, finer than the ticks).
  double switches_per_conn = 0;
  std::vector<std::pair<std::string, double>> run_us_by_thread;
  long long done = 0, dropped = 0;
};

// 1 s of warm-up, then `seconds` measured: the rate, latency and the server's CPU (all its processes)
// over exactly the measured window.
ConnFigures LoadPhase(const Target &t, const std::vector<pid_t> &server, int clients, int seconds) {
  long long cpu[2] = {0, 0};
  std::vector<std::map<pid_t, TaskSample>> tasks[2];
  bench_load::PhaseResult r = bench_load::RunPhase(clients, seconds, [&] { return OneRequest(t); }, [&](bool open) {
    for (pid_t p : server) {
      cpu[open ? 0 : 1] += CpuTicks(p);
      tasks[open ? 0 : 1].push_back(SampleTasks(p));
    }
  });
  ConnFigures f;
  f.per_second = r.per_second;
  f.p50_ms = r.p50_ms;
  f.p99_ms = r.p99_ms;
  f.done = r.done;
  f.dropped = r.dropped;
  // Connections still in flight at the window's edges are few against the thousands counted.
  if (r.done > 0) {
    const double n = static_cast<double>(r.done);
    f.cpu_us_per_conn = 1e6 * static_cast<double>(cpu[1] - cpu[0]) / static_cast<double>(sysconf(_SC_CLK_TCK)) / n;
    std::map<std::string, double> run;
    for (size_t i = 0; i < tasks[1].size() && i < tasks[0].size(); ++i) {
      for (auto &[tid, now] : tasks[1][i]) {
        auto it = tasks[0][i].find(tid);
        const bool old = it != tasks[0][i].end();
        f.switches_per_conn += static_cast<double>(now.slices - (old ? it->second.slices : 0)) / n;
        run[now.name] += static_cast<double>(now.run_ns - (old ? it->second.run_ns : 0)) / 1e3 / n;
      }
    }
    for (auto &[name, us] : run) {
      if (us >= 0.05) f.run_us_by_thread.emplace_back(name, us);
    }
    std::sort(f.run_us_by_thread.begin(), f.run_us_by_thread.end(),
              [](auto &x, auto &y) { return x.second > y.second; });
  }
  return f;
}

// Idle TLS connections, handshake done, held open; made by 8 threads.
class HeldTls {
 public:
  HeldTls(SSL_CTX *ctx, int port, int n) {
    std::vector<std::thread> makers;
    std::mutex mu;
    for (int w = 0; w < 8; ++w) {
      makers.emplace_back([&, w] {
        for (int i = w; i < n; i += 8) {
          int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_port = htons(static_cast<uint16_t>(port));
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            if (fd >= 0) close(fd);
            continue;
          }
          SSL *ssl = SSL_new(ctx);
          SSL_set_fd(ssl, fd);
          if (SSL_connect(ssl) != 1) {
            ERR_clear_error();
            SSL_free(ssl);
            close(fd);
            continue;
          }
          std::lock_guard<std::mutex> lk(mu);
          held_.emplace_back(ssl, fd);
        }
      });
    }
    for (auto &m : makers) m.join();
  }
  ~HeldTls() {
    for (auto &[ssl, fd] : held_) {
      SSL_free(ssl);
      close(fd);
    }
  }
  size_t size() const { return held_.size(); }

 private:
  std::vector<std::pair<SSL *, int>> held_;
};

// The rounds of the conn phase summed up: each ratio's median over the rounds, and the ratio of the means.
void PrintRounds(const std::vector<std::array<ConnFigures, 4>> &rounds) {
  auto summary = [&](const char *what, auto figure, int agent, int ng) {
    std::vector<double> ratios;
    double a = 0, n = 0;
    std::string each;
    for (const auto &r : rounds) {
      ratios.push_back(figure(r[agent]) / figure(r[ng]));
      a += figure(r[agent]);
      n += figure(r[ng]);
      char b[16];
      snprintf(b, sizeof b, "%s%.2f", each.empty() ? "" : ", ", ratios.back());
      each += b;
    }
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    const size_t m = sorted.size();
    const double median = m % 2 == 1 ? sorted[m / 2] : (sorted[m / 2 - 1] + sorted[m / 2]) / 2;
    printf("| %s | %.2f | %.2f | %s |\n", what, median, a / n, each.c_str());
  };
  auto cpu = [](const ConnFigures &f) { return f.cpu_us_per_conn; };
  auto rate = [](const ConnFigures &f) { return f.per_second; };
  printf("\n## conn over %zu rounds: agent / nginx\n\n| figure | median of the rounds | ratio of the means | each round |\n"
         "|---|---|---|---|\n",
         rounds.size());
  summary("CPU per plain connection", cpu, 0, 1);
  summary("plain connections a second", rate, 0, 1);
  summary("CPU per connection, idle TLS held", cpu, 2, 3);
  summary("connections a second, idle TLS held", rate, 2, 3);
  fflush(stdout);
}

int Usage() {
  fprintf(stderr,
          "usage: bench_agent_lean [--starts N] [--settle-seconds N] [--idle-seconds N] [--seconds N] [--clients N]\n"
          "                        [--held N] [--server-cpus LIST] [--client-cpus LIST] [--phases start,idle,conn]\n"
          "                        [--rounds N] [--monitor-pause-ms N]\n");
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string v = argv[++i];
    if (a == "--starts") {
      o.starts = std::max(1, atoi(v.c_str()));
    } else if (a == "--settle-seconds") {
      o.settle_seconds = atoi(v.c_str());
    } else if (a == "--idle-seconds") {
      o.idle_seconds = std::max(1, atoi(v.c_str()));
    } else if (a == "--seconds") {
      o.seconds = std::max(1, atoi(v.c_str()));
    } else if (a == "--clients") {
      o.clients = std::max(1, atoi(v.c_str()));
    } else if (a == "--held") {
      o.held = atoi(v.c_str());
    } else if (a == "--server-cpus") {
      o.server_cpus = ParseCpus(v);
    } else if (a == "--client-cpus") {
      o.client_cpus = ParseCpus(v);
    } else if (a == "--phases") {
      o.phases = v;
    } else if (a == "--rounds") {
      o.rounds = std::max(1, atoi(v.c_str()));
    } else if (a == "--monitor-pause-ms") {
      o.monitor_pause_ms = std::clamp(atoi(v.c_str()), 0, 10000);
    } else {
      return Usage();
    }
  }
  auto want = [&](const char *phase) { return o.phases.find(phase) != std::string::npos; };
  BecomeSubreaper();
  (void)RaiseFdLimit();
  signal(SIGPIPE, SIG_IGN);

  Sandbox box;
  box.UseFullShmInstance();
  std::string why;
  int port = PickPortPair();
  if (port < 0 || !box.Lay(port, &why)) {
    fprintf(stderr, "cannot lay the sandbox: %s\n", why.c_str());
    return 1;
  }
  AgentProcess agent(&box);
  pid_t daemon = -1;
  if (want("start")) {
    std::vector<std::pair<std::string, long>> steps;
    if (!RunStarts(o, box, &agent, &daemon, &steps)) return 1;
    // The last start's steps in their order, with the time from the first step's start to each end.
    printf("\n| step (last start, in order) | ms | ms since the first step began |\n|---|---|---|\n");
    long at = 0;
    for (auto &[name, ms] : steps) {
      at += ms;
      if (ms >= 20) printf("| %s | %ld | %ld |\n", name.c_str(), ms, at);
    }
    printf("(steps under 20 ms left out; %zu steps in all)\n", steps.size());
  } else if (!agent.Start(&why)) {
    fprintf(stderr, "cannot start the agent: %s\n", why.c_str());
    return 1;
  } else {
    daemon = agent.pid();
  }
  printf("\nagent %s/norvane_agent, pid %d, ports %d (plain) and %d (TLS)\n", BinDir().c_str(), daemon, box.port(),
         box.tls_port());

  NginxProcess nginx;
  int nginx_port = PickPortPair();
  if (nginx_port < 0 || !nginx.Prepare(box, &why)) {
    fprintf(stderr, "cannot prepare nginx: %s\n", why.c_str());
    return 1;
  }
  const Target nginx_probe{"nginx", nginx_port, nullptr, "GET / HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n", true};
  auto n0 = Clock::now();
  if (!nginx.Launch(bench_load::NginxConf(nginx_port, nginx), [] { return true; }, &why)) return 1;
  double nginx_ms = FirstAnswerMs(nginx_probe, n0, std::chrono::seconds(10));
  if (nginx_ms < 0) {
    fprintf(stderr, "nginx does not answer: %s\n", ReadFile(nginx.dir() + "/logs/error.log").c_str());
    return 1;
  }
  printf("nginx: exec to its first answer %.0f ms\n", nginx_ms);

  if (want("idle")) {
    printf("\n## idle: settling %d s, then measured over %d s (load average %s at the start)\n\n", o.settle_seconds,
           o.idle_seconds, LoadAverage().c_str());
    std::this_thread::sleep_for(std::chrono::seconds(o.settle_seconds));
    auto f = MeasureIdle({{daemon}, {nginx.pid(), nginx.Worker()}}, o.idle_seconds);
    printf("| server | VmRSS MiB (own + mapped files and shared memory) | PSS MiB | CPU %% of one core | wake-ups/s | "
           "wake-ups/s by thread |\n|---|---|---|---|---|---|\n");
    PrintIdle("agent", f[0]);
    PrintIdle("nginx (master + worker)", f[1]);
    std::string run;
    for (auto &[name, ms] : f[0].cpu_by_thread) {
      char b[96];
      snprintf(b, sizeof b, "%s%s %.3f", run.empty() ? "" : ", ", name.c_str(), ms);
      run += b;
    }
    printf("\nagent threads' CPU, ms a second (schedstat run time): %s\n", run.c_str());
    printf("agent's children (scripts and tools it ran and reaped): %.3f %% of one core\n", f[0].child_cpu_pct);
    printf("\nload average at the end %s\n", LoadAverage().c_str());
    fflush(stdout);
  }

  long long dropped = 0;
  if (want("conn")) {
    Pin(daemon, o.server_cpus);
    Pin(nginx.pid(), o.server_cpus);
    Pin(nginx.Worker(), o.server_cpus);
    Pin(0, o.client_cpus);
    SSL_CTX *ctx = bench_load::ClientCtx(box);
    if (ctx == nullptr) {
      fprintf(stderr, "cannot load the client certificate\n");
      return 1;
    }
    const std::string http = "GET / HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n";
    const Target agent_plain{"agent plain (0x511)", box.port(), nullptr, Frame(0x511), false};
    const Target nginx_plain{"nginx plain", nginx_port, nullptr, http, true};
    printf("\n## conn: %d clients, one request per connection, %d s measured after 1 s of warm-up\n", o.clients,
           o.seconds);
    printf("servers on CPUs %s, clients on CPUs %s\n\n", o.server_cpus.empty() ? "any" : "pinned",
           o.client_cpus.empty() ? "any" : "pinned");
    printf("| phase | load average | connections/s | p50 ms | p99 ms | CPU us per connection | threads put on a CPU "
           "per connection | threads' run time per connection, us | dropped |\n");
    printf("|---|---|---|---|---|---|---|---|---|\n");
    fflush(stdout);
    const char *names[4] = {"agent plain", "nginx plain", "agent plain, idle TLS held", "nginx plain, idle TLS held"};
    std::vector<std::array<ConnFigures, 4>> rounds(static_cast<size_t>(o.rounds));
    for (auto &r : rounds) {
      for (int held = 0; held < 2; ++held) {
        std::unique_ptr<HeldTls> ha, hn;
        if (held) {
          ha = std::make_unique<HeldTls>(ctx, box.tls_port(), o.held);
          hn = std::make_unique<HeldTls>(ctx, nginx_port - 1, o.held);
          printf("(held: agent %zu, nginx %zu idle TLS connections)\n", ha->size(), hn->size());
        }
        for (int s = 0; s < 2; ++s) {
          int k = held * 2 + s;
          std::string load = LoadAverage();
          r[k] = s == 0 ? LoadPhase(agent_plain, {daemon}, o.clients, o.seconds)
                        : LoadPhase(nginx_plain, {nginx.pid(), nginx.Worker()}, o.clients, o.seconds);
          dropped += r[k].dropped;
          std::string threads;
          for (auto &[name, us] : r[k].run_us_by_thread) {
            char b[96];
            snprintf(b, sizeof b, "%s%s %.1f", threads.empty() ? "" : ", ", name.c_str(), us);
            threads += b;
          }
          printf("| %s | %s | %.0f | %.2f | %.2f | %.1f | %.2f | %s | %lld |\n", names[k], load.c_str(),
                 r[k].per_second, r[k].p50_ms, r[k].p99_ms, r[k].cpu_us_per_conn, r[k].switches_per_conn,
                 threads.c_str(), r[k].dropped);
          fflush(stdout);
        }
      }
      printf("\nagent / nginx: rate %.2f, CPU per connection %.2f; with idle TLS held: rate %.2f, CPU %.2f; "
             "p50 moved by held connections: agent %+.0f %%, nginx %+.0f %%\n",
             r[0].per_second / r[1].per_second, r[0].cpu_us_per_conn / r[1].cpu_us_per_conn,
             r[2].per_second / r[3].per_second, r[2].cpu_us_per_conn / r[3].cpu_us_per_conn,
             100.0 * (r[2].p50_ms / r[0].p50_ms - 1), 100.0 * (r[3].p50_ms / r[1].p50_ms - 1));
      fflush(stdout);
    }
    if (rounds.size() > 1) PrintRounds(rounds);
    SSL_CTX_free(ctx);
  }
  bool alive = kill(daemon, 0) == 0;
  if (!alive) printf("the agent died\n");
  StopAgent(daemon);
  return dropped != 0 || !alive ? 2 : 0;
}
