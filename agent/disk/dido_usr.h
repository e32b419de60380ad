// The client of the user-mode DIDO service: one request per connection on the UNIX stream socket
// <persistence layer>/dido_socket, a 336-byte header each way, DIDO media records as payload.
//
// Threads: no state; each call has its own socket and buffers. The connect loop sleeps on the calling
// thread (60 tries, 500 ms apart, while no service takes the connection), and the exchange with the
// service that does (the connect that reached it, the owner check, the request and the whole answer)
// ends with 1 once the receive time-out (60 s) has passed since that connect began, rather than holding
// the thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <string>

#include "disk/dido_types.h"

typedef enum {
  AIO_JBOD_CMD_DUMP_SMART_INFO = 1,
  AIO_JBOD_CMD_DUMP_EC_PEND_LOG = 2,
  AIO_JBOD_CMD_DISK_LED_OPERATE = 3,
  AIO_JBOD_CMD_MEDIA_RECOVRY = 4,
  AIO_JBOD_CMD_DISK_STOP_PWD = 5,
  AIO_JBOD_CMD_SET_MEDIA_HEALTH = 6,
  AIO_JBOD_CMD_CLEAR_MEDIA_HEALTH = 7,
  AIO_JBOD_CMD_SET_MEDIA_READONLY = 8,
  AIO_JBOD_CMD_SET_MEDIA_SDISK_SD = 9,
  AIO_JBOD_CMD_GET_MEDIA_INFO = 10,
  AIO_JBOD_CMD_GET_ALL_MEDIA_INFO = 11,
  AIO_JBOD_CMD_SET_MONITOR_SWITCH = 12,
  AIO_JBOD_CMD_SPDK_EXCEPT_DEVICE = 15,
  AIO_JBOD_CMD_SPDK_CONFIG_DEVICE = 16,
  AIO_JBOD_CMD_GET_USER_MEDIA_INFO = 17,
  AIO_JBOD_CMD_GET_DETAIL_HW_INFO = 18,
  AIO_JBOD_CMD_BUTT = 19,
} aio_jbod_cmd;

// Health bits of the detailed scan (of a detailed-list entry): 1 shifted left by the media health status.
enum _ds_disk_state_mask_e : uint32_t {
  DS_HEALTH_MASK_INVALID = 0,
  DS_HEALTH_MASK_RECOVERY = 2,
  DS_HEALTH_MASK_TEMP_IO_SLOW = 4,
  DS_HEALTH_MASK_MULTI_BLOCK_IO = 8,
  DS_HEALTH_MASK_RESPAWN = 16,
  DS_HEALTH_MASK_TEMPER_WRN = 32,
  DS_HEALTH_MASK_NOT_HEALTH_ = 64,
  DS_HEALTH_MASK_SMART_EXCEED = 128,
  DS_HEALTH_MASK_EC_FAULT = 256,
  DS_HEALTH_MASK_BB_FAULT = 512,
  DS_HEALTH_MASK_TEMPER_SERIOUS = 1024,
  DS_HEALTH_MASK_IO_SLOW = 2048,
  DS_HEALTH_MASK_WP = 4096,
  DS_HEALTH_MASK_TEMPER_FATAL = 8192,
  DS_HEALTH_MASK_NOT_READY = 16384,
  DS_HEALTH_MASK_BLOCK_IO = 32768,
  DS_HEALTH_MASK_FATAL = 65536,
};

#pragma pack(push, 1)
typedef struct {
  int32_t dev_fd;
  uint32_t cmd;  // aio_jbod_cmd
  uint32_t phy_slot;
  char dev_name[128];
  uint64_t smart_info_offset;
  uint32_t smart_info_max_len;
  uint64_t error_log_offset;
  uint32_t error_log_max_len;
  uint64_t pending_list_offset;
  uint32_t pending_list_max_len;
  uint64_t ce_log_offset;
  uint32_t ce_log_max_len;
  uint32_t hw_status;  // answer of commands 15 and 16: the service's result
  uint32_t alarm_type;
  uint32_t alarm_level;
  char fault_info[64];
  int32_t media_num;  // asked for; answered: records in the payload
  char dev_esn[DIDO_ESN_LEN];
  int32_t msg_len;  // payload bytes after the answer header; 0 or less: none
} aio_jbod_msg_node_t;
#pragma pack(pop)

