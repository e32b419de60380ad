// Whole-buffer reads and writes on plain sockets, and the small socket settings the listeners and the
// outbound link use.
#pragma once

#include <stddef.h>
#include <sys/types.h>

// Reads exactly len bytes. Returns len on success; the count read so far (< len) when the peer closes;
// -1 on an error or a null buffer (also after three 100 ms retries of EAGAIN / EINPROGRESS). The error
// value can never equal len.
[[nodiscard]] ssize_t do_read(int fd, void *buf, size_t len);

// Writes all len bytes. Returns len on success; the count written so far when write returns 0; -1 on an
// error (would-block included) or a null buffer.
[[nodiscard]] ssize_t do_write(int fd, void *p_buf, size_t len);

// Sets SO_RCVTIMEO and SO_SNDTIMEO to `millisecond`; 0 does nothing. 0 on success, 1 on failure.
[[nodiscard]] int net_set_timeout(int fd, long millisecond);
// Add O_NONBLOCK / FD_CLOEXEC; 0 on success, otherwise the failing call's result.
[[nodiscard]] int set_non_blocking(int fd);
[[nodiscard]] int set_dupfd_cloesec(int fd);
// Takes O_NONBLOCK off again; 0, or -1.
[[nodiscard]] int set_blocking(int fd);
