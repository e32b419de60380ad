/*
 * Speaks the client side of the ivshmem server's socket protocol and keeps a table of peers with
 * the eventfds of their interrupt vectors. A client goes through init and then connect, which
 * reads the greeting; after that, each server message adds a vector to a peer or removes the peer.
 * Functions that take a client pointer work on whichever client they are given, while those
 * without one use the process's single static client. For that one a detached listener thread
 * changes the table, and the transport's queries read it under the same recursive mutex. An atomic
 * flag tells those queries that a message has been handled since they last looked.
 */
#include "shm_ivshm_client.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "shm_iv_out.h"

namespace {

// The process's client, its table lock and the update flag the transport reads.
IvshmemClient m_client = {{0}, -1, -1, nullptr, {nullptr, -1, {0}, 0}, nullptr, nullptr, false};
std::atomic<int> m_is_update{0};
std::atomic<bool> m_ready{false};
// Held while the peer table changes and while a reader uses a peer's vectors: a leave frees the peer and
// closes its descriptors.
std::recursive_mutex g_table_mutex;

// The arguments are evaluated only when the client is verbose, so they must have no side effects
// the code relies on.
#define IV_DEBUG(client, ...)                    \
  do {                                           \
    if ((client)->verbose) iv_out(stdout, __VA_ARGS__); \
  } while (0)

void close_vectors(IvshmemClientPeer *peer) {
  for (unsigned i = 0; i < peer->vectors_count; ++i) {
    if (peer->vectors[i] >= 0) close(peer->vectors[i]);
  }
  // All 64 slots are reset, not just the counted ones, so none keeps the number of a closed
  // descriptor, which the kernel may hand out again.
  for (int &v : peer->vectors) v = -1;
  peer->vectors_count = 0;
}

// Walks the links rather than the nodes, so the head and a middle entry are unlinked the same way.
// The peer must come from calloc, never be client->local, and the caller must hold g_table_mutex.
void free_peer(IvshmemClient *client, IvshmemClientPeer *peer) {
  IvshmemClientPeer **link = &client->peer_list;
  while (*link != nullptr && *link != peer) link = &(*link)->next;
  if (*link == peer) *link = peer->next;
  close_vectors(peer);
  free(peer);
}

// One server message: 8 bytes with at most one descriptor (-1 when none).
int read_one_msg(IvshmemClient *client, int64_t *index, int *fd) {
  struct iovec iov = {index, sizeof(*index)};
  // The union gives the control buffer the alignment of a cmsghdr, which a plain char array would
  // not guarantee.
  union {
    struct cmsghdr cmsg;
    char control[CMSG_SPACE(sizeof(int))];
  } msg_control;
  struct msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = &msg_control;
  msg.msg_controllen = sizeof(msg_control);
  // The close-on-exec flag is set as the descriptor arrives, leaving no moment in which another
  // thread's fork and exec could inherit it.
  ssize_t ret = recvmsg(client->sock_fd, &msg, MSG_CMSG_CLOEXEC);
  *fd = -1;
  for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); ret > 0 && c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
      memcpy(fd, CMSG_DATA(c), sizeof(int));
      break;
    }
  }
  // On a stream socket 0 means the server hung up, and 1 to 7 bytes is a broken message. A
  // descriptor that came with a short message has no other owner, so it is closed here.
  if (ret < static_cast<ssize_t>(sizeof(*index))) {
    IV_DEBUG(client, "cannot read message: %s", ret < 0 ? strerror(errno) : "short read");
    if (*fd >= 0) close(*fd);
    *fd = -1;
    // recvmsg sets errno only when it returns -1. Without this, a caller that tests for EINTR
    // would see a stale value after a hang-up.
    if (ret >= 0) errno = EIO;
    return -1;
  }
  return 0;
}

void notif_print(const IvshmemClient *, const IvshmemClientPeer *peer, unsigned vect, void *) {
  iv_out(stdout, "receive notification from peer_id=%ld vector=%u", static_cast<long>(peer->id), vect);
}

