// Whole-buffer writes and reads towards storage processes, and reading one complete message.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/agent_net_msg.h"
#include "utility/oru_log.h"

namespace {

// EAGAIN / EINTR are retried three times per call, 100 ms apart; the fourth ends the call.
constexpr int kAgainRetries = 3;
constexpr useconds_t kAgainDelayUs = 100 * 1000;

// Dumps what is about to go out. A message carrying keys or certificates shows its head only.
void DumpOutgoing(const void *buf, uint32_t len) {
  // Higher levels are less verbose, so this skips the head copy and the dump when debug output is
  // off.
  if (norvane_agent_logger.oru_log_level > ORU_LOG_DEBUG) return;
  uint32_t shown = len;
  if (len >= NRV_MSG_HEAD_LEN) {
    nrv_message_head_t head;
    // The head is copied out because buf is a plain byte buffer that need not be aligned for the
    // struct. Buffers shorter than a head are not parsed and are dumped whole.
    memcpy(&head, buf, sizeof(head));
    if (head.magic == NRV_MSG_MAGIC && nrv_msg_body_is_secret(head.cmd_type)) shown = NRV_MSG_HEAD_LEN;
  }
  oru_hex_log(ORU_LOG_DEBUG, __FILE__, __LINE__, __func__, const_cast<void *>(buf), static_cast<int>(shown));
}

}  // namespace

// Returns len when everything went out, a smaller count if a call wrote 0 bytes, and -1 on an
// error, even if part of the data was already sent. Callers therefore compare the result with len.
ssize_t write_to_node(int fd, const void *buf, uint32_t len) {
  if (fd < 0 || buf == nullptr || len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "Invalid parameter, fd[%d], buf[%p], len[%u]", fd, buf, len);
    return -1;
  }
  DumpOutgoing(buf, len);
  const auto *p = static_cast<const unsigned char *>(buf);
  uint32_t done = 0;
  // The counter is not reset when bytes go through, so the three retries cover the whole buffer
  // and the call sleeps about 300 ms at most.
  int again_times = 0;
  while (done < len) {
    // MSG_NOSIGNAL: a storage process that went away must not raise SIGPIPE in the writing thread.
    ssize_t n = send(fd, p + done, len - done, MSG_NOSIGNAL);
    // send works only on sockets; for another descriptor, such as a pipe, it fails with ENOTSOCK
    // and plain write takes over.
    if (n < 0 && errno == ENOTSOCK) n = write(fd, p + done, len - done);
    if (n > 0) {
      // A partial write moves the start forward: if 60 of 100 bytes were taken, the next round
      // sends 40 from offset 60.
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n == 0) {
      ORU_LOG(ORU_LOG_ERROR, "write len=%u, errno=%d.", done, errno);
      return static_cast<ssize_t>(done);
    }
    // Saved at once, since logging and usleep may change errno.
    int err = errno;
    if ((err == EAGAIN || err == EINTR) && again_times < kAgainRetries) {
      ++again_times;
      ORU_LOG(ORU_LOG_DEBUG, "write_to_node ret EAGAIN or EINTR,egain_times=%d errno=%d", again_times, err);
      usleep(kAgainDelayUs);
      continue;
    }
    ORU_LOG(ORU_LOG_ERROR, "write_to_node failed, egain_times=%d exceeded threshold, errno=%d", again_times, err);
    return -1;
  }
  return static_cast<ssize_t>(done);
}

