// The agent as master of the node's default shared-memory instance: it creates the instance at start,
// data-plane clients (nrv_shm_client) take slots 0 and 1 and exchange messages, a client killed while
// holding blocks has them recovered while the other goes on, and a restarted agent keeps the live
// segment, to which the surviving client reconnects.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent_harness.h"
#include "shm_layout.h"

namespace agent_prog {
namespace {

constexpr const char *kInstance = "/dev/host_channel/nubix_mmap_instance";

// One nrv_shm_client process, driven a line at a time.
class ShmClient {
 public:
  ShmClient(const Sandbox &box, int slot) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    std::string prog = BinDir() + "/nrv_shm_client";
    std::string file = box.Path(kInstance);
    std::string root = "NORVANE_ROOT=" + box.dir();
    std::string slot_text = std::to_string(slot);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      putenv(root.data());
      execl(prog.c_str(), prog.c_str(), file.c_str(), slot_text.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~ShmClient() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The next line the client writes ("" when none comes within the deadline).
  std::string Line(int deadline_ms = 30000) {
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, deadline_ms) <= 0) return "";
      char b[256];
      ssize_t n = read(from_, b, sizeof b);
      if (n <= 0) return "";
      buf_.append(b, static_cast<size_t>(n));
    }
  }
  std::string Ask(const std::string &cmd) {
    std::string line = cmd + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    return Line();
  }
  // Waits until "count" answers the number.
  bool AwaitReceived(int n) {
    return WaitFor([&] { return Ask("count") == "received " + std::to_string(n); }, 30s);
  }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Asks the client to leave; its exit status.
  int Quit() {
    Ask("quit");
    int status = -1;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buf_;
};

// The default instance mapped read-only at any address: everything is read through offsets.
class Instance {
 public:
  explicit Instance(const std::string &file) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return;
    size_ = static_cast<size_t>(st.st_size);
    void *p = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p != MAP_FAILED) area_ = static_cast<const shm_area *>(p);
  }
  ~Instance() {
    if (area_ != nullptr) munmap(const_cast<shm_area *>(area_), size_);
  }
  const shm_area *area() const { return area_; }
  // Blocks missing from their class's free list, over every class (the list walk stops at the class size).
  long Missing() const {
    const auto *base = reinterpret_cast<const uint8_t *>(area_);
    long missing = 0;
    for (int i = 0; i < area_->head.nr_mem_class; ++i) {
      const shm_mem_list &m = area_->mem_list[i];
      // Blocks never handed out are on no list; they are the class's untouched tail.
      const long laid = shm_class_laid(m);
      long n = 0;
      for (shm_ptr_t off = __atomic_load_n(&m.free_list.head, __ATOMIC_ACQUIRE); off != 0 && n < laid; ++n) {
        off = reinterpret_cast<const mem_blk_hdr *>(base + off)->next;
      }
      missing += laid - n;
    }
    return missing;
  }
  int32_t State(int slot) const { return __atomic_load_n(&area_->procs[slot].state, __ATOMIC_ACQUIRE); }

 private:
  const shm_area *area_ = nullptr;
  size_t size_ = 0;
};

std::vector<std::string> CallsOf(const std::string &calls, const std::vector<std::string> &names) {
  std::vector<std::string> out;
  for (size_t at = 0; at < calls.size();) {
    size_t end = calls.find('\n', at);
    std::string line = calls.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? calls.size() : end + 1;
    for (const auto &n : names) {
      if (line == n || line.rfind(n + " ", 0) == 0) out.push_back(line);
    }
  }
  return out;
}

class AgentShm : public ::testing::Test {
 protected:
  void SetUp() override {
    // The product's own classes: this case is about the instance the node really gets.
    box_.UseFullShmInstance();
    ASSERT_EQ("", LayAndStart(box_, agent_));
  }
  void TearDown() override { ExpectNoSanitizerReport(box_); }
  Sandbox box_;
  AgentProcess agent_{&box_};
};

// Takes about 20 s: two agent starts, and formatting the default instance (about 50 MiB written into
// a sparse 3.6 GiB file) under the sanitizers.
TEST_F(AgentShm, DefaultInstanceServesClientsAndOutlivesTheAgent) {
  const std::vector<std::string> step_scripts = {"create_shm_dir.sh", "plog_init_shm.sh"};
  EXPECT_EQ(CallsOf(ReadFile(box_.Path("/calls")), step_scripts),
            (std::vector<std::string>{"create_shm_dir.sh", "plog_init_shm.sh", "plog_init_shm.sh"}));
  ASSERT_TRUE(WaitFor([&] { return access(box_.Path("/dev/host_channel/shm_unix_sock").c_str(), F_OK) == 0; }));
  Instance seg(box_.Path(kInstance));
  ASSERT_NE(seg.area(), nullptr);
  EXPECT_EQ(seg.area()->head.magic, SHM_MAGIC);
  EXPECT_EQ(seg.Missing(), 0);

  ShmClient a(box_, 0), b(box_, 1);
  ASSERT_EQ(a.Line(), "started");
  ASSERT_EQ(b.Line(), "started");
  ASSERT_TRUE(WaitFor([&] { return seg.State(0) == SHM_PROC_ALIVE && seg.State(1) == SHM_PROC_ALIVE; }));
  EXPECT_EQ(b.Ask("keep"), "keeping");
  EXPECT_EQ(a.Ask("send 1 5"), "sent 5");
  EXPECT_TRUE(b.AwaitReceived(5));
  EXPECT_EQ(b.Ask("send 0 2"), "sent 2");
  EXPECT_TRUE(a.AwaitReceived(2));
  EXPECT_EQ(b.Ask("hold 3"), "held 3");
  // Slot 1 holds 5 messages with a buffer each and 3 blocks.
  EXPECT_EQ(seg.Missing(), 13);

  // Killed while holding them: the master's recovery returns every block; slot 0 goes on.
  b.Kill();
  EXPECT_TRUE(WaitFor([&] { return seg.Missing() == 0; }, 30s)) << seg.Missing();
  EXPECT_TRUE(WaitFor([&] { return seg.State(1) == SHM_PROC_NOT_RUNNING; }));
  EXPECT_EQ(a.Ask("send 0 1"), "sent 1");
  EXPECT_TRUE(a.AwaitReceived(3));
  EXPECT_EQ(a.Ask("hold 2"), "held 2");
  EXPECT_EQ(seg.Missing(), 2);

  // A restart while slot 0 lives keeps the segment and its contents; the client reconnects.
  ASSERT_GE(agent_.SignalAndReap(SIGTERM), 0);
  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;
  EXPECT_EQ(CallsOf(ReadFile(box_.Path("/calls")), step_scripts).size(), 6u);  // the step again
  EXPECT_TRUE(WaitFor([&] { return seg.State(0) == SHM_PROC_ALIVE; }, 30s)) << seg.State(0);
  EXPECT_EQ(seg.area()->head.magic, SHM_MAGIC);
  EXPECT_EQ(seg.Missing(), 2);
  EXPECT_EQ(a.Ask("send 0 1"), "sent 1");
  EXPECT_TRUE(a.AwaitReceived(4));
  EXPECT_EQ(a.Ask("release"), "released");
  EXPECT_EQ(seg.Missing(), 0);
  int status = a.Quit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace agent_prog
