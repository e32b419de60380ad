// Storage-process messages: head builders, whole-buffer reads and writes with bounded retries, reading
// one complete message, the request-id and agent node-id allocators, and debug dumps. Everything runs
// on the calling thread with blocking sockets; no operation here closes a descriptor.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "rivnet/nrv_message_head.h"

// One request id and one agent node id, drawn together for an exchange.
struct req_meta_data {
  uint64_t req_id;
  uint32_t agent_id;
};

// First and last id of the agent node-id bitmap.
#define NRV_AGENT_NID_FIRST 0x90011u
#define NRV_AGENT_NID_LAST 0x9FFF8u
#define NRV_REQ_ID_MAX 0xFFFFFFFEull

// node id = cid << 20 | ntype << 16 | nno (no masking).
uint32_t nrv_node_generate_nid_uvo(uint32_t cid, uint32_t ntype, uint32_t nno);

// Fills the fields the agent writes (see nrv_message_head.h) and nothing else; seg_num becomes 0.
// 0, or -1 for a null head.
int agent_set_msg_head(nrv_message_head_t *head, uint8_t src_mid, uint32_t src_nid, uint8_t dst_mid, uint32_t dst_nid,
                       uint32_t cmd_type, uint8_t net_point, uint64_t request_id);

// Builders per target. len is the whole message length, head included: above 98 gives one segment of
// len - 98 bytes. Each reads the cluster id from the target's configuration file and returns -1 when
// it can't (or for a null head). The MDC builder copies the caller's segments (null or seg_num >= 5:
// -1, head untouched).
int agent_set_mdc_head(nrv_message_head_t *head, uint32_t cmd_type, uint32_t mdc_nid, const seg_desc_t *seg_desc,
                       uint64_t req_id, uint32_t agent_id);
int agent_set_vbs_head(nrv_message_head_t *head, const char *uvi_ip, uint32_t cmd_type, uint32_t vbs_nid, uint32_t len,
                       uint64_t request_id, uint32_t agent_id);
int agent_set_vfs_head(nrv_message_head_t *head, const char *uvi_ip, uint32_t cmd_type, uint32_t vfs_nid, uint32_t len,
                       uint64_t request_id, uint32_t agent_id);
int agent_set_kvs_head(nrv_message_head_t *head, const char *uvi_ip, uint32_t cmd_type, uint32_t kvs_nid, uint32_t len,
                       uint64_t request_id, uint32_t agent_id);
int agent_set_iscsi_head(nrv_message_head_t *head, uint32_t cmd_type, uint32_t vbs_nid, uint32_t len, const char *ip,
                         uint64_t request_id);
int agent_set_osd_head(nrv_message_head_t *head, uint32_t cmd_type, uint32_t osd_nid, uint32_t len,
                       uint64_t request_id, uint32_t agent_id);

// "g_cluster_id" of section "NRV_GLOBAL" in conf_path. 0; 1 for a null output; 500003 when the key
// can't be read.
int get_cluster_id(int *cluster_id, const char *conf_path);

// Whole-buffer transfers. write_to_node: bytes written, or -1 (bad arguments, a fourth EAGAIN/EINTR,
// another error); a write of 0 ends with the short count. read_from_node: bytes read (fewer when the
// peer closes), or -1 under the same rules. The hex dump of a write shows only the head of a message
// that carries keys or certificates.
ssize_t write_to_node(int fd, const void *buf, uint32_t len);
ssize_t read_from_node(int fd, void *buf, uint32_t len);

// Reads one message: heads with another magic are skipped in 98-byte steps; seg_num 0, body length 0
// and a body over NRV_MSG_BODY_MAX are refused without reading the body. 0: *msg is a new buffer of
// head and body (free with free()), *recvlen its length, *request_id the head's id. -1 otherwise.
int read_service_data(int fd, char **msg, uint32_t *recvlen, uint64_t *request_id);

// Request ids run 1 .. 0xFFFFFFFE, then 1 again. Takes g_vbs_mutex.
uint64_t op_net_alloc_req_id();
// Agent node ids 0x90011 .. 0x9FFF8 from the bitmap. 0, or 1 when all are taken. Take g_vbs_mutex:
// a caller must not hold it.
int net_alloc_agent_node_id(uint32_t *agent_id);
void net_release_agent_node_id(uint32_t agent_id);
// Both at once: 0, or 1 for a null record or no free node id (the request id is then used up).
int net_alloc_req_meta(req_meta_data *meta);
void net_release_req_meta(req_meta_data *meta);

// True for the command codes whose bodies carry keys, passwords or certificates (agent codes and the
// VBS codes they map to): dumps of such messages show the head only.
bool nrv_msg_body_is_secret(uint32_t cmd_type);

// Debug dumps to the run log.
void agent_print_head(const nrv_message_head_t *head);
void agent_print_msg(const void *msg, uint32_t len);

// Test hooks: the next request id, and an emptied node-id bitmap.
void TEST_net_set_next_req_id(uint64_t id);
void TEST_net_reset_agent_node_ids();
