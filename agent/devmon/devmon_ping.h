// The ICMP and UDP pinger: the ping packet, the ping controls (one socket per local address and source
// port, read by the ping poller), building, stamping and sending packets, recording each reply's trip
// time in its link, and the per-plane UDP echo servers that answer the peers' UDP probes.
#pragma once

#include <linux/filter.h>
#include <stddef.h>
#include <stdint.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "devmon/devmon_link.h"
#include "devmon/devmon_poller.h"
#include "utility/nrv_types.h"

union nrv_sockaddr_t;  // config/agent_ip.h

#define PING_ICMP_ID 54321
#define PING_SIGNATURE 0x5A5A5A5Au
#define PING_PKT_HEAD_LEN 64
#define PING_PKT_MAX_LEN 4096
#define PING_RECV_BUF_LEN 65536
#define PING_SO_RCVBUF 0x300000
#define PING_RMEM_MAX 4194304
#define PING_UDP_SRC_PORT_NUM 9

namespace devmon_ping {
// Bonds of mode 2 and 4 are pinged over UDP, the others over ICMP.
inline bool IsUdpMode(int bond_mode) { return bond_mode == 2 || bond_mode == 4; }
}  // namespace devmon_ping

struct ping_time_t {
  int64_t tv_sec;
  int64_t tv_usec;
};

// Wire layout: the 64-byte head, then data up to len. All but icmp_seq in host byte order.
struct ping_pkt_s {
  nrv_u8 icmp_type;
  nrv_u8 icmp_code;
  nrv_u16 icmp_cksum;
  nrv_u16 icmp_id;
  nrv_u16 icmp_seq;  // network byte order
  nrv_u32 signature;
  nrv_u32 len;
  nrv_u64 ticks_id;
  nrv_u32 chk_sum;
  nrv_u32 cmd;
  nrv_u32 win_id;
  nrv_u32 round_id;
  nrv_u32 pkt_id;
  nrv_u32 bond_eth_idx;
  ping_time_t otime;
};
static_assert(sizeof(ping_pkt_s) == PING_PKT_HEAD_LEN, "ping head is 64 bytes");
static_assert(offsetof(ping_pkt_s, ticks_id) == 16 && offsetof(ping_pkt_s, otime) == 48, "ping head layout");

struct ping_event_ctrl_s {
  char local[64];
  nrv_u32 port;  // 0 for ICMP, 10902..10910 for UDP
  nrv_u8 storage_net_type;
  int bond_mode;
  int ifd;
  bool icmp_dgram;  // an unprivileged datagram ICMP socket: replies come without an IP header
  nrv_event_t event;
  nrv_poller_t *poller;
  list_head_t node;
  char recvpacket[PING_RECV_BUF_LEN];
};

struct ping_send_q_entry_s {
  list_head_t q_chain;
  ping_event_ctrl_s *ctrl;
  char pkt[PING_PKT_MAX_LEN];
  int pkt_len;
  union {
    nrv_u32 target;
    char ip[64];
  };
};

// A plane's echo server: its socket and the thread that answers on it until the server is retired
// (another takes its port), when the thread closes the socket and says it has ended.
struct udp_ping_link_t {
  char ip[64];
  nrv_u32 port;
  int udp_listen_fd;
  std::unique_ptr<char[]> buf;  // the thread's receive buffer, PING_RECV_BUF_LEN bytes
  std::atomic<bool> retired;
  std::mutex end_lock;
  std::condition_variable end_cv;
  bool ended;  // under end_lock
};

// ---- Packets ----
int mk_ping_pkt(char *pkt, int size, int seq, int win_idx, int pkt_id, int family);
void update_pkt_dequeue_time(char *pkt, int len);
nrv_u16 cal_chksum(const void *buf, int len);
long long tvsub(const ping_time_t *a, const ping_time_t *b);
// The two socket-filter programs for an identifier (8 and 7 instructions).
void devmon_bpf_ipv4_prog(nrv_u16 ident, sock_filter prog[8]);
void devmon_bpf_ipv6_prog(nrv_u16 ident, sock_filter prog[7]);
void bpf_ipv4_filter(int fd, nrv_u16 ident);
void bpf_ipv6_filter(int fd, nrv_u16 ident);

