// Starting the stand-in storage process and talking to it over two pipes.
#include "cm_process/cm_process_child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

namespace nrv_test {

namespace {
constexpr auto kAnswerLimit = std::chrono::seconds(60);
}

CmProcessChild::CmProcessChild(const std::string &program) {
  signal(SIGPIPE, SIG_IGN);  // a child that died answers "" rather than ending the test
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // The copies made by dup2 lack close-on-exec, so standard input and output survive the exec
    // while the four original pipe ends close.
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
    // After a failed exec, _exit skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  // If the parent kept out[1] open, a child's death would never show as end of file in ReadLine.
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
  if (pid_ < 0) {
    close(to_);
    close(from_);
    to_ = from_ = -1;
  }
}

CmProcessChild::~CmProcessChild() {
  if (pid_ <= 0) return;
  (void)Ask("quit");
  close(to_);
  close(from_);
  // A fresh limit, on top of the one Ask may have used up waiting for the answer to "quit".
  const auto until = std::chrono::steady_clock::now() + kAnswerLimit;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid_, SIGKILL);
      (void)waitpid(pid_, &status, 0);
      break;
    }
    usleep(1000);
  }
}

int CmProcessChild::AwaitEnd() {
  if (pid_ <= 0) return -1;
  const auto until = std::chrono::steady_clock::now() + kAnswerLimit;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    // Failure or timeout leaves pid_ and the pipes as they are, so the destructor still ends the
    // child.
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > until) return -1;
    usleep(1000);
  }
  // Clearing pid_ keeps the destructor from signalling a process number the system may have
  // reused.
  pid_ = -1;
  close(to_);
  close(from_);
  to_ = from_ = -1;
  return status;
}

std::string CmProcessChild::Ask(const std::string &request) {
  if (pid_ <= 0) return "";
  const std::string line = request + "\n";
  size_t done = 0;
  // A write may take only part of the line.
  while (done < line.size()) {
    const ssize_t n = write(to_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    done += static_cast<size_t>(n);
  }
  return ReadLine();
}

std::string CmProcessChild::ReadLine() {
  const auto until = std::chrono::steady_clock::now() + kAnswerLimit;
  for (;;) {
    // Bytes past the newline stay for the next call: "ok 1\nok" returns "ok 1" and keeps "ok".
    const size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string out = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return out;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Time left shrinks over partial reads, and a negative timeout would make poll wait forever.
    if (left.count() <= 0) return "";
    pollfd p{from_, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return "";
    char buf[512];
    const ssize_t n = read(from_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    pending_.append(buf, static_cast<size_t>(n));
  }
}

std::vector<std::string> Words(const std::string &answer) {
  std::istringstream in(answer);
  std::vector<std::string> out;
  std::string w;
  // "ok 3 5" gives "3" and "5"; "ok", "err 1" and "" all give an empty list.
  if (!(in >> w) || w != "ok") return out;
  while (in >> w) out.push_back(w);
  return out;
}

}  // namespace nrv_test