// Takes what the server announces until it has been quiet for 500 ms.
int client_poll(IvshmemClient *client) {
  // The quiet period starts anew with each message: messages after 200, 400 and 600 ms make the
  // call return at about 1100 ms.
  for (;;) {
    fd_set fds;
    FD_ZERO(&fds);
    int maxfd = 0;
    ivshmem_client_get_fds2(client, &fds, &maxfd);
    // Built afresh each round, since select on Linux overwrites it with the time left; the
    // descriptor set is overwritten too.
    struct timeval tv = {0, 500 * 1000};
    int ret = select(maxfd, &fds, nullptr, nullptr, &tv);
    if (ret < 0) {
      if (errno == EINTR) continue;
      iv_out(stderr, "select error: %s.", strerror(errno));
      return ret;
    }
    if (ret == 0) return 0;
    ret = ivshmem_client_handle_fds2(client, &fds, maxfd);
    if (ret < 0) {
      iv_out(stderr, "ivshmem_client_handle_fds2 failed.");
      return ret;
    }
  }
}

struct listen_arg {
  sem_t started;
};

// The one thread that reads the process client's socket once set-up is done.
void *events_listen(void *p) {
  pthread_setname_np(pthread_self(), "ivshm_listen");
  sem_post(&static_cast<listen_arg *>(p)->started);
  for (;;) {
    // The result is ignored: quiet and failure both lead to another round, and the pause keeps a
    // lasting failure from spinning the thread.
    client_poll(&m_client);
    usleep(100 * 1000);
  }
  return nullptr;
}

}  // namespace

// Overwrites the whole structure without reading it, so uninitialised memory is fine, but
// descriptors and peers of a client still in use would be lost; close it first.
int ivshmem_client_init(IvshmemClient *client, const char *unix_sock_path, IvshmemClientNotifCb notif_cb,
                        void *notif_arg, bool verbose) {
  memset(client, 0, sizeof(*client));
  if (unix_sock_path == nullptr || strlen(unix_sock_path) >= sizeof(client->unix_sock_path)) {
    iv_out(stderr, "could not copy unix socket path");
    client->sock_fd = client->shm_fd = -1;
    return -1;
  }
  snprintf(client->unix_sock_path, sizeof(client->unix_sock_path), "%s", unix_sock_path);
  // The memset left 0, which is a valid descriptor number. Empty slots must hold -1 because
  // ivshmem_client_close closes each slot that is not negative.
  for (int &v : client->local.vectors) v = -1;
  client->local.vectors_count = 0;
  client->local.id = -1;
  client->notif_cb = notif_cb;
  client->notif_arg = notif_arg;
  client->verbose = verbose;
  client->shm_fd = -1;
  client->sock_fd = -1;
  client->peer_list = nullptr;
  return 0;
}

