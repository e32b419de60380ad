// The audit log: one line for every management request the agent takes and one for the status it
// answers, in /var/log/oam/uvo/audit/oru_audit.log. Lines are buffered and written by the log tick,
// which also separates the file at the run log's separation period and has it backed up.
//
// While the read-only filter is on (the default at every start) commands whose names begin with a
// read-only word are not recorded. conf/log.cfg key oru_audit_log_switch_on=0 turns the log off.
#pragma once

#include <pthread.h>
#include <stdio.h>

#include "utility/nrv_types.h"
#include "utility/oru_log.h"

struct norvane_agent_req_hdr;
struct ev_user_data_t;

#define ORU_AUDIT_NAME_LEN 64  // peer address and command name buffers

struct norvane_agent_request_log_t {
  int oru_audit_log_switch;  // 1 on, 0 off
  FILE *fp;                  // open between separations, or null
  pthread_mutex_t oru_audit_log_lock;  // guards the buffer and the stream
  position_log_t oru_log_in_buf;
};

extern norvane_agent_request_log_t oru_audit_logger;
extern int g_filter_flag;  // read-only filter: 1 on (at start), 0 off
extern const char *const g_read_only_word[4];

// One audit line ("[%F %H:%M:%S:%03d]" and the text). Dropped when the lock can't be had in 200 ms
// or the buffer is full.
void oru_audit_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The three below take the peer's address from conn, the connection's record, when it carries the one
// its accept gave; without it (null, or a record that has none) they ask the socket.
// Called by the agent core when it has read a request from sockfd.
void request_write_audit_log(int sockfd, norvane_agent_req_hdr *req, const ev_user_data_t *conn = nullptr);
// Called with the answer's status just before the answer is written to sockfd.
void response_write_aduit_log(int sockfd, norvane_agent_req_hdr *req, nrv_s32 rsp_status,
                              const ev_user_data_t *conn = nullptr);
// Fills peerIP and code_meaning (64 bytes each). 0 when the request is to be recorded, 1 when not.
int get_audit_log_info(int sockfd, norvane_agent_req_hdr *req, char *peerIP, char *code_meaning,
                       const ev_user_data_t *conn = nullptr);
// 1 when the name is missing or begins with a read-only word, else 0.
int command_is_read_attr(const char *name);
// Sets the read-only filter (memory only). 0, or DA_ERR_PARA for a value other than 0 and 1.
int oru_audit_filter_switch(nrv_u32 value);

// For the run log's start-up and exit and for the log tick (timer thread).
int oru_audit_log_init();  // always 0: the audit log never stops start-up
void oru_write_audit_log_to_file();
void oru_audit_log_separate_file(const char *time);
void oru_audit_log_backup(const char *time);
void oru_audit_log_exit();