// Blocks until len bytes have arrived, with the same retry budget as write_to_node. If the peer
// closes early, the bytes read so far are returned as a short count, not as -1.
ssize_t read_from_node(int fd, void *buf, uint32_t len) {
  if (fd < 0 || buf == nullptr || len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "Invalid parameter, fd[%d], buf[%p], len[%u]", fd, buf, len);
    return -1;
  }
  auto *p = static_cast<unsigned char *>(buf);
  uint32_t done = 0;
  int again_times = 0;
  while (done < len) {
    ssize_t n = read(fd, p + done, len - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n == 0) {
      ORU_LOG(ORU_LOG_ERROR, "read len=%u. Error:[%d](%s).", done, errno, strerror(errno));
      return static_cast<ssize_t>(done);
    }
    int err = errno;
    if (err == EAGAIN || err == EINTR) {
      if (again_times >= kAgainRetries) {
        ORU_LOG(ORU_LOG_INFO, "socket ret EAGAIN,egain_times=%d exceeded threshold", again_times);
        return -1;
      }
      ++again_times;
      ORU_LOG(ORU_LOG_DEBUG, "socket ret EAGAIN or EINTR,egain_times=%d errno=%d", again_times, err);
      usleep(kAgainDelayUs);
      continue;
    }
    ORU_LOG(ORU_LOG_ERROR, "read error. %s", strerror(err));
    return -1;
  }
  return static_cast<ssize_t>(done);
}

// Reads a head, checks it, then reads the body into one new buffer holding both. On 0 the caller
// owns *msg and releases it with free; *recvlen covers head and body. After -1 only the return
// value counts, as *recvlen and *request_id may already be set.
int read_service_data(int fd, char **msg, uint32_t *recvlen, uint64_t *request_id) {
  if (msg == nullptr || recvlen == nullptr || request_id == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "prsp,recvlen,requestid null");
    return -1;
  }
  *recvlen = 0;
  nrv_message_head_t head;
  // A head with a different magic is dropped and the next full head length is read in its place.
  // The loop ends on a match or when a read falls short.
  for (;;) {
    ssize_t n = read_from_node(fd, &head, NRV_MSG_HEAD_LEN);
    // The cast keeps the comparison signed; compared as unsigned, a result of -1 would look like a
    // huge length and pass.
    if (n < static_cast<ssize_t>(NRV_MSG_HEAD_LEN)) {
      ORU_LOG(ORU_LOG_ERROR, "read message failed: len=%d", static_cast<int>(n));
      return -1;
    }
    ORU_LOG(ORU_LOG_DEBUG, "from service cmd=%x", head.cmd_type);
    if (head.magic == NRV_MSG_MAGIC) break;
    ORU_LOG(ORU_LOG_ERROR, "error magic=%x version=%x", head.magic, head.version);
  }
  *recvlen += NRV_MSG_HEAD_LEN;
  *request_id = head.request_id;
  if (head.seg_num == 0) {
    ORU_LOG(ORU_LOG_ERROR, "message seg==0: requestid=%llu, responseid=%u",
            static_cast<unsigned long long>(head.request_id), head.cmd_type);
    return -1;
  }
  // The body length comes from the first segment alone, which the seg_num check above guarantees
  // to be present.
  uint32_t body = head.seg_desc[0].length;
  ORU_LOG(ORU_LOG_DEBUG, "from service revlen=%u", body);
  if (body == 0) {
    ORU_LOG(ORU_LOG_ERROR, "error from service seg_num =%d revlen=%u", head.seg_num, body);
    return -1;
  }
  // The length comes from the peer, so it is bounded before it sizes the allocation and the read.
  if (body > NRV_MSG_BODY_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "error messager, is too lager revlen=%u", body);
    return -1;
  }
  *recvlen += body;
  auto *buf = static_cast<char *>(calloc(1, NRV_MSG_HEAD_LEN + body));
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc failed: revlen=%u", body);
    return -1;
  }
  memcpy(buf, &head, NRV_MSG_HEAD_LEN);
  ssize_t n = read_from_node(fd, buf + NRV_MSG_HEAD_LEN, body);
  // A short body counts as failure and the buffer is freed here, so the caller never receives part
  // of a message.
  if (n < static_cast<ssize_t>(body)) {
    ORU_LOG(ORU_LOG_ERROR, "read message failed: len=%d", static_cast<int>(n));
    free(buf);
    *msg = nullptr;
    return -1;
  }
  *msg = buf;
  *recvlen = NRV_MSG_HEAD_LEN + body;
  return 0;
}