// The greeting has a fixed order: the protocol version without a descriptor, the own id without a
// descriptor, then -1 with the shared-memory descriptor. Vector messages, the own ones included,
// are left for ivshmem_client_handle_server_msg.
int ivshmem_client_connect(IvshmemClient *client) {
  IV_DEBUG(client, "connect to client %s", client->unix_sock_path);
  client->sock_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client->sock_fd < 0) {
    iv_out(stderr, "cannot create socket: %s", strerror(errno));
    return -1;
  }
  auto fail = [client] {
    close(client->sock_fd);
    client->sock_fd = -1;
    return -1;
  };
  struct sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  // A socket address holds far less than the 4095 characters init accepts (108 bytes on Linux), so
  // a 120-character path passes there and fails here.
  if (strlen(client->unix_sock_path) >= sizeof(sun.sun_path)) {
    iv_out(stderr, "could not copy unix socket path");
    return fail();
  }
  memcpy(sun.sun_path, client->unix_sock_path, strlen(client->unix_sock_path) + 1);
  if (connect(client->sock_fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof(sun)) < 0) {
    iv_out(stderr, "cannot connect to %s: %s", sun.sun_path, strerror(errno));
    return fail();
  }
  int64_t tmp = 0;
  int fd = -1;
  if (read_one_msg(client, &tmp, &fd) < 0 || tmp != IVSHMEM_PROTOCOL_VERSION || fd != -1) {
    // A descriptor where none is expected still belongs to this process once received, so it is
    // closed before giving up.
    if (fd >= 0) close(fd);
    iv_out(stderr, "cannot read from server");
    return fail();
  }
  if (read_one_msg(client, &client->local.id, &fd) < 0 || client->local.id < 0 || fd != -1) {
    if (fd >= 0) close(fd);
    client->local.id = -1;
    iv_out(stderr, "cannot read from server (2)");
    return fail();
  }
  IV_DEBUG(client, "our_id=%ld", static_cast<long>(client->local.id));
  if (read_one_msg(client, &tmp, &fd) < 0 || tmp != -1 || fd < 0) {
    if (fd >= 0) close(fd);
    iv_out(stderr, "cannot read from server (3)");
    return fail();
  }
  // From here on the client owns the descriptor, and ivshmem_client_close releases it.
  client->shm_fd = fd;
  IV_DEBUG(client, "shm_fd=%d", fd);
  return 0;
}

// Path, callback and verbosity are kept, so the same client can connect again without another
// init; the retry loop of ivshmem_client_init_for_ivadp relies on this.
void ivshmem_client_close(IvshmemClient *client) {
  std::lock_guard<std::recursive_mutex> lock(g_table_mutex);
  IV_DEBUG(client, "close client");
  while (client->peer_list != nullptr) free_peer(client, client->peer_list);
  if (client->shm_fd >= 0) close(client->shm_fd);
  client->shm_fd = -1;
  if (client->sock_fd >= 0) close(client->sock_fd);
  client->sock_fd = -1;
  client->local.id = -1;
  for (int i = 0; i < IVSHMEM_CLIENT_MAX_VECTORS; ++i) {
    if (client->local.vectors[i] >= 0) close(client->local.vectors[i]);
    client->local.vectors[i] = -1;
  }
  client->local.vectors_count = 0;
}

// The own id yields the member embedded in the client, which must not be freed. The pointer holds
// only until the peer leaves, so keep g_table_mutex while using it if another thread handles
// messages.
IvshmemClientPeer *ivshmem_client_search_peer(IvshmemClient *client, int64_t peer_id) {
  if (peer_id == client->local.id) return &client->local;
  for (IvshmemClientPeer *p = client->peer_list; p != nullptr; p = p->next) {
    if (p->id == peer_id) return p;
  }
  return nullptr;
}

// A message with a descriptor adds a vector to the peer it names, creating the peer on first
// mention; one without a descriptor means that peer has left.
int ivshmem_client_handle_server_msg(IvshmemClient *client) {
  int64_t peer_id = 0;
  int fd = -1;
  if (read_one_msg(client, &peer_id, &fd) < 0) return -1;
  // Taken only after the message has arrived, so queries are not held up while recvmsg blocks.
  std::lock_guard<std::recursive_mutex> lock(g_table_mutex);
  IvshmemClientPeer *peer = ivshmem_client_search_peer(client, peer_id);
  if (fd == -1) {
    // A leave for the own id is refused because client->local is not a heap block and free_peer
    // would pass it to free.
    if (peer == nullptr || peer == &client->local) {
      IV_DEBUG(client, "receive delete for invalid peer %ld", static_cast<long>(peer_id));
      errno = EINVAL;
      return -1;
    }
    IV_DEBUG(client, "delete peer id = %ld", static_cast<long>(peer_id));
    free_peer(client, peer);
    return 0;
  }
  if (peer == nullptr) {
    peer = static_cast<IvshmemClientPeer *>(calloc(1, sizeof(IvshmemClientPeer)));
    if (peer == nullptr) {
      close(fd);
      errno = ENOMEM;
      return -1;
    }
    peer->id = peer_id;
    for (int &v : peer->vectors) v = -1;
    IvshmemClientPeer **link = &client->peer_list;
    while (*link != nullptr) link = &(*link)->next;
    *link = peer;
    IV_DEBUG(client, "new peer id = %ld", static_cast<long>(peer_id));
  }
  // Tested before the store: a 65th vector is closed and refused, and the peer keeps its 64.
  if (peer->vectors_count >= static_cast<unsigned>(IVSHMEM_CLIENT_MAX_VECTORS)) {
    IV_DEBUG(client, "Too many vectors received, failing");
    close(fd);
    errno = EINVAL;
    return -1;
  }
  IV_DEBUG(client, "  new vector %d (fd=%d) for peer id %ld", peer->vectors_count, fd, static_cast<long>(peer->id));
  // The table now owns the descriptor. A vector's number is its order of arrival, so the third
  // message for a peer gives vector 2; own vectors take the same path through client->local.
  peer->vectors[peer->vectors_count++] = fd;
  return 0;
}

