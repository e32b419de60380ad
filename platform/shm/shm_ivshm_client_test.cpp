#include "shm_ivshm_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ivshm_test_server.h"
#include "shm_test_root.h"

namespace {

constexpr size_t kShmSize = 1 << 20;

bool fd_open(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// Handles `n` server messages, each awaited on the socket.
bool handle_msgs(IvshmemClient *c, int n) {
  for (int i = 0; i < n; ++i) {
    pollfd p{c->sock_fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1 || ivshmem_client_handle_server_msg(c) != 0) return false;
  }
  return true;
}

int count_peers(const IvshmemClient &c) {
  int n = 0;
  for (const IvshmemClientPeer *p = c.peer_list; p != nullptr; p = p->next) ++n;
  return n;
}

struct Notified {
  std::vector<unsigned> vectors;
};
void record_notif(const IvshmemClient *, const IvshmemClientPeer *, unsigned vect, void *arg) {
  static_cast<Notified *>(arg)->vectors.push_back(vect);
}

class IvshmClient : public ::testing::Test {
 protected:
  shm_test::TempRoot root_;
  ivshm_test::Server server_{root_.path() + "/ivshm.sock", kShmSize, 3};
};

// Two peers learn each other's vectors; a notify raises the peer's eventfd, an own vector raised by
// the server reaches the callback, and a hang-up makes the other forget the peer and close its fds.
TEST_F(IvshmClient, PeersLearnVectorsNotifyAndLeave) {
  ASSERT_TRUE(server_.ok());
  server_.start();
  IvshmemClient a, b;
  Notified got_b;
  ASSERT_EQ(ivshmem_client_init(&a, server_.sock_path().c_str(), nullptr, nullptr, false), 0);
  ASSERT_EQ(ivshmem_client_init(&b, server_.sock_path().c_str(), record_notif, &got_b, false), 0);
  ASSERT_EQ(ivshmem_client_connect(&a), 0);
  EXPECT_GE(a.shm_fd, 0);
  ASSERT_TRUE(handle_msgs(&a, 3));  // its own three vectors
  EXPECT_EQ(a.local.vectors_count, 3u);
  EXPECT_EQ(a.peer_list, nullptr);

  ASSERT_EQ(ivshmem_client_connect(&b), 0);
  ASSERT_TRUE(handle_msgs(&b, 6));  // a's three, then its own three
  ASSERT_TRUE(handle_msgs(&a, 3));  // b's three
  EXPECT_NE(a.local.id, b.local.id);
  IvshmemClientPeer *pb = ivshmem_client_search_peer(&a, b.local.id);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->vectors_count, 3u);
  EXPECT_EQ(ivshmem_client_search_peer(&a, a.local.id), &a.local);
  EXPECT_EQ(ivshmem_client_search_peer(&a, 999), nullptr);
  ASSERT_EQ(count_peers(b), 1);
  EXPECT_EQ(b.peer_list->id, a.local.id);

  EXPECT_EQ(ivshmem_client_notify(&a, pb, 1), 0);
  EXPECT_EQ(server_.take_vector(b.local.id, 1), 1u);
  EXPECT_EQ(server_.take_vector(b.local.id, 0), 0u);
  EXPECT_EQ(ivshmem_client_notify(&a, pb, 3), -1);  // beyond its count
  EXPECT_EQ(ivshmem_client_notify_all_vects(&a, pb), 0);
  for (unsigned v = 0; v < 3; ++v) EXPECT_EQ(server_.take_vector(b.local.id, v), 1u) << v;

  ASSERT_TRUE(server_.raise_vector(b.local.id, 2));
  fd_set fds;
  FD_ZERO(&fds);
  int maxfd = 0;
  ivshmem_client_get_fds(&b, &fds, &maxfd);
  ASSERT_EQ(select(maxfd, &fds, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(ivshmem_client_handle_fds(&b, &fds, maxfd), 0);
  ASSERT_EQ(got_b.vectors.size(), 1u);
  EXPECT_EQ(got_b.vectors[0], 2u);

  std::vector<int> b_vectors(pb->vectors, pb->vectors + 3);
  int64_t b_id = b.local.id;
  ivshmem_client_close(&b);
  EXPECT_EQ(b.sock_fd, -1);
  EXPECT_EQ(b.shm_fd, -1);
  EXPECT_EQ(b.local.vectors_count, 0u);
  ASSERT_TRUE(server_.wait_gone(b_id, 5000));
  ASSERT_TRUE(handle_msgs(&a, 1));  // the leave
  EXPECT_EQ(ivshmem_client_search_peer(&a, b_id), nullptr);
  for (int fd : b_vectors) EXPECT_FALSE(fd_open(fd)) << fd;
  ivshmem_client_close(&a);
}

// Messages the client refuses, each on a fresh connection with its own vectors taken.
TEST_F(IvshmClient, RefusedServerMessages) {
  ASSERT_TRUE(server_.ok());
  server_.start();
  struct Case {
    const char *name;
    int own_leave;       // a leave for the own id
    int unknown_leave;   // a leave for an id nobody announced
    int extra_vectors;   // vectors sent for a new peer beyond 64
  };
  const Case cases[] = {{"own id leave", 1, 0, 0}, {"unknown id leave", 0, 1, 0}, {"65th vector", 0, 0, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    IvshmemClient cl;
    ASSERT_EQ(ivshmem_client_init(&cl, server_.sock_path().c_str(), nullptr, nullptr, false), 0);
    ASSERT_EQ(ivshmem_client_connect(&cl), 0);
    ASSERT_TRUE(handle_msgs(&cl, 3));
    ASSERT_TRUE(server_.wait_peers(1, 5000));
    if (c.own_leave) {
      ASSERT_TRUE(server_.send_raw(cl.local.id, cl.local.id, -1));
      EXPECT_EQ(ivshmem_client_handle_server_msg(&cl), -1);
      EXPECT_EQ(cl.local.vectors_count, 3u);
    }
    if (c.unknown_leave) {
      ASSERT_TRUE(server_.send_raw(cl.local.id, 4242, -1));
      EXPECT_EQ(ivshmem_client_handle_server_msg(&cl), -1);
    }
    if (c.extra_vectors) {
      int efd = eventfd(0, EFD_CLOEXEC);
      for (int i = 0; i < IVSHMEM_CLIENT_MAX_VECTORS; ++i) ASSERT_TRUE(server_.send_raw(cl.local.id, 77, efd));
      ASSERT_TRUE(handle_msgs(&cl, IVSHMEM_CLIENT_MAX_VECTORS));
      ASSERT_TRUE(server_.send_raw(cl.local.id, 77, efd));
      EXPECT_EQ(ivshmem_client_handle_server_msg(&cl), -1);
      IvshmemClientPeer *p = ivshmem_client_search_peer(&cl, 77);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->vectors_count, 64u);
      close(efd);
    }
    int64_t id = cl.local.id;
    ivshmem_client_close(&cl);
    ASSERT_TRUE(server_.wait_gone(id, 5000));
  }
}

TEST_F(IvshmClient, ConnectFailures) {
  ASSERT_TRUE(server_.ok());
  server_.start();
  std::string too_long(4096, 'p');
  IvshmemClient cl;
  EXPECT_EQ(ivshmem_client_init(&cl, too_long.c_str(), nullptr, nullptr, false), -1);

  struct Case {
    const char *name;
    std::string path;
    int bad_versions;
  };
  const Case cases[] = {
      {"path past the socket address", root_.path() + "/" + std::string(120, 's'), 0},
      {"nobody listening", root_.path() + "/none.sock", 0},
      {"protocol version 1", server_.sock_path(), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    server_.set_bad_version_connections(c.bad_versions);
    ASSERT_EQ(ivshmem_client_init(&cl, c.path.c_str(), nullptr, nullptr, false), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ivshmem_client_connect(&cl), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cl.sock_fd, -1);
    if (c.bad_versions) {
      EXPECT_NE(err.find("cannot read from server"), std::string::npos) << err;
    } else {
      EXPECT_FALSE(err.empty());
    }
  }
}

// The process's own client (listener thread, queries) runs in a forked child, as it lives as long as
// its process. The child's first connection gets a wrong version, so its set-up retries once: about
// 1.5 s (the retry's second and the 500 ms of quiet the set-up awaits).
TEST_F(IvshmClient, ProcessClientFollowsTheServer) {
  ASSERT_TRUE(server_.ok());
  server_.set_bad_version_connections(1);
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  std::string err_file = root_.path() + "/child.err";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int efd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(efd, 2);
    auto step = [&](int n, bool ok) {
      if (!ok) _exit(n);
    };
    step(10, ivshmem_client_init_for_ivadp(nullptr) == -1);
    step(11, ivshmem_client_init_for_ivadp(server_.sock_path().c_str()) == 0);
    step(12, ivshmem_client_ready2());
    int e = -5, emax = -5, peer = -5, vec = -5;
    fd_set fds;
    step(13, ivshmem_client_info_get2(nullptr, &emax, &peer, &vec, &fds) == -1);
    step(14, ivshmem_client_info_get2(&e, &emax, &peer, &vec, &fds) == 0);
    step(15, e >= 0 && vec == 0 && FD_ISSET(e, &fds) && emax > e && peer >= 0);
    int count = 0;
    for (int fd = 0; fd < emax; ++fd) count += FD_ISSET(fd, &fds) ? 1 : 0;
    step(16, count == 3);
    int e2 = -9;
    step(17, ivshmem_client_info_get2(&e2, &emax, &peer, &vec, &fds) == 0 && e2 == -9);  // nothing new
    step(18, ivshmem_client_efd_get2(peer, 64) == -1 && ivshmem_client_efd_get2(peer, 2) >= 0 &&
                 ivshmem_client_efd_get2(peer, 3) == -1);
    int64_t me = peer;
    step(19, write(to_parent[1], &me, sizeof me) == sizeof me);
    int64_t other = -1;
    step(20, read(to_child[0], &other, sizeof other) == sizeof other);
    auto await = [](auto cond) {
      for (int i = 0; i < 5000 && !cond(); ++i) usleep(1000);
      return cond();
    };
    step(21, await([&] { return ivshmem_client_efd_get2(other, 2) >= 0; }));
    step(22, ivshmem_client_efd_notify2(other, 1) == 0 && ivshmem_client_efd_notify2(other, 7) == -1);
    step(23, write(to_parent[1], &me, sizeof me) == sizeof me);
    // The other peer leaves while this one keeps notifying it: never a write to a freed peer.
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      while (!stop) ivshmem_client_efd_notify2(other, 0);
    });
    step(24, await([&] { return ivshmem_client_efd_get2(other, 0) == -1; }));
    stop = true;
    sender.join();
    _exit(0);
  }
  close(to_child[0]);
  close(to_parent[1]);
  server_.start();  // after the fork: the child inherits no lock of the server's thread
  int64_t child_id = -1;
  ASSERT_EQ(read(to_parent[0], &child_id, sizeof child_id), 8);
  IvshmemClient b;
  ASSERT_EQ(ivshmem_client_init(&b, server_.sock_path().c_str(), nullptr, nullptr, false), 0);
  ASSERT_EQ(ivshmem_client_connect(&b), 0);
  ASSERT_EQ(write(to_child[1], &b.local.id, sizeof b.local.id), 8);
  ASSERT_EQ(read(to_parent[0], &child_id, sizeof child_id), 8);
  EXPECT_EQ(server_.take_vector(b.local.id, 1), 1u);
  ivshmem_client_close(&b);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string err = shm_test::TempRoot::read_file(err_file);
  EXPECT_NE(err.find("cannot read from server"), std::string::npos) << err;
  EXPECT_NE(err.find("cannot connect to server, retry in 1 second"), std::string::npos) << err;
  EXPECT_NE(err.find("args invalid"), std::string::npos) << err;
  close(to_child[1]);
  close(to_parent[0]);
}

// The server's segment is named in /dev/shm, the machine's: a name there already (a killed run's of the
// same pid, another account's) is passed over for the next, and left as it was.
TEST(IvshmTestServer, ASegmentNameTakenIsPassedOverAndLeft) {
  shm_test::TempRoot root;
  std::string taken;
  {
    ivshm_test::Server first(root.path() + "/first.sock", 4096, 1);
    ASSERT_TRUE(first.ok());
    // The name the next server tries first: the serial after the first one's.
    const std::string name = first.shm_name();
    const size_t cut = name.rfind('_');
    taken = name.substr(0, cut + 1) + std::to_string(atoi(name.c_str() + cut + 1) + 1);
  }
  const int fd = shm_open(taken.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << taken;
  {
    ivshm_test::Server second(root.path() + "/second.sock", 4096, 1);
    EXPECT_TRUE(second.ok());
    EXPECT_NE(second.shm_name(), taken);
  }
  const int again = shm_open(taken.c_str(), O_RDWR | O_CLOEXEC, 0);
  EXPECT_GE(again, 0) << taken << " was removed";
  if (again >= 0) close(again);
  close(fd);
  shm_unlink(taken.c_str());
}

}  // namespace
