// Reading the user-mode DIDO service's answers off a socket: the one decoder of its bytes.
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "disk/dido_usr.h"
#include "utility/oru_log.h"

namespace {

using Clock = std::chrono::steady_clock;

const char *IoErrText(int err, char *buf, size_t len) {
  const char *s = strerror_r(err, buf, len);
  return s != nullptr ? s : "";
}
void IoLogErrno(int err) {
  char text[128] = {0};
  ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", err, IoErrText(err, text, sizeof text));
}

// Whether fd can be read (or has hung up) before deadline; false with errno EAGAIN, as a receive time-out
// gives, once it passed. Clock::time_point::max(): no deadline, the read blocks as the socket says.
bool ReadableBy(int fd, Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return true;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      errno = EAGAIN;
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (n > 0) return true;  // data, an end or an error: the read tells which
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

int aio_dm_read_buffer(int fd, void *buffer, int length, Clock::time_point deadline) {
  int done = 0;
  auto *p = static_cast<char *>(buffer);
  while (done < length) {
    // Every read ends by the deadline: an answer that comes a little at a time is bounded as a silent
    // one is.
    ssize_t n = ReadableBy(fd, deadline) ? read(fd, p + done, static_cast<size_t>(length - done)) : -1;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ORU_LOG(ORU_LOG_ERROR, "read msg head error.");
      return -1;
    }
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  return done;
}

int aio_dm_write_buffer(int fd, const char *buffer, int length) {
  int done = 0;
  while (done < length) {
    ssize_t n = send(fd, buffer + done, static_cast<size_t>(length - done), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ORU_LOG(ORU_LOG_ERROR, "write msg head error.");
      return -1;
    }
    done += static_cast<int>(n);
  }
  return done;
}

int aio_dm_read_message(int fd, void *buffer, size_t bufSize, Clock::time_point deadline) {
  const size_t head_len = sizeof(aio_jbod_msg_node_t);
  if (buffer == nullptr || bufSize < head_len) {
    ORU_LOG(ORU_LOG_ERROR, "receive buf size too small: %u < %u", static_cast<unsigned>(bufSize),
            static_cast<unsigned>(head_len));
    return 1;
  }
  int n = aio_dm_read_buffer(fd, buffer, static_cast<int>(head_len), deadline);
  if (n != static_cast<int>(head_len)) {
    char text[128] = {0};
    ORU_LOG(ORU_LOG_ERROR, "read msg head error. nread(%d) err(%s)", n, IoErrText(errno, text, sizeof text));
    return 1;
  }
  aio_jbod_msg_node_t head;
  memcpy(&head, buffer, head_len);
  if (head.msg_len <= 0) return 0;
  // Refused before any payload is read: the answer would not fit.
  if (bufSize - head_len < static_cast<size_t>(head.msg_len)) {
    ORU_LOG(ORU_LOG_ERROR, "receive buf size too small: %u < %u + %d", static_cast<unsigned>(bufSize),
            static_cast<unsigned>(head_len), head.msg_len);
    return 1;
  }
  n = aio_dm_read_buffer(fd, static_cast<char *>(buffer) + head_len, head.msg_len, deadline);
  if (n != head.msg_len) {
    IoLogErrno(errno);
    ORU_LOG(ORU_LOG_ERROR, "read msg error: %d/%d", n, head.msg_len);
    return 1;
  }
  return 0;
}

int dido_usr_answer_media_num(const aio_jbod_msg_node_t *answer) {
  // Only the records that arrived count, whatever the header claims.
  int arrived = answer->msg_len > 0 ? answer->msg_len / static_cast<int>(sizeof(dido_media_intf_t)) : 0;
  int num = answer->media_num < arrived ? answer->media_num : arrived;
  if (num < 0) num = 0;
  return num > DIDO_MAX_MEDIA_NUM ? DIDO_MAX_MEDIA_NUM : num;
}