// Takes no lock, so the caller must make sure the peer is not freed during the call.
int ivshmem_client_notify(const IvshmemClient *client, const IvshmemClientPeer *peer, unsigned vector) {
  if (vector >= peer->vectors_count) {
    IV_DEBUG(client, "invalid vector %u on peer %ld", vector, static_cast<long>(peer->id));
    return -1;
  }
  int fd = peer->vectors[vector];
  IV_DEBUG(client, "notify peer %ld on vector %d, fd %d", static_cast<long>(peer->id), vector, fd);
  // An eventfd takes an 8-byte integer and adds it to its counter, so kicks that come before the
  // reader wakes are summed, not queued.
  uint64_t kick = 1;
  if (write(fd, &kick, sizeof(kick)) != sizeof(kick)) {
    iv_out(stderr, "could not write to %d: %s", fd, strerror(errno));
    return -1;
  }
  return 0;
}

// Goes on after a failed vector, so one bad descriptor does not keep the others from being raised;
// a peer without vectors gives 0.
int ivshmem_client_notify_all_vects(const IvshmemClient *client, const IvshmemClientPeer *peer) {
  int ret = 0;
  for (unsigned k = 0; k < peer->vectors_count; ++k) {
    if (ivshmem_client_notify(client, peer, k) < 0) ret = -1;
  }
  return ret;
}

// Covers the other peers only: the own vectors are in client->local, outside the list.
int ivshmem_client_notify_broadcast(const IvshmemClient *client) {
  int ret = 0;
  for (const IvshmemClientPeer *p = client->peer_list; p != nullptr; p = p->next) {
    if (ivshmem_client_notify_all_vects(client, p) < 0) ret = -1;
  }
  return ret;
}

namespace {
void add_fd(fd_set *fds, int *maxfd, int fd) {
  if (fd < 0) return;
  if (fd >= FD_SETSIZE) {  // a descriptor set has no room for it
    iv_out(stderr, "fd %d is beyond the descriptor set, not watched", fd);
    return;
  }
  FD_SET(fd, fds);
  // maxfd is one past the highest descriptor, as select expects: adding 7 makes it 8.
  if (fd >= *maxfd) *maxfd = fd + 1;
}
}  // namespace

// Adds to what is already in the set, so the caller clears the set and zeroes maxfd first.
void ivshmem_client_get_fds(const IvshmemClient *client, fd_set *fds, int *maxfd) {
  add_fd(fds, maxfd, client->sock_fd);
  for (unsigned v = 0; v < client->local.vectors_count; ++v) add_fd(fds, maxfd, client->local.vectors[v]);
}

