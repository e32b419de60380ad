// The laid roots of the unit tests (utility/oru_test_sandbox.h): the template a root was copied from is
// told through a name of the program's own, and read back only from a regular file of its user's.
#include "utility/oru_test_sandbox.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr uid_t kAnotherAccount = 65534;  // nobody

// A FIFO that a process of another account holds open for writing, with an answer of its own in it:
// it closes its end once a reader has opened the FIFO, so that a reader that reads gets the answer and
// then its end, and one that does not read never waits.
class AnsweringFifo {
 public:
  explicit AnsweringFifo(const std::string &path) {
    if (mkfifo(path.c_str(), 0600) != 0) return;
    writer_ = open(path.c_str(), O_RDWR | O_CLOEXEC);  // never waits for a reader
    watch_ = inotify_init1(IN_CLOEXEC);
    if (writer_ < 0 || watch_ < 0 || inotify_add_watch(watch_, path.c_str(), IN_OPEN) < 0) return;
    const std::string answer = "/planted/template\n";
    if (write(writer_, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return;
    ok_ = true;
    closer_ = std::thread([this] {
      inotify_event e[4];
      (void)!read(watch_, e, sizeof e);  // the reader's open
      close(writer_);
    });
  }
  ~AnsweringFifo() {
    if (closer_.joinable()) closer_.join();
    if (watch_ >= 0) close(watch_);
  }
  AnsweringFifo(const AnsweringFifo &) = delete;
  AnsweringFifo &operator=(const AnsweringFifo &) = delete;
  bool ok() const { return ok_; }

 private:
  int writer_ = -1, watch_ = -1;
  bool ok_ = false;
  std::thread closer_;
};

TEST(OruTestSandbox, ReadsATemplatesNameOnlyFromARegularFileOfItsUsersOwn) {
  const std::string dir = NrvMakeTempDir("read_own.");
  ASSERT_NE("", dir);
  const std::string own = dir + "/own";
  oru_test::WriteFile(own, "/cache/template\n", 0600);
  ASSERT_EQ(0, symlink(own.c_str(), (dir + "/link").c_str()));
  oru_test::WriteFile(dir + "/two-names", "/cache/template\n", 0600);
  ASSERT_EQ(0, link((dir + "/two-names").c_str(), (dir + "/second").c_str()));
  AnsweringFifo fifo(dir + "/fifo");
  ASSERT_TRUE(fifo.ok());
  const bool as_root = geteuid() == 0;
  if (as_root) {
    oru_test::WriteFile(dir + "/theirs", "/cache/template\n", 0644);
    ASSERT_EQ(0, chown((dir + "/theirs").c_str(), kAnotherAccount, kAnotherAccount));
  }
  const struct {
    const char *name;
    const char *holds;
    bool root_only;
  } cases[] = {
      {"own", "/cache/template\n", false},
      {"link", "", false},     // a link at the name, to a file of the user's
      {"second", "", false},   // a second name of a file
      {"fifo", "", false},     // answered by its writer
      {"theirs", "", true},    // another account's file
      {"missing", "", false},
  };
  for (const auto &c : cases) {
    if (c.root_only && !as_root) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.holds, oru_test::ReadOwnFile(dir + "/" + c.name));
  }
  // The FIFO's writer is done once anything opened it: a reader that opened nothing would leave it waiting.
  const int reader = open((dir + "/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader >= 0) close(reader);
}

// sandbox/lay tells the first lay of a set of parts which template it copied through a new name in a
// folder of the program's own, and the later roots of the set are copied from that template. A name
// beside the root, which another account could make first where the root lies in a folder others
// share, is neither written through nor read: here a link there to a file of the user's.
TEST(OruTestSandbox, LayRootTellsTheTemplateThroughANameOfItsOwn) {
  // A set of parts no other case lays: the first root runs sandbox/lay.
  const char *skip = getenv("NRV_LAY_SKIP");
  const std::string kept_skip = skip != nullptr ? skip : "";
  setenv("NRV_LAY_SKIP", "no-such-part-of-this-case", 1);
  const std::string dir = NrvMakeTempDir("beside.");
  ASSERT_NE("", dir);
  const std::string first = dir + "/first", second = dir + "/second", victim = dir + "/victim";
  ASSERT_EQ(0, mkdir(first.c_str(), 0700));
  ASSERT_EQ(0, mkdir(second.c_str(), 0700));
  oru_test::WriteFile(victim, "kept\n", 0600);
  ASSERT_EQ(0, symlink(victim.c_str(), (first + ".template").c_str()));
  EXPECT_TRUE(oru_test::LayRoot(first, "10-tree.sh", 40000));
  EXPECT_EQ("kept\n", oru_test::ReadFile(victim));
  EXPECT_EQ(std::vector<std::string>({"first", "first.template", "second", "victim"}), [&] {
    std::vector<std::string> names = oru_test::FolderNames(dir);
    std::sort(names.begin(), names.end());
    return names;
  }());
  EXPECT_TRUE(oru_test::LayRoot(second, "10-tree.sh", 40001));
  struct stat st {};
  EXPECT_EQ(0, lstat((second + "/" + kNrvRootMark).c_str(), &st));
  if (skip != nullptr) {
    setenv("NRV_LAY_SKIP", kept_skip.c_str(), 1);
  } else {
    unsetenv("NRV_LAY_SKIP");
  }
}

// A laid root, copied from the template (mode 0755) with a part or whole, is closed to other accounts:
// the cases run its stand-ins, as root too, and their command lines name it.
TEST(OruTestSandbox, ALaidRootIsClosedToOtherAccounts) {
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "the whole lay" : "its script parts");
    const auto root = whole ? std::make_unique<oru_test::SandboxRoot>(oru_test::SandboxRoot::kWholeLay)
                            : std::make_unique<oru_test::SandboxRoot>();
    ASSERT_TRUE(root->laid());
    struct stat st {};
    ASSERT_EQ(0, stat(root->root().c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    std::string why;
    EXPECT_TRUE(NrvClosedAbove(root->Path("/opt"), static_cast<uid_t>(-1), &why)) << why;
  }
}

}  // namespace

// The port a case's root is laid for, and each port the lay derives from it, lie outside the kernel's
// range for outgoing connections, from which the fakes a case hands the lay get their ports: none of
// them can be one of the root's own, which the lay would refuse.
TEST(OruTestSandbox, TheLayPortAndItsDerivedPortsLieOutsideTheKernelsOutgoingRange) {
  int low = 0, high = 0;
  {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    ASSERT_TRUE(range >> low >> high);
  }
  const std::string cmd =
      "bash -c 'unset agent_service_port DEVMON_PORT DEVMON_ECHO_PORT MANAGER_PORT; "
      ". \"$1/sandbox/ports.sh\" && sandbox_ports \"$2\" && "
      "echo \"$agent_service_port $DEVMON_PORT $DEVMON_ECHO_PORT $MANAGER_PORT\"' - '" +
      std::string(NRV_SOURCE_DIR) + "' " + std::to_string(oru_test::kLayPort);
  std::unique_ptr<FILE, int (*)(FILE *)> out(popen(cmd.c_str(), "r"), pclose);
  ASSERT_NE(nullptr, out);
  std::vector<int> ports = {oru_test::kLayPort, oru_test::kLayPort - 1};
  for (int p; fscanf(out.get(), "%d", &p) == 1;) ports.push_back(p);
  ASSERT_EQ(6u, ports.size());
  for (int p : ports) EXPECT_TRUE(p < low || p > high) << p << " lies in " << low << ".." << high;
}
