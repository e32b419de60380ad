// The InfiniBand ping runner: request groups (one local port, its remote LIDs) run through the IB check
// script by one worker thread; each answer is parsed into a result group on the result queue.
#pragma once

#include <stddef.h>

#include "utility/nrv_types.h"

#define IB_PING_MAX_RESULTS 1024
#define IB_PING_LID_BUF_LEN 4096
#define IB_PING_DELAY_MAX_US 65535u

struct ibping_send_entry_t {
  char src_lid[64];
  char dst_lid[64];
};
struct ib_ping_send_q_group_t {
  list_head_t q_chain;
  nrv_u16 send_seq;
  nrv_u16 group_id;
  nrv_u8 storage_net_type;
  nrv_u32 entry_count;
  ibping_send_entry_t entry_buff[];
};
struct ibping_recv_entry_t {
  char src_lid[64];
  char dst_lid[64];
  nrv_u16 drop_percent;
  nrv_u16 delay;      // microseconds, at most 65,535
  nrv_u16 max_delay;  // microseconds, at most 65,535
  nrv_u16 reserved;
};
struct ib_ping_recv_q_group_t {
  list_head_t q_chain;
  nrv_u16 recv_seq;
  nrv_u16 group_id;
  nrv_u8 storage_net_type;
  nrv_u32 entry_count;
  ibping_recv_entry_t entry_buff[];
};

// A zero-filled request group of n entries (freed with destory_ibping_queue_entry).
ib_ping_send_q_group_t *devmon_ib_alloc_send_group(nrv_u32 n);
void destory_ibping_queue_entry(void *entry);
// The comma-separated remote LIDs of the group into buf (IB_PING_LID_BUF_LEN bytes) and its source LID.
int ib_ping_send_dstbuf_construct(char *buf, const ib_ping_send_q_group_t *group, char src_lid[64]);
// Parses the script's answer (modified) into at most max entries; the number parsed.
int parser_ibping_shell_rsp(char *text, ibping_recv_entry_t *entries, int max, const char *src_lid);
// Runs one group; the caller owns the result (null on any failure).
ib_ping_recv_q_group_t *send_ib_ping_shell_exec(const ib_ping_send_q_group_t *group);
// One queued group's run: its result joins the result queue. 0, or -1 when there is none.
int send_ib_ping_group(void *group);
// The producer's append to the request queue (signals the worker), and the consumer's take of the
// oldest result (null when none).
void ib_ping_queue_send_group(ib_ping_send_q_group_t *group);
ib_ping_recv_q_group_t *ib_ping_take_result();
// Whether no result waits for the consumer.
bool ib_ping_result_q_is_empty();
// Starts the worker once for the process (later calls do nothing); 0, or -1 when it cannot start.
int ib_sub_health_init();
// Drops every request group the worker has not taken yet.
void ib_ping_send_q_clear();
// Whether the worker has taken every queued request group.
bool ib_ping_send_q_is_empty();
