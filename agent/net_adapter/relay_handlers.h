// The asynchronous relays 0xF23 "rep custom cmd" and 0x134 "send message to kms": each opens a session
// that owns the request and its connection and hands it on; the session answers.
#pragma once

struct norvane_agent_req_hdr;
struct ev_user_data_t;

// 0 when a session took the request and the connection; 1 (the asynchronous thread answers it).
int norvane_agent_rep_custom_cmd(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);
int send_msg_to_kms(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);