// ---- Sockets and controls ----
// Opens and binds the ping socket of a local address (by the bind rule: a sandbox's on loop-back): UDP
// for bond modes 2 and 4, else a raw ICMP socket or, where raw sockets are refused, a datagram ICMP
// socket (*dgram set). 0, or -1.
int devmon_init_ping(int *fd, const char *ip, int port, int bond_mode, int family, bool *dgram = nullptr);
int check_rmem_max();
int devmon_add_ping_ctrl(const char *local_ip, nrv_u8 storage_net_type, int bond_mode);
int devmon_add_ping_ctrl_for_one_port(const char *local, nrv_u32 port, nrv_u8 storage_net_type, int bond_mode);
ping_event_ctrl_s *devmon_create_ping_ctrl();
int devmon_init_ping_ctrl(ping_event_ctrl_s *ctrl, nrv_poller_t *poller, const char *local_ip, nrv_u32 port,
                          nrv_u8 storage_net_type, int bond_mode);
void devmon_destory_ping_ctrl(ping_event_ctrl_s *ctrl);
// The caller holds the control list's lock (devmon_ping_ctrl_lock).
ping_event_ctrl_s *devmon_get_ping_ctrl(list_head_t *list, const char *local_ip, nrv_u32 port);
void devmon_show_ping_ctrl(list_head_t *list);
// The ping control list and its one lock (see devmon_ping_ctrl.cpp).
list_head_t *devmon_ping_ctrl_list();
std::mutex &devmon_ping_ctrl_lock();
int GetPingListNum();
// Closes and retires every control when the link map is empty.
void FreePingCtrlResource();
// Frees the retired controls: called by the ping poller's thread between passes.
void devmon_ping_reap_retired();
// Whether the control is on the list; the caller holds the list's lock.
bool devmon_ping_ctrl_live_locked(const ping_event_ctrl_s *ctrl);
// The poller the controls are registered with (the device monitor's ping poller unless a test sets one).
void devmon_set_ping_poller(nrv_poller_t *poller);
nrv_poller_t *devmon_ping_poller();

// ---- Sending and receiving ----
ping_send_q_entry_s *devmon_create_send_q_entry();
void devmon_destory_send_q_entry(ping_send_q_entry_s *entry);
int devmon_init_echo_server_info(const char *ip, void *sockaddr, int port, int family);
// Sends a probe to target_ip: port 0 for ICMP, DEVMON_UDP_ECHO_PORT for the peer's UDP echo server, whose
// port is g_devmon_echo_port (devmon_conf.h). 0, or -1.
int pingto(const char *target_ip, int fd, char *pkt, int size, int port, int family);
// Reads one datagram from a probe socket without waiting: its length, or -1 with errno set. *when is the
// time it reached the socket, the kernel's receive timestamp (SO_TIMESTAMPNS, which devmon_init_ping
// turns on), or the present time where none comes with it: a round trip then ends on arrival, not when
// the poller thread got round to reading it.
ssize_t devmon_recv_stamped(int fd, char *buf, size_t len, nrv_sockaddr_t *from, socklen_t *from_len,
                            ping_time_t *when);
int send_ping_pkt(ping_send_q_entry_s *entry);
int devmon_ping_event_handler(void *ctrl);
int process_trip_time(ping_pkt_s *pkt, const ping_time_t *now, nrv_link_id_t *link_id);
int process_trip_time_for_udp(ping_pkt_s *pkt, const ping_time_t *now, nrv_link_id_t *link_id, int port);
// The agent's latency-injection command: RocePingLatInject's result (0: injected and recorded).
int devmon_roce_ping_lat_inject(const char *ip, int delay_time);

// ---- UDP echo servers ----
int devmon_init_echo_server(int *fd, const char *ip);
int devmon_start_udp_echo_thread_service(udp_ping_link_t *link);
int check_echo_msg(const ping_pkt_s *pkt, int len);
// One echo step on the socket with the buffer (65,536 bytes): 0 answered, -1 dropped or failed.
int DoEchoInner(int fd, char *buf);
int nrv_task_set_priority_uvo(pthread_attr_t *attr);
void nrv_destroy_udp_ping_link(udp_ping_link_t *link);
udp_ping_link_t *devmon_init_udp_link(const char *local_ip, int port);
// The echo server of plane net_type (0 back end, 1 front end) on ip, made the first time; the other
// plane's own when it answers on the same socket address (two planes of one address, the other on the
// unspecified address, or a sandbox). For the unspecified address where the other plane's server is on
// a specific one, which a socket on the unspecified address cannot be bound beside and would answer
// too, that server is retired (its thread ends, its socket closed) and one on the unspecified address
// serves both planes. Null when it cannot be made, or, with one line, without an echo port (a sandbox's
// devmon_echo_port refused: g_devmon_echo_port 0).
void *devmon_create_ping_link(const char *ip, int port, int net_type);
// Test only: the planes forget their echo servers (which go on answering, their threads never end), so
// that the next devmon_create_ping_link makes them anew; and a plane's server (null: none yet).
void TEST_devmon_forget_ping_links();
void *TEST_devmon_ping_link(int net_type);