int ivshmem_client_handle_fds(IvshmemClient *client, fd_set *fds, int maxfd) {
  if (client->sock_fd >= 0 && client->sock_fd < maxfd && FD_ISSET(client->sock_fd, fds)) {
    if (ivshmem_client_handle_server_msg(client) < 0 && errno != EINTR) {
      IV_DEBUG(client, "ivshmem_client_handle_server_msg() failed");
      return -1;
    }
  }
  for (unsigned v = 0; v < client->local.vectors_count; ++v) {
    int fd = client->local.vectors[v];
    // The message handled above may have just added a vector that select never saw; with maxfd 9,
    // a new descriptor 9 is skipped until the next round.
    if (fd < 0 || fd >= maxfd || !FD_ISSET(fd, fds)) continue;
    uint64_t kick = 0;
    ssize_t ret = read(fd, &kick, sizeof(kick));
    // The counter has not been consumed, so this vector and those after it are still readable at
    // the next select.
    if (ret < 0 && errno == EINTR) return 0;
    if (ret != sizeof(kick)) {
      if (ret >= 0) {
        IV_DEBUG(client, "invalid read size = %d", static_cast<int>(ret));
        errno = EINVAL;
      }
      IV_DEBUG(client, "ivshmem_client_handle_event() failed");
      return -1;
    }
    IV_DEBUG(client, "received event on fd %d vector %d: %lu", fd, v, static_cast<unsigned long>(kick));
    // Called once per readable vector, however many kicks were summed in the value read.
    if (client->notif_cb != nullptr) client->notif_cb(client, &client->local, v, client->notif_arg);
  }
  return 0;
}

void ivshmem_client_dump(const IvshmemClient *client) {
  std::lock_guard<std::recursive_mutex> lock(g_table_mutex);
  iv_out(stdout, "our_id = %ld", static_cast<long>(client->local.id));
  for (unsigned v = 0; v < client->local.vectors_count; ++v) {
    iv_out(stdout, "  vector %d is enabled (fd=%d)", v, client->local.vectors[v]);
  }
  for (const IvshmemClientPeer *p = client->peer_list; p != nullptr; p = p->next) {
    iv_out(stdout, "peer_id = %ld", static_cast<long>(p->id));
    for (unsigned v = 0; v < p->vectors_count; ++v) iv_out(stdout, "  vector %d is enabled (fd=%d)", v, p->vectors[v]);
  }
}

// Watches the socket but not the own vectors: reading those here would swallow wake-ups meant for
// the transport, which gets them from ivshmem_client_info_get2.
void ivshmem_client_get_fds2(const IvshmemClient *client, fd_set *fds, int *maxfd) {
  add_fd(fds, maxfd, client->sock_fd);
}

int ivshmem_client_handle_fds2(IvshmemClient *client, fd_set *fds, int maxfd) {
  if (client->sock_fd >= 0 && client->sock_fd < maxfd && FD_ISSET(client->sock_fd, fds)) {
    if (ivshmem_client_handle_server_msg(client) < 0) {
      if (errno == EINTR) return 0;
      IV_DEBUG(client, "ivshmem_client_handle_server_msg() failed");
      return -1;
    }
    // Set after the table has changed. A reader that gets in between may see 0 and catch up on its
    // next call, or be told of the same state twice, but it does not miss a change.
    m_is_update.store(1);
  }
  return 0;
}

int ivshmem_client_events_listen_launch() {
  auto *arg = new listen_arg;
  sem_init(&arg->started, 0, 0);
  pthread_t tid;
  if (pthread_create(&tid, nullptr, events_listen, arg) != 0) {
    iv_out(stdout, "create events listen thread failed.");
    sem_destroy(&arg->started);
    delete arg;
    return -1;
  }
  pthread_detach(tid);
  // A signal can interrupt the wait; going on then would destroy the semaphore before the thread
  // has posted it.
  while (sem_wait(&arg->started) != 0 && errno == EINTR) {
  }
  // The thread touches the argument only before its post; it lives as long as the process.
  sem_destroy(&arg->started);
  delete arg;
  return 0;
}

