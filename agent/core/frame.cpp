// Reading and writing management frames.
#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "config/oru_sys_val.h"
#include "core/agent_cmd_traits.h"
#include "core/agent_frame.h"
#include "core/agent_sockio.h"
#include "core/agent_tls.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

// Moves len bytes through the connection's transport; the count moved, or -1 (plain errors).
ssize_t conn_read(int fd, ev_user_data_t *ud, void *buf, uint32_t len) {
  if (ud->openssl_flag != 0) return static_cast<ssize_t>(openssl_read(ud->p_ssl, buf, len));
  return do_read(fd, buf, len);
}

// Callers compare the result with len, so a short write and -1 both count as failure.
ssize_t conn_write(int fd, ev_user_data_t *ud, void *buf, uint32_t len) {
  if (ud->openssl_flag != 0) return static_cast<ssize_t>(openssl_write(ud->p_ssl, buf, len));
  return do_write(fd, buf, len);
}

// The body is read in pieces of this size into a buffer that grows with what has arrived: a peer that
// announces 16 MiB and sends nothing holds no more than one piece.
constexpr uint32_t kBodyPiece = 64 * 1024;

// Reads len body bytes into a new buffer with a terminating NUL after them; the buffer, or null with
// *got the bytes that did arrive.
uint8_t *read_body(int fd, ev_user_data_t *ud, uint32_t len, uint32_t *got) {
  uint8_t *buf = nullptr;
  // cap counts allocated bytes and *got the filled ones. From the first piece on, cap is at least
  // *got + 1, which keeps room for the closing NUL.
  size_t cap = 0;
  *got = 0;
  while (*got < len) {
    uint32_t want = len - *got < kBodyPiece ? len - *got : kBodyPiece;
    size_t need = static_cast<size_t>(*got) + want + 1;
    if (need > cap) {
      // Doubling keeps reallocations few, and the next line caps the size at len + 1. For a
      // 200000-byte body the capacities run 65537, 131074, 200001.
      size_t grown = cap * 2 > need ? cap * 2 : need;
      cap = grown < static_cast<size_t>(len) + 1 ? grown : static_cast<size_t>(len) + 1;
      auto *more = static_cast<uint8_t *>(realloc(buf, cap));
      // realloc leaves the old block allocated when it fails, so buf is still owned here and must
      // be freed.
      if (more == nullptr) {
        ORU_LOG(ORU_LOG_ERROR, "errno=%d, malloc for p_norvane_agent_req failed", errno);
        free(buf);
        return nullptr;
      }
      buf = more;
    }
    ssize_t n = conn_read(fd, ud, buf + *got, want);
    // Counted before the check below, so that a short last piece still shows up in the caller's
    // log line.
    if (n > 0) *got += static_cast<uint32_t>(n);
    // A short count and -1 both end the read here, and the partial body is dropped.
    if (n != static_cast<ssize_t>(want)) {
      free(buf);
      return nullptr;
    }
  }
  // buf would still be null for a len of 0; read_data_from_client returns before calling this for
  // an empty body.
  buf[len] = 0;
  return buf;
}

void dump_body(uint32_t type, uint8_t *body, uint32_t len) {
  if (body == nullptr || len == 0) return;
  // Bodies of commands flagged secret must stay out of the log, so only their type and size are
  // written.
  if (nrv_frame_body_is_secret(type)) {
    ORU_LOG(ORU_LOG_DEBUG, "type=0x%x: body of %u bytes not dumped (secret)", type, len);
    return;
  }
  oru_hex_log(ORU_LOG_DEBUG, oru_log_basename(__FILE__), __LINE__, __func__, body, static_cast<int>(len));
}

}  // namespace

bool nrv_frame_body_is_secret(uint32_t type) {
  // The lookup uses the code type alone, so a service version in the high half does not change the
  // answer.
  return (nrv_cmd_traits_of(get_code_type_from_req(type)).flags & NRV_CMD_SECRET_BODY) != 0;
}

uint64_t u64_reverse(uint64_t v) { return __builtin_bswap64(v); }

uint16_t get_code_type_from_req(uint32_t type) { return static_cast<uint16_t>(type & 0xFFFF); }

// A type word of 0x10502 splits into service version 1 here and code type 0x0502 above.
uint16_t get_service_version_from_req(uint32_t type) { return static_cast<uint16_t>(type >> 16); }

// Returns 0 when the type may pass on a connection without TLS and 1 when it is refused. With the
// switch at 0 every type passes.
int norvane_openssl_chanle_msg_check(int32_t opcode) {
  if (g_agent_sys_val.norvane_openssl_switch == 0) return 0;
  uint32_t type = static_cast<uint32_t>(opcode);
  // The whole 32-bit word is compared, not just the code type, so a word with a service version in
  // its high half falls outside the range.
  if (type >= NRV_TOOL_TYPE_MIN && type <= NRV_TOOL_TYPE_MAX) {
    ORU_LOG(ORU_LOG_INFO, "INFO, norvane_agent_tool api info, type=%0x", type);
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "error, openssl_switch is open, can not receive msg from no openssl chanle, type=%u", type);
  return 1;
}

