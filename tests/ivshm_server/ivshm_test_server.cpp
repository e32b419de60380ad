/*
 * One thread polls a wake pipe, the listening socket and each peer's connection, and hands out
 * descriptors in messages of one 64-bit host-order value. The constructor makes the memory object
 * and the socket; start() then runs run(), which calls accept_one() for newcomers and drop() for
 * hang-ups. Both change peers_ under mutex_ and signal changed_, on which the wait calls sleep.
 * Test calls take the same mutex, so they never meet a half-entered peer. A byte in wake_ gets the
 * thread out of poll() to look at stopping_ and closing_.
 */
#include "ivshm_test_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace ivshm_test {

namespace {
// Shared by all servers of the process and atomic, so that two built at the same time try
// different names.
std::atomic<int> g_serial{0};
}

// Failures leave listen_fd_ or shm_fd_ at -1, which ok() reports. The socket listens from here on,
// so a client may connect before start(); it waits in the backlog until the thread accepts it.
Server::Server(std::string sock_path, size_t shm_size, unsigned vectors)
    : sock_path_(std::move(sock_path)), nr_vectors_(vectors) {
  // /dev/shm is the machine's: a name that is there already (left by a killed run whose pid was the
  // same, or another account's) is passed over for the next.
  for (int tries = 0; tries < 100 && shm_fd_ < 0; ++tries) {
    shm_name_ = "/nrv_ivshm_" + std::to_string(getpid()) + "_" + std::to_string(g_serial++);
    shm_fd_ = shm_open(shm_name_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    // Only a name already taken is worth another try; other errors would come back for the next
    // name too.
    if (shm_fd_ < 0 && errno != EEXIST) break;
  }
  if (shm_fd_ >= 0 && ftruncate(shm_fd_, static_cast<off_t>(shm_size)) != 0) {
    close(shm_fd_);
    shm_fd_ = -1;
    shm_unlink(shm_name_.c_str());
  }
  if (shm_fd_ < 0) shm_name_.clear();  // no segment of ours: the end removes none (another's of that name)
  if (pipe2(wake_, O_CLOEXEC) != 0) return;
  // A socket file left at this path would make bind() fail with EADDRINUSE.
  unlink(sock_path_.c_str());
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  if (listen_fd_ < 0) return;
  // The path must fit with its terminating zero, which the copy below includes.
  if (sock_path_.size() >= sizeof(sun.sun_path)) {
    close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  memcpy(sun.sun_path, sock_path_.c_str(), sock_path_.size() + 1);
  if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&sun), sizeof(sun)) != 0 || listen(listen_fd_, 16) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
}

void Server::start() {
  // A second call does nothing while the thread is joinable, and a server that could not listen
  // gets no thread.
  if (listen_fd_ >= 0 && !thread_.joinable()) thread_ = std::thread([this] { run(); });
}

// The flag is set before the byte is written, so the woken thread is sure to see it. Descriptors
// are closed only after the join, as the thread polls and reads them until then.
Server::~Server() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (auto &[id, p] : peers_) {
    if (p.conn >= 0) close(p.conn);
    for (int fd : p.vectors) close(fd);
  }
  if (listen_fd_ >= 0) close(listen_fd_);
  unlink(sock_path_.c_str());
  if (shm_fd_ >= 0) close(shm_fd_);
  if (!shm_name_.empty()) shm_unlink(shm_name_.c_str());
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

// The descriptor goes as SCM_RIGHTS data, of which the receiver gets its own duplicate; the
// server's copy stays open. With fd -1 only the value is sent. MSG_NOSIGNAL makes a peer that has
// left a false result instead of a SIGPIPE.
bool Server::send_msg(int conn, int64_t value, int fd) {
  iovec iov = {&value, sizeof(value)};
  // The cmsghdr member is there only to align the buffer for the control header.
  union {
    cmsghdr align;
    char buf[CMSG_SPACE(sizeof(int))];
  } control{};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (fd >= 0) {
    msg.msg_control = control.buf;
    msg.msg_controllen = sizeof(control.buf);
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof(int));
  }
  return sendmsg(conn, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(value));
}

