// Heartbeat test support: the writer process of tests/heartbeat (a storage process's side of a FIFO)
// and a fixture with the monitor thread's epoll set made for each case.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "heartbeat_fifo.h"
#include "monitor_thread.h"
#include "supervision_test_support.h"

namespace supervision_test {

// One writer process, spoken to a line at a time.
class HbWriter {
 public:
  HbWriter() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      std::string script = std::string(NRV_SOURCE_DIR) + "/tests/heartbeat/hb_writer.py";
      execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~HbWriter() {
    fputs("quit\n", to_);
    fclose(to_);
    fclose(from_);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
  HbWriter(const HbWriter &) = delete;
  HbWriter &operator=(const HbWriter &) = delete;

  // The writer's answer to one command line.
  std::string Say(const std::string &line) {
    fprintf(to_, "%s\n", line.c_str());
    fflush(to_);
    char buf[256] = {0};
    if (fgets(buf, sizeof(buf), from_) == nullptr) return "no answer";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // Writes one record of name/para ("" para allowed) with key=value options into the FIFO at path.
  std::string Write(const std::string &path, const std::string &name, const std::string &para,
                    const std::string &opts = "") {
    return Say("write " + path + " " + name + " " + (para.empty() ? "-" : para) + " " + opts);
  }
  int Pid() { return std::stoi(Say("pid")); }

 private:
  pid_t pid_ = -1;
  FILE *to_ = nullptr;
  FILE *from_ = nullptr;
};

class HeartbeatTest : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    g_monitor_epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(g_monitor_epoll_fd, 0);
    init_joined_osd_instances();
    set_joined_osd_fifo_fd(-1);
    start_process_status_tbl_init();
    TEST_set_joined_osd_pause_ms(20);
  }
  void TearDown() override {
    close(g_monitor_epoll_fd);
    g_monitor_epoll_fd = -1;
    SupervisionTest::TearDown();
  }

  static std::string FifoPath(const std::string &file) { return root_->Path("/opt/kelvane/agent/fifo/" + file); }
  static bool IsFifo(const std::string &file) {
    struct stat st {};
    return stat(FifoPath(file).c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  }
  static bool IsOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

  // A linked record with its FIFO made as an add would.
  static process_node_s *Watch(const char *name, const char *para) {
    process_node_s *node = Link(name, para);
    node->process.fifo_fd = create_fifo_for_process(name, para);
    node->process.monitor_status = -1;
    return node;
  }
};

}  // namespace supervision_test
