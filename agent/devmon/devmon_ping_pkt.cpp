// Ping packets: building, stamping at dequeue, the Internet checksum and the socket filters that keep
// foreign ICMP traffic out of the handler.
#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>

#include "devmon/devmon_ping.h"
#include "devmon/devmon_timer.h"
#include "utility/oru_sub_health_log.h"

int mk_ping_pkt(char *pkt, int size, int seq, int win_idx, int pkt_id, int family) {
  if (pkt == nullptr || size < PING_PKT_HEAD_LEN || size > PING_PKT_MAX_LEN) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "invalid param %d", size);
    return 0;
  }
  ping_pkt_s head;
  memcpy(&head, pkt, sizeof(head));  // chk_sum and otime stay as the buffer holds them
  head.icmp_type = family == 0 ? 8 : 128;
  head.icmp_code = 0;
  head.icmp_cksum = 0;
  head.icmp_id = PING_ICMP_ID;
  head.icmp_seq = htons(static_cast<nrv_u16>(seq));
  head.signature = PING_SIGNATURE;
  head.len = static_cast<nrv_u32>(size);
  head.ticks_id = devmon_timer_get_ticks();
  head.cmd = 0;
  head.round_id = 0;
  head.win_id = static_cast<nrv_u32>(win_idx);
  head.pkt_id = static_cast<nrv_u32>(pkt_id);
  head.bond_eth_idx = 0;
  memcpy(pkt, &head, sizeof(head));
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                     "ping_data send bond_eth_idx=%u icmp_type=%d, icmp_id=%d icmp_seq=%d ticks_id=%llu win_id=%d "
                     "pkt_id=%d",
                     head.bond_eth_idx, head.icmp_type, head.icmp_id, seq,
                     static_cast<unsigned long long>(head.ticks_id), win_idx, pkt_id);
  return 0;
}

nrv_u16 cal_chksum(const void *buf, int len) {
  const unsigned char *p = static_cast<const unsigned char *>(buf);
  nrv_u32 sum = 0;
  int n = len;
  for (; n > 1; n -= 2, p += 2) {
    nrv_u16 w;
    memcpy(&w, p, 2);
    sum += w;
  }
  if (n == 1) sum += *p;  // an odd last byte is the low byte of a word
  sum = (sum >> 16) + (sum & 0xFFFFu);
  sum += sum >> 16;
  return static_cast<nrv_u16>(~sum);
}

void update_pkt_dequeue_time(char *pkt, int len) {
  if (pkt == nullptr || len <= 0 || pkt[0] == '\0') {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect]NULL pointer.");
    return;
  }
  ping_pkt_s head;
  memcpy(&head, pkt, sizeof(head));
  if (head.len < PING_PKT_HEAD_LEN || head.len > static_cast<nrv_u32>(len)) return;  // never past the buffer
  timeval tv{};
  gettimeofday(&tv, nullptr);
  head.otime.tv_sec = tv.tv_sec;
  head.otime.tv_usec = tv.tv_usec;
  memcpy(pkt, &head, sizeof(head));
  nrv_u16 sum = cal_chksum(pkt, static_cast<int>(head.len));
  memcpy(pkt + offsetof(ping_pkt_s, icmp_cksum), &sum, sizeof(sum));
}

long long tvsub(const ping_time_t *a, const ping_time_t *b) {
  long long usec = a->tv_usec - b->tv_usec;
  long long sec = a->tv_sec - b->tv_sec;
  if (usec < 0) {
    --sec;
    usec += 1000000;
  }
  if (sec < 0) return -1;
  return sec * 1000000 + usec;
}

void devmon_bpf_ipv4_prog(nrv_u16 ident, sock_filter prog[8]) {
  nrv_u32 h = htons(ident);
  const sock_filter p[8] = {
      {0xB1, 0, 0, 0},          {0x48, 0, 0, 4}, {0x15, 0, 1, h}, {0x06, 0, 0, 0xFFFFFFFFu},
      {0x50, 0, 0, 0},          {0x15, 1, 0, 0}, {0x06, 0, 0, 0x0FFFFFFFu},
      {0x06, 0, 0, 0},
  };
  memcpy(prog, p, sizeof(p));
}

void devmon_bpf_ipv6_prog(nrv_u16 ident, sock_filter prog[7]) {
  nrv_u32 h = htons(ident);
  const sock_filter p[7] = {
      {0x28, 0, 0, 4}, {0x15, 0, 1, h}, {0x06, 0, 0, 0xFFFFFFFFu}, {0x30, 0, 0, 0},
      {0x15, 1, 0, 129}, {0x06, 0, 0, 0xFFFFFFFFu}, {0x06, 0, 0, 0},
  };
  memcpy(prog, p, sizeof(p));
}

void bpf_ipv4_filter(int fd, nrv_u16 ident) {
  sock_filter prog[8];
  devmon_bpf_ipv4_prog(ident, prog);
  sock_fprog fprog{8, prog};
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof(fprog)) != 0)
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[ping_check]failed to install bpf socket filter\n");
}

void bpf_ipv6_filter(int fd, nrv_u16 ident) {
  sock_filter prog[7];
  devmon_bpf_ipv6_prog(ident, prog);
  sock_fprog fprog{7, prog};
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof(fprog)) != 0)
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[ping_check][ping6]failed to install bpf socket filter\n");
}
