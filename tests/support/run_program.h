// Runs a program for a test case from an argument vector, never through a shell: a path of the clone or
// the build tree stays one argument whatever it holds (a clone under "/home/new user/..."). The
// whole-program harness (tests/agent) serves it as RunProgram.
//
//   NrvProgramRun r = NrvRunProgram({std::string(NRV_BIN_DIR) + "/quillet"}, input);
//   ASSERT_TRUE(r.Exited(0)) << r.why << r.err;
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "end_signal.h"

struct NrvProgramRun {
  int status = -1;              // raw wait status; -1 when the program did not start
  bool timed_out = false;       // still running at the deadline, and killed
  bool streams_ended = false;   // standard output and error both reached their end before the deadline
  std::string out, err;         // what it wrote to standard output and standard error
  std::string why;              // empty when the program exited; otherwise why it did not
  bool Exited(int code) const { return code >= 0 && ExitCode() == code; }
  // Its exit status, or -1 when it did not exit.
  int ExitCode() const { return why.empty() && status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Where and as whom the program runs: a working folder (empty: ours) and, from root, a user and group
// to switch to before it starts (-1: ours), with no supplementary groups.
struct NrvRunAs {
  std::string cwd;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

// This process's environment under the variables of env, for a child's execve: each "NAME=value" of env
// as given (twice, where a case gives a name twice), then each of this process's variables that env
// does not name. A child of a process with threads builds nothing between its fork and its exec, where
// an allocation or setenv can wait for good on a lock another thread held at the fork.
inline std::vector<std::string> NrvEnvironWith(const std::vector<std::string> &env) {
  std::vector<std::string> vars = env;
  for (char **e = environ; *e != nullptr; ++e) {
    const char *eq = strchr(*e, '=');
    const size_t name = eq != nullptr ? static_cast<size_t>(eq - *e) + 1 : strlen(*e);
    bool replaced = false;
    for (const std::string &v : env) replaced = replaced || v.compare(0, name, *e, name) == 0;
    if (!replaced) vars.emplace_back(*e);
  }
  return vars;
}

// Runs argv[0] (a path) with argv and this process's environment, each "NAME=value" of env replacing or
// adding a variable; standard input holds `input`, and standard output and error are collected. Returns
// once the program has ended and both its streams are closed, or at the deadline (a guard against a
// hang, not a timing check), when it is killed. A child that cannot take the working folder or the
// user exits 126 before the program runs. Nothing starts once the test process is told to end
// (end_signal.h).
inline NrvProgramRun NrvRunProgram(const std::vector<std::string> &argv, const std::string &input = "",
                                   std::chrono::milliseconds deadline = std::chrono::seconds(30),
                                   const std::vector<std::string> &env = {}, const NrvRunAs &as = {}) {
  using Clock = std::chrono::steady_clock;
  NrvProgramRun r;
  if (argv.empty()) {
    r.why = "no program named";
    return r;
  }
  // Everything the child needs is built before the fork: the test process has threads, and a child
  // that allocates can block for ever on a lock one of them held at the fork.
  std::vector<std::string> vars = NrvEnvironWith(env);
  std::vector<char *> envp, args;
  for (std::string &v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = argv;
  for (std::string &w : words) args.push_back(w.data());
  args.push_back(nullptr);

  // Standard input from a memory file: the program may end without reading it, and a pipe would then
  // take a SIGPIPE to this process. Every descriptor is close-on-exec here, so that a program another
  // thread starts meanwhile holds none of these; the last pipe carries the exec's error number.
  const int in = memfd_create("nrv-run-input", MFD_CLOEXEC);
  int out[2] = {-1, -1}, err[2] = {-1, -1}, exec_err[2] = {-1, -1};
  bool ready = in >= 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0 && pipe2(exec_err, O_CLOEXEC) == 0;
  for (size_t done = 0; ready && done < input.size();) {
    const ssize_t n = write(in, input.data() + done, input.size() - done);
    ready = n > 0;
    done += n > 0 ? static_cast<size_t>(n) : 0;
  }
  ready = ready && lseek(in, 0, SEEK_SET) == 0;
  auto close_all = [&] {
    for (int fd : {in, out[0], out[1], err[0], err[1], exec_err[0], exec_err[1]}) {
      if (fd >= 0) close(fd);
    }
  };
  if (!ready) {
    r.why = std::string("cannot set up its streams: ") + strerror(errno);
    close_all();
    return r;
  }
  if (nrv_test::EndSignalled()) {
    r.why = "the test process is ending";
    close_all();
    return r;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(in, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (!as.cwd.empty() && chdir(as.cwd.c_str()) != 0) _exit(126);
    if (as.uid != static_cast<uid_t>(-1) &&
        (setgroups(0, nullptr) != 0 || setgid(as.gid) != 0 || setuid(as.uid) != 0)) {
      _exit(126);
    }
    execve(args[0], args.data(), envp.data());
    const int e = errno;
    (void)!write(exec_err[1], &e, sizeof(e));
    _exit(127);
  }
  const int fork_errno = errno;
  for (int *fd : {&out[1], &err[1], &exec_err[1]}) {
    close(*fd);
    *fd = -1;
  }
  if (pid < 0) {
    r.why = std::string("cannot fork: ") + strerror(fork_errno);
    close_all();
    return r;
  }
  int exec_errno = 0;
  ssize_t got_errno;
  while ((got_errno = read(exec_err[0], &exec_errno, sizeof(exec_errno))) < 0 && errno == EINTR) {
  }
  if (got_errno == static_cast<ssize_t>(sizeof(exec_errno))) r.why = "cannot start " + argv[0] + ": " + strerror(exec_errno);

  const Clock::time_point end = Clock::now() + deadline;
  auto millis_left = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  };
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *into[2] = {&r.out, &r.err};
  int open_streams = 2;
  while (open_streams > 0) {
    const int n = poll(fds, 2, millis_left());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t got = read(fds[i].fd, buf, sizeof(buf));
      if (got > 0) {
        into[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  r.streams_ended = open_streams == 0;
  pid_t waited;
  for (;;) {
    waited = waitpid(pid, &r.status, WNOHANG);
    if (waited < 0 && errno == EINTR) continue;
    if (waited != 0) break;
    if (Clock::now() >= end) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      while ((waited = waitpid(pid, &r.status, 0)) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (waited != pid) {
    r.status = -1;
    if (r.why.empty()) r.why = "cannot wait for " + argv[0] + ": " + strerror(errno);
  } else if (!r.why.empty()) {
    r.status = -1;  // the exec failed: the program never ran
  } else if (r.timed_out) {
    r.why = argv[0] + " still ran at the deadline: killed";
  } else if (WIFSIGNALED(r.status)) {
    r.why = argv[0] + " ended by signal " + std::to_string(WTERMSIG(r.status));
  }
  close_all();
  return r;
}

// The words of a line of arguments, split at blanks (none of the words holds one).
inline std::vector<std::string> NrvWords(const std::string &line) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
    const size_t end = line.find(' ', at);
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}