int read_data_from_client(int fd, uvi_agent_comm_struct *comm_msg, ev_user_data_t *p_user_data, uint8_t *version) {
  if (comm_msg == nullptr || p_user_data == nullptr || version == nullptr) return DA_ERR_PARA;
  uint32_t hdr[2] = {0, 0};
  ssize_t got = conn_read(fd, p_user_data, hdr, NRV_FRAME_HDR_LEN);
  // A closed connection, a short header and a read error all end here, before comm_msg is touched.
  if (got != static_cast<ssize_t>(NRV_FRAME_HDR_LEN)) {
    ORU_LOG(ORU_LOG_ERROR, "read hdr failed for %s, len=%u, readlen=%d",
            p_user_data->openssl_flag != 0 ? "openssl_read" : "do_read", NRV_FRAME_HDR_LEN, static_cast<int>(got));
    return 1;
  }
  uint32_t type = ntohl(hdr[0]);
  uint32_t word = ntohl(hdr[1]);
  comm_msg->reserved = static_cast<int32_t>(type);
  *version = static_cast<uint8_t>(word >> 24);
  // The top byte of the second word is the version and the rest the body length: 0x34000010 gives
  // version 52 and length 16.
  comm_msg->length = word & NRV_FRAME_MAX_BODY;
  ORU_LOG(ORU_LOG_DEBUG, "fd=%d,type=0x%x,len=%d,verson=%hhu", fd, type, comm_msg->length, *version);
  // Checked before the body is read, so a refused type costs no body buffer. TLS connections skip
  // the check.
  if (p_user_data->openssl_flag == 0 && norvane_openssl_chanle_msg_check(comm_msg->reserved) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "openssl chanle is open, msg(%0x) can not go through common channel!", type);
    return 1;
  }
  // value stays as the caller set it, so the caller must pass a zeroed struct to find null for an
  // empty body.
  if (comm_msg->length == 0) return 0;
  uint32_t body_got = 0;
  comm_msg->value = read_body(fd, p_user_data, comm_msg->length, &body_got);
  if (comm_msg->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "read p_norvane_agent_req value failed, len=%u, readlen=%d", comm_msg->length,
            static_cast<int>(body_got));
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "type=0x%x,length=%d", type, comm_msg->length);
  dump_body(type, comm_msg->value, comm_msg->length);
  return 0;
}

// Reads one request. When a flow-trace frame comes first, its ids go into the flow record and the
// request behind it is read. After a nonzero return value may still hold a body, as with a
// flow-trace frame of the wrong length, so the caller frees it in that case too.
int recv_data_from_client(int fd, uvi_agent_comm_struct *comm_msg, ev_user_data_t *p_user_data, uint8_t *version) {
  int ret = read_data_from_client(fd, comm_msg, p_user_data, version);
  if (ret != 0) return ret;
  FlowLogInfo_S *flow = FlsGetFlowLogInfo();
  if (static_cast<uint32_t>(comm_msg->reserved) != NRV_FLOW_TRACE_TYPE) {
    // Without this reset the record would keep the ids of an earlier request.
    flow->parentSeqId = 0;
    flow->flowId = ~0ULL;
    return 0;
  }
  if (comm_msg->length != NRV_FLOW_TRACE_LEN || comm_msg->value == nullptr) return 1;
  uint64_t ids[2];
  memcpy(ids, comm_msg->value, sizeof(ids));
  flow->flowId = u64_reverse(ids[0]);
  flow->parentSeqId = u64_reverse(ids[1]);
  ORU_LOG(ORU_LOG_WARN, "Receive log flow info, flowlogid=%llu, parentseqid=%llu",
          static_cast<unsigned long long>(flow->flowId), static_cast<unsigned long long>(flow->parentSeqId));
  free(comm_msg->value);
  // The struct must be zeroed after the free: the next frame may have no body, and value would
  // then keep the freed pointer.
  memset(comm_msg, 0, sizeof(*comm_msg));
  // A second flow-trace frame is not unpacked; it comes back as the request itself.
  return read_data_from_client(fd, comm_msg, p_user_data, version);
}

int write_data_to_client(int fd, uvi_agent_comm_struct *comm_msg, ev_user_data_t *p_user_data) {
  if (comm_msg == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "input para is NULL");
    return 1;
  }
  if (p_user_data == nullptr) {
    ORU_LOG(ORU_LOG_DEBUG, "input para p_user_data is NULL");
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "fd=%d,status=%d,length=%d", fd, comm_msg->reserved, comm_msg->length);
  uint32_t hdr[2];
  // The reply header goes out as the fields stand in memory, with no htonl, unlike the request
  // header, which is read through ntohl.
  memcpy(&hdr[0], &comm_msg->reserved, 4);
  hdr[1] = comm_msg->length;
  if (conn_write(fd, p_user_data, hdr, NRV_FRAME_HDR_LEN) != static_cast<ssize_t>(NRV_FRAME_HDR_LEN)) {
    ORU_LOG(ORU_LOG_ERROR, "rsp hdr failed");
    return 1;
  }
  if (comm_msg->length == 0 || comm_msg->value == nullptr) return 0;
  if (conn_write(fd, p_user_data, comm_msg->value, comm_msg->length) != static_cast<ssize_t>(comm_msg->length)) {
    ORU_LOG(ORU_LOG_ERROR, "write data to client failed");
    return 1;
  }
  return 0;
}
