// Connections to storage processes on the node's loop-back address: open (with the agent's receive
// time-out, or with a caller's limit), negotiate, test for liveness, and the ready-made sequences the
// clients use. A connection is a plain blocking socket owned by the caller; -1 means none.
#pragma once

#include <stdint.h>
#include <sys/time.h>

#include "net/agent_net_msg.h"

// Built by the caller of an alarm query.
struct process_net_info {
  uint64_t req_id;   // request id written into the query's head
  uint32_t timeout;  // answer time-out in ticks of 100 ms
  int nodetype;      // node type of the negotiation
  uint32_t agent_id; // agent node id written into the query's head
};

// Where the local MDC listens: the loop-back text of the cluster family, "mdc_port" and "mdc_id" of
// the MDC configuration. 0 / -1.
int get_ip_port_mdc_nid(char ip_out[64], int *port, uint32_t *mdc_nid);

// Socket or -1. The first applies the receive time-out "agent_recv_time_out" (seconds, 120 when the
// time-out table lacks it); the second bounds connect, send and receive by lim. The connect and, for a
// connection to this node, the wait for its accept before anything is sent on it share that limit
// (OruOutboundConnect): a connect still in progress to another user's listener is refused at once; not
// made or accepted by then, -1 with errno ETIMEDOUT (a connect that failed: its own errno). The first
// answer shares the limit too: the socket's receive time-out is what the wait left of it (the ready-made
// sequences below set the whole one again once their handshake is answered).
int connect_services_node(const char *ip, int port);
int connect_services_node_with_timeout(const char *ip, int port, struct timeval lim);
int get_node_connect(const char *ip, int port);
// The receive time-out of connections to the node's own processes, in seconds ("agent_recv_time_out";
// 120 when the table lacks it, or gives 0).
int net_recv_timeout_seconds();
int get_node_connect_with_timeout(const char *ip, int port, struct timeval lim);
// Shuts down both directions and closes. 0 / -1.
int close_node_connect(int fd);

int net_set_nonblocking(int fd);
int net_set_blocking(int fd);
int net_set_recvtimeo(int fd);
int get_sock_opt(int fd);
// 0 alive (pending bytes stay in the socket), -1 dead.
int is_live_connection(int fd);

// The handshake: one bare head (command 1) each way; only command 2 with the magic passes. The MDC
// handshake carries the current time as request id, every other (and the time-limited one) 0. 0 / -1.
int net_connection_negotiation(int fd, uint32_t nid, int node_type, uint32_t agent_id);
int net_connection_negotiation_timeout(int fd, uint32_t nid, int node_type, uint32_t agent_id);
int net_vbs_connection_negotiation(int fd, uint32_t vbs_nid);

// Ensures *fd is a live, negotiated connection: a kept live descriptor is reused; otherwise up to three
// connects without pause (a failed VFS connect moves to the next running VFS of the current manager),
// none after one that was not accepted within the receive time-out.
// 0 / -1.
int init_net_conn(const char *ip, int port, uint32_t nid, int *fd, int node_type, uint32_t agent_id);
// One connect limited to one second, then the time-limited handshake. 0 / -1.
int init_net_conn_with_timeout(const char *ip, int port, uint32_t nid, int *fd, const process_net_info *net_info);
// Three connects one second apart (none after one not accepted within the receive time-out), named-VBS
// handshake as the fixed agent node. 0 / -1.
int init_vbs_conn(const char *ip, int port, uint32_t vbs_nid, int *fd);
// 0; DA_ERR_PARA for null arguments; NRV_MDC_CONNECT_FAILED.
int net_get_mdc_socket(const char *ip, int port, uint32_t mdc_nid, int *fd, uint32_t agent_id);

// Moving a failed VFS attempt to the next running VFS: registered by the VFS client table (which owns
// the choice); null means no other VFS. Called with g_vfs_mutex held by the caller of init_net_conn.
// Gives 0 with the next VFS's port and node id, -1 when none runs.
extern int (*g_net_next_vfs)(int *port, uint32_t *nid);

