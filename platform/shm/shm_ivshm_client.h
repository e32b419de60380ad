// Client of the ivshmem server protocol (host side of the device transport). The server hands every
// peer its id, the shared-memory descriptor and the eventfds of every peer's interrupt vectors, one
// 8-byte message at a time with at most one descriptor attached. One client per process serves the
// transport: a listener thread keeps its peer table current, and two queries give the transport its own
// vectors and any peer's vector descriptor.
#pragma once

#include <stdint.h>
#include <sys/select.h>

inline constexpr int IVSHMEM_CLIENT_MAX_VECTORS = 64;
inline constexpr int IVSHMEM_PROTOCOL_VERSION = 0;

struct IvshmemClientPeer {
  IvshmemClientPeer *next;  // list link (the other peers, in order of first announcement)
  int64_t id;
  int vectors[IVSHMEM_CLIENT_MAX_VECTORS];  // eventfds
  unsigned vectors_count;
};

struct IvshmemClient;
typedef void (*IvshmemClientNotifCb)(const IvshmemClient *client, const IvshmemClientPeer *peer, unsigned vect,
                                     void *arg);

struct IvshmemClient {
  char unix_sock_path[4096];
  int sock_fd;  // -1 when not connected
  int shm_fd;   // -1 when none
  IvshmemClientPeer *peer_list;
  IvshmemClientPeer local;
  IvshmemClientNotifCb notif_cb;
  void *notif_arg;
  bool verbose;
};

int ivshmem_client_init(IvshmemClient *client, const char *unix_sock_path, IvshmemClientNotifCb notif_cb,
                        void *notif_arg, bool verbose);
int ivshmem_client_connect(IvshmemClient *client);
void ivshmem_client_close(IvshmemClient *client);
int ivshmem_client_handle_server_msg(IvshmemClient *client);
IvshmemClientPeer *ivshmem_client_search_peer(IvshmemClient *client, int64_t peer_id);
int ivshmem_client_notify(const IvshmemClient *client, const IvshmemClientPeer *peer, unsigned vector);
int ivshmem_client_notify_all_vects(const IvshmemClient *client, const IvshmemClientPeer *peer);
int ivshmem_client_notify_broadcast(const IvshmemClient *client);
void ivshmem_client_get_fds(const IvshmemClient *client, fd_set *fds, int *maxfd);
int ivshmem_client_handle_fds(IvshmemClient *client, fd_set *fds, int maxfd);
void ivshmem_client_dump(const IvshmemClient *client);

// The transport's own calls, over the process's one client.
void ivshmem_client_get_fds2(const IvshmemClient *client, fd_set *fds, int *maxfd);
int ivshmem_client_handle_fds2(IvshmemClient *client, fd_set *fds, int maxfd);
// Connects the process's client to the server at `path`, retrying each second until it answers, takes
// what the server announces until it has been quiet for 500 ms and starts the listener thread.
int ivshmem_client_init_for_ivadp(const char *path);
int ivshmem_client_events_listen_launch();
// The own vectors, when a server message was handled since the last call (else 0, outputs unchanged).
int ivshmem_client_info_get2(int *efd, int *efd_max, int *peer_id, int *vector_id, fd_set *fds);
// The own vectors as they stand, whatever the update flag (which it clears).
int ivshmem_client_own_info2(int *efd, int *efd_max, int *peer_id, int *vector_id, fd_set *fds);
// Eventfd of a peer's vector, or -1.
int ivshmem_client_efd_get2(int64_t peer_id, int vector_id);
// Writes 1 to a peer's vector eventfd with the peer table held, so a leave handled meanwhile cannot close
// the descriptor under the write. 0, or -1 when the vector is unknown or the write failed (errno set).
int ivshmem_client_efd_notify2(int64_t peer_id, int vector_id);
// Whether the process's client is connected and set up.
bool ivshmem_client_ready2();