static_assert(sizeof(aio_jbod_msg_node_t) == 336, "DIDO service message header");
static_assert(offsetof(aio_jbod_msg_node_t, hw_status) == 188, "DIDO service message header");
static_assert(offsetof(aio_jbod_msg_node_t, media_num) == 264, "DIDO service message header");
static_assert(offsetof(aio_jbod_msg_node_t, msg_len) == 332, "DIDO service message header");

#define DIDO_USR_SINGLE_BUF_LEN (sizeof(aio_jbod_msg_node_t) + sizeof(dido_media_intf_t))                  // 794
#define DIDO_USR_ALL_BUF_LEN (sizeof(aio_jbod_msg_node_t) + DIDO_MAX_MEDIA_NUM * sizeof(dido_media_intf_t))  // 234,832

// The connect and receive limits. Tests shorten them; retry_wait is called after every failed connect
// attempt with the attempt's number (from 1) and the delay in milliseconds. Null: sleep the delay, or,
// while the socket file is absent, wait for it to appear within the time the attempts left would take.
// before_request, when set, is called with the socket and the exchange's deadline once the service
// passed the owner check, before the request's time-out is taken from what is left: a test spends the
// limit there, as a slow check would, and fills the socket's buffer, as a service that reads nothing.
struct DidoUsrLimits {
  int connect_tries = 60;
  unsigned retry_ms = 500;
  int recv_timeout_s = 60;
  void (*retry_wait)(int attempt, unsigned ms) = nullptr;
  void (*before_request)(int fd, std::chrono::steady_clock::time_point deadline) = nullptr;
};
void TEST_dido_usr_set_limits(const DidoUsrLimits &limits);
DidoUsrLimits dido_usr_limits();

// Blocks until path exists, at most timeout_ms: 1 it exists, 0 it did not appear in time, -1 its folder
// cannot be watched (the caller sleeps instead).
int dido_wait_for_path(const std::string &path, unsigned timeout_ms);

// One exchange on a new connection. 0 with the answer header and payload in recvBuf; DA_ERR_PARA for
// a missing req or recvBuf; 1 for any other failure. The socket is closed on every path.
int aio_dm_monitor_send_req_to_jbod(const aio_jbod_msg_node_t *req, char *recvBuf, size_t recvBufSize);
// Reads one answer: header, then msg_len payload bytes if they fit the buffer. 0 or 1. Every read ends
// by deadline (errno EAGAIN once it passed, as a receive time-out gives); max(): as the socket says.
int aio_dm_read_message(int fd, void *buffer, size_t bufSize,
                        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
// Exactly length bytes, repeating partial transfers and EINTR: the bytes moved (fewer when the peer
// closed while reading, or the deadline passed), or -1.
int aio_dm_read_buffer(int fd, void *buffer, int length,
                       std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
int aio_dm_write_buffer(int fd, const char *buffer, int length);

// The records of a read answer that can be used: media_num, but never more than arrived (msg_len) nor
// than 512.
int dido_usr_answer_media_num(const aio_jbod_msg_node_t *answer);

void get_jbod_message_info_all_media(aio_jbod_msg_node_t *message);
void get_jbod_message_info_media(aio_jbod_msg_node_t *message, int8_t user_mode);

// The medium whose ESN is in p_req->esn, overwriting *p_req: 0, 3 (no medium in the answer) or 1.
int dido_usr_get_single_media(dido_media_intf_t *p_req, int8_t user_mode);
// Full filtered scan (command 18 with ds_flag, else 11): 0, 16 (busy) or 1.
int dido_usr_get_all_media(dido_media_query_all_req_t *p_req, bool ds_flag);
// The scan filter over media_num records following the answer header at buf_begin. 0 or 1.
int remove_logic_4k_disk_dido_usr(int media_num, void *buf_begin, dido_media_query_all_req_t *p_req);
// The handle script's "check_dido_state": 0 ready, 16 busy (result code 2), 1 otherwise.
int check_dido_ready();