// The order of the messages is the protocol. With peer 0 present and two vectors each, newcomer 1
// gets 0 (version), 1 (its id), -1 with the memory, 0 and 0 with peer 0's vectors, then 1 and 1
// with its own; peer 0 gets 1 twice. A vector's number is shown only by its place among the
// messages of that id.
void Server::accept_one() {
  int conn = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (bad_versions_ > 0) {
    --bad_versions_;
    send_msg(conn, 1, -1);
    close(conn);
    return;
  }
  // Ids only grow, so a later peer never takes the id of one that left, and wait_gone() can't
  // mistake one for the other.
  int64_t id = next_id_++;
  Peer peer;
  peer.conn = conn;
  // Non-blocking, because take_vector() reads with mutex_ held and would hang on a vector not
  // raised. The peers' duplicates share this flag.
  for (unsigned v = 0; v < nr_vectors_; ++v) peer.vectors.push_back(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  send_msg(conn, 0, -1);
  send_msg(conn, id, -1);
  send_msg(conn, -1, shm_fd_);
  for (auto &[other_id, other] : peers_) {  // the others' vectors to the newcomer, its own to the others
    for (int fd : other.vectors) send_msg(conn, other_id, fd);
    for (int fd : peer.vectors) send_msg(other.conn, id, fd);
  }
  for (int fd : peer.vectors) send_msg(conn, id, fd);
  // Entered last, so that the loop over peers_ above meets only the others.
  peers_[id] = std::move(peer);
  changed_.notify_all();
}

// The caller holds mutex_. An id without a descriptor announces the leave; the peer is erased
// first, so the message goes only to those left.
void Server::drop(int64_t id) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return;
  close(it->second.conn);
  for (int fd : it->second.vectors) close(fd);
  peers_.erase(it);
  for (auto &[other_id, other] : peers_) send_msg(other.conn, id, -1);
  changed_.notify_all();
}

// The poll set is built anew each round under the lock, but poll() itself runs without it, so test
// calls can go on meanwhile.
void Server::run() {
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<int64_t> ids;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      if (closing_ && listen_fd_ >= 0) {  // closed here, never under a poll of this thread
        close(listen_fd_);
        listen_fd_ = -1;
      }
      fds.push_back({wake_[0], POLLIN, 0});
      if (listen_fd_ >= 0) fds.push_back({listen_fd_, POLLIN, 0});
      for (auto &[id, p] : peers_) {
        fds.push_back({p.conn, POLLIN, 0});
        ids.push_back(id);
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) {
      char c;
      (void)!read(wake_[0], &c, 1);
      // The byte only ends the poll; the flags are looked at when the next round starts.
      continue;
    }
    size_t first_peer = 1;
    // The listener has slot 1 only while it is open; otherwise the first peer is there. With it,
    // fds[2] belongs to ids[0]. A peer accepted now is in neither list and is polled from the next
    // round.
    if (fds.size() > 1 && fds[1].fd == listen_fd_) {
      first_peer = 2;
      if (fds[1].revents != 0) accept_one();
    }
    for (size_t i = first_peer; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char c;
      if (recv(fds[i].fd, &c, 1, MSG_DONTWAIT) > 0) continue;  // peers send nothing; ignore stray bytes
      std::lock_guard<std::mutex> lock(mutex_);
      drop(ids[i - first_peer]);
    }
  }
}

void Server::set_bad_version_connections(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  bad_versions_ = n;
}

bool Server::wait_peers(size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return peers_.size() >= n; });
}

// Also true at once for an id that never connected.
bool Server::wait_gone(int64_t id, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return peers_.count(id) == 0; });
}

std::vector<int64_t> Server::peer_ids() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int64_t> ids;
  for (auto &[id, p] : peers_) ids.push_back(id);
  return ids;
}

// Reading an eventfd returns its count and sets it to zero: after three raises this gives 3, then
// 0.
uint64_t Server::take_vector(int64_t id, unsigned vector) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = peers_.find(id);
  if (it == peers_.end() || vector >= it->second.vectors.size()) return 0;
  uint64_t v = 0;
  return read(it->second.vectors[vector], &v, sizeof v) == sizeof v ? v : 0;
}

bool Server::raise_vector(int64_t id, unsigned vector) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = peers_.find(id);
  if (it == peers_.end() || vector >= it->second.vectors.size()) return false;
  const uint64_t one = 1;
  return write(it->second.vectors[vector], &one, sizeof one) == sizeof one;
}

bool Server::send_raw(int64_t to, int64_t value, int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = peers_.find(to);
  return it != peers_.end() && send_msg(it->second.conn, value, fd);
}

void Server::close_all() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto &[id, p] : peers_) {
    // Shut down but not closed: the thread may be polling these descriptors. It sees the hang-ups
    // and drops each peer; the leave messages drop() sends then fail, as the other connections are
    // shut down too.
    shutdown(p.conn, SHUT_RDWR);
  }
  closing_ = true;
  (void)!write(wake_[1], "x", 1);
}

}  // namespace ivshm_test
