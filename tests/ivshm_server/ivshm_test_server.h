// A small ivshmem server for tests: listens on a UNIX socket, hands each connecting peer the protocol
// version, its id and the descriptor of a POSIX shared-memory object (named per server, unlinked when the
// server ends), then every peer's vector eventfds; a peer's hang-up is announced to the others. Tests read
// and raise the vectors through the server's copies and can send any message of the protocol.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ivshm_test {

class Server {
 public:
  // Listens on `sock_path` for an object of `shm_size` bytes, with `vectors` eventfds per peer. Peers
  // are served once start() runs the server's thread: a test that forks does so before, as a child
  // forked beside a running thread may inherit a lock that thread held.
  Server(std::string sock_path, size_t shm_size, unsigned vectors);
  void start();
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  bool ok() const { return listen_fd_ >= 0 && shm_fd_ >= 0; }
  const std::string &shm_name() const { return shm_name_; }
  const std::string &sock_path() const { return sock_path_; }

  // The next n connections get protocol version 1 and are closed.
  void set_bad_version_connections(int n);
  // Waits until `n` peers are connected; false when `timeout_ms` runs out first.
  bool wait_peers(size_t n, int timeout_ms);
  // Waits until no peer with this id is left (its leave was sent); false on time-out.
  bool wait_gone(int64_t id, int timeout_ms);
  std::vector<int64_t> peer_ids();
  // Reads (and so clears) the counter of a peer's vector eventfd through the server's copy: 0 when it
  // was not raised or there is no such vector. Under the server's lock, which a peer's leave closes the
  // copies under, so that the descriptor is never one closed or reused meanwhile.
  uint64_t take_vector(int64_t id, unsigned vector);
  // Raises a peer's vector by one through the server's copy, the same way: false when there is none.
  bool raise_vector(int64_t id, unsigned vector);
  // Sends one protocol message (value, descriptor or -1) to a connected peer.
  bool send_raw(int64_t to, int64_t value, int fd);
  // Hangs up on every peer without telling the others, and accepts no one any more.
  void close_all();

 private:
  struct Peer {
    int conn = -1;
    std::vector<int> vectors;
  };
  void run();
  void accept_one();
  void drop(int64_t id);
  static bool send_msg(int conn, int64_t value, int fd);

  std::string sock_path_;
  std::string shm_name_;
  unsigned nr_vectors_;
  int listen_fd_ = -1;
  int shm_fd_ = -1;
  int wake_[2] = {-1, -1};
  int bad_versions_ = 0;
  int64_t next_id_ = 0;
  bool stopping_ = false;
  bool closing_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int64_t, Peer> peers_;
  std::thread thread_;
};

}  // namespace ivshm_test
