// Whole-buffer socket reads and writes. Errors are -1 so that no error can pass for a complete
// transfer (callers compare the result with the length they asked for).
#include "core/agent_sockio.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "utility/oru_log.h"

namespace {
// Counted over a whole do_read() call and not reset when bytes arrive. With a 5000 ms receive
// timeout, a silent peer costs four reads of 5 s and three pauses of 100 ms, about 20.3 s, before
// -1.
constexpr int kReadRetries = 3;
constexpr useconds_t kReadRetryDelayUs = 100 * 1000;
}  // namespace

ssize_t do_read(int fd, void *buf, size_t len) {
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "do_read input para is NULL");
    return -1;
  }
  auto *p = static_cast<unsigned char *>(buf);
  size_t total = 0;
  int again_times = 0;
  while (total < len) {
    ssize_t n = read(fd, p + total, len - total);
    if (n > 0) {
      total += static_cast<size_t>(n);
      continue;
    }
    // The peer closed: the short count is returned, 0 if nothing came, and only the comparison
    // with len tells it from a full read.
    if (n == 0) {
      ORU_LOG(ORU_LOG_INFO, "read bytes_read is 0, total_bytes_read=%d", static_cast<int>(total));
      return static_cast<ssize_t>(total);
    }
    int err = errno;
    if ((err == EAGAIN || err == EINPROGRESS) && again_times < kReadRetries) {
      ++again_times;
      ORU_LOG(ORU_LOG_INFO, "socket ret EAGAIN or EINTR,egain_times=%d errno=%d", again_times, err);
      usleep(kReadRetryDelayUs);
      continue;
    }
    ORU_LOG(ORU_LOG_ERROR, "read data failed, %s", strerror(err));
    // The bytes already taken are not reported: a failure after 40 of 100 gives -1, not 40.
    return -1;
  }
  return static_cast<ssize_t>(total);
}

ssize_t do_write(int fd, void *p_buf, size_t len) {
  if (p_buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "do_write input para is NULL");
    return -1;
  }
  auto *p = static_cast<const unsigned char *>(p_buf);
  size_t total = 0;
  while (total < len) {
    // MSG_NOSIGNAL: a peer that went away must not raise SIGPIPE in the writing thread.
    ssize_t n = send(fd, p + total, len - total, MSG_NOSIGNAL);
    // send() takes sockets only; for a pipe or a file the same remaining bytes go through write().
    if (n < 0 && errno == ENOTSOCK) n = write(fd, p + total, len - total);
    if (n > 0) {
      total += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return static_cast<ssize_t>(total);
    // No retry here, unlike do_read(): a send timeout (EAGAIN) ends the call at once, though part
    // of the buffer may have gone out.
    int err = errno;
    ORU_LOG(ORU_LOG_ERROR, "write data failed, errno=%d, %s", err, strerror(err));
    return -1;
  }
  return static_cast<ssize_t>(total);
}

int net_set_timeout(int fd, long millisecond) {
  // Zero leaves the timeouts the socket has; it does not clear them.
  if (millisecond == 0) return 0;
  struct timeval tv;
  // 1500 ms becomes 1 s and 500000 us, as tv_usec must stay below a million.
  tv.tv_sec = millisecond / 1000;
  tv.tv_usec = (millisecond % 1000) * 1000;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "errno=%d, setsockopt(SO_RCVTIMEO) error", errno);
    return 1;
  }
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "errno=%d, setsockopt(SO_SNDTIMEO) error", errno);
    // The receive timeout set above stays in force.
    return 1;
  }
  return 0;
}

int set_non_blocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) {
    ORU_LOG(ORU_LOG_ERROR, "unable to get fd flags");
    return flags;
  }
  // F_SETFL replaces the whole set of status flags, so the bit is added to those just read.
  int ret = fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (ret < 0) {
    ORU_LOG(ORU_LOG_ERROR, "unable to set fd flags");
    return ret;
  }
  return 0;
}

int set_blocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    ORU_LOG(ORU_LOG_ERROR, "errno=%d, unable to set fd flags", errno);
    return -1;
  }
  return 0;
}

int set_dupfd_cloesec(int fd) {
  int flags = fcntl(fd, F_GETFD, 0);
  if (flags < 0) {
    ORU_LOG(ORU_LOG_ERROR, "unable to get fd flags");
    return flags;
  }
  // Close-on-exec belongs to this descriptor alone, whereas O_NONBLOCK above is shared with its
  // duplicates.
  int ret = fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  if (ret < 0) {
    ORU_LOG(ORU_LOG_ERROR, "unable to set fd flags");
    return ret;
  }
  return 0;
}