// Blocks until set-up succeeds; -1 comes back only for a null path or one that init refuses.
int ivshmem_client_init_for_ivadp(const char *path) {
  if (path == nullptr) return -1;
  if (ivshmem_client_init(&m_client, path, notif_print, nullptr, true) < 0) {
    iv_out(stderr, "cannot init client");
    return -1;
  }
  for (;;) {
    if (ivshmem_client_connect(&m_client) < 0) {
      iv_out(stderr, "cannot connect to server, retry in 1 second");
      sleep(1);
      continue;
    }
    iv_out(stdout, "listen on server socket %d", m_client.sock_fd);
    // The announcements already under way are taken before the thread starts, so two threads never
    // read the socket at once.
    if (client_poll(&m_client) == 0 && ivshmem_client_events_listen_launch() == 0) {
      m_ready.store(true);
      return 0;
    }
    // Empties the table before reconnecting. Otherwise the server's new announcements would be
    // appended to the old ones, and three own vectors would become six.
    ivshmem_client_close(&m_client);
    sleep(1);
  }
}

bool ivshmem_client_ready2() { return m_ready.load(); }

// Returns 0 both when nothing is new and when the outputs were filled, so a caller that must tell
// them apart presets an output, such as *efd to a negative value. The nested call locks again,
// which the recursive mutex allows.
int ivshmem_client_info_get2(int *efd, int *efd_max, int *peer_id, int *vector_id, fd_set *fds) {
  std::lock_guard<std::recursive_mutex> lock(g_table_mutex);
  if (m_is_update.load() == 0) return 0;
  return ivshmem_client_own_info2(efd, efd_max, peer_id, vector_id, fds);
}

int ivshmem_client_own_info2(int *efd, int *efd_max, int *peer_id, int *vector_id, fd_set *fds) {
  std::lock_guard<std::recursive_mutex> lock(g_table_mutex);
  if (efd == nullptr || efd_max == nullptr || peer_id == nullptr || vector_id == nullptr || fds == nullptr) {
    iv_out(stderr, "args invalid, efd=%p efd_max=%p peer_id=%p vector_id=%p fds=%p.", static_cast<void *>(efd),
           static_cast<void *>(efd_max), static_cast<void *>(peer_id), static_cast<void *>(vector_id),
           static_cast<void *>(fds));
    return -1;
  }
  const IvshmemClientPeer &own = m_client.local;
  // Still a success: *efd becomes 0, *efd_max 1 and the set stays empty, so a caller should go by
  // the set rather than by *efd.
  if (own.vectors_count == 0) iv_out(stdout, "Guest disconnect or not connect yet.");
  *vector_id = 0;
  *efd = own.vectors_count > 0 ? own.vectors[0] : 0;
  *efd_max = *efd + 1;
  *peer_id = static_cast<int>(own.id);
  FD_ZERO(fds);
  // Raises *efd_max as needed: own vectors 7, 9 and 8 start it at 8 and leave it at 10.
  for (unsigned v = 0; v < own.vectors_count; ++v) add_fd(fds, efd_max, own.vectors[v]);
  m_is_update.store(0);
  return 0;
}

// The lock is released on return, so the descriptor may be closed as soon as its peer leaves; to
// write to it, use ivshmem_client_efd_notify2.
int ivshmem_client_efd_get2(int64_t peer_id, int vector_id) {
  if (vector_id < 0 || vector_id >= IVSHMEM_CLIENT_MAX_VECTORS) return -1;
  std::lock_guard<std::recursive_mutex> lock(g_table_mutex);
  const IvshmemClientPeer *peer = ivshmem_client_search_peer(&m_client, peer_id);
  if (peer == nullptr || static_cast<unsigned>(vector_id) >= peer->vectors_count) return -1;
  return peer->vectors[vector_id];
}

int ivshmem_client_efd_notify2(int64_t peer_id, int vector_id) {
  std::lock_guard<std::recursive_mutex> lock(g_table_mutex);
  int fd = ivshmem_client_efd_get2(peer_id, vector_id);
  if (fd < 0) {
    // Lets the caller tell an unknown peer or vector from a failed write, which leaves its own
    // errno.
    errno = ENOENT;
    return -1;
  }
  uint64_t kick = 1;
  return write(fd, &kick, sizeof(kick)) == sizeof(kick) ? 0 : -1;
}
