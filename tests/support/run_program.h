// Runs a program for a test case from an argument vector, never through a shell: a path of the clone or
// the build tree stays one argument whatever it holds (a clone under "/home/new user/...").
//
//   NrvProgramRun r = NrvRunProgram({std::string(NRV_BIN_DIR) + "/quillet"}, input);
//   ASSERT_TRUE(r.Exited(0)) << r.why << r.err;
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

struct NrvProgramRun {
  int status = -1;  // exit status; -1 when the program did not start or a signal ended it
  std::string out, err;  // what it wrote to standard output and standard error
  std::string why;  // empty when the program exited; otherwise why it did not
  bool Exited(int code) const { return why.empty() && status == code; }
};

// Runs argv[0] (a path, or a name looked up in PATH) with argv and this process's environment, each
// "NAME=value" of env replacing or adding a variable; standard input holds `input`, and standard output
// and error are collected. Returns when the program has ended and both its streams are closed.
inline NrvProgramRun NrvRunProgram(const std::vector<std::string> &argv, const std::string &input = "",
                                   const std::vector<std::string> &env = {}) {
  NrvProgramRun r;
  if (argv.empty()) {
    r.why = "no program named";
    return r;
  }
  std::vector<std::string> vars = env;
  for (char **e = environ; *e != nullptr; ++e) {
    const char *eq = strchr(*e, '=');
    const size_t name = eq != nullptr ? static_cast<size_t>(eq - *e) + 1 : strlen(*e);
    bool replaced = false;
    for (const std::string &v : env) replaced = replaced || v.compare(0, name, *e, name) == 0;
    if (!replaced) vars.emplace_back(*e);
  }
  std::vector<char *> envp, args;
  for (std::string &v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = argv;
  for (std::string &w : words) args.push_back(w.data());
  args.push_back(nullptr);

  // Standard input from a memory file: the program may end without reading it, and a pipe would then
  // take a SIGPIPE to this process. Every descriptor is close-on-exec here, so that a program another
  // thread starts meanwhile holds none of these.
  const int in = memfd_create("nrv-run-input", MFD_CLOEXEC);
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  bool ready = in >= 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0;
  for (size_t done = 0; ready && done < input.size();) {
    const ssize_t n = write(in, input.data() + done, input.size() - done);
    ready = n > 0;
    done += n > 0 ? static_cast<size_t>(n) : 0;
  }
  ready = ready && lseek(in, 0, SEEK_SET) == 0;
  pid_t pid = -1;
  int spawned = -1;
  if (ready) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
    spawned = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
  } else {
    r.why = std::string("cannot set up its streams: ") + strerror(errno);
  }
  for (int fd : {in, out[1], err[1]}) {
    if (fd >= 0) close(fd);
  }
  if (ready && spawned != 0) r.why = "cannot start " + argv[0] + ": " + strerror(spawned);
  if (spawned == 0) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *into[2] = {&r.out, &r.err};
    int open_streams = 2;
    while (open_streams > 0) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
        if (n > 0) {
          into[i]->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          fds[i].fd = -1;
          --open_streams;
        }
      }
    }
    int st = 0;
    pid_t got;
    while ((got = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
    }
    if (got != pid) {
      r.why = "cannot wait for " + argv[0] + ": " + strerror(errno);
    } else if (WIFEXITED(st)) {
      r.status = WEXITSTATUS(st);
    } else {
      r.why = argv[0] + " ended by signal " + std::to_string(WTERMSIG(st));
    }
  }
  for (int fd : {out[0], err[0]}) {
    if (fd >= 0) close(fd);
  }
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
