// The agent's loop-back connection to the device monitor (its server on 127.0.0.1, port 5555): one
// message at a time written whole under the connection's lock, and the replies listed in the handle map
// handed to their handler. Connected on the first send; a failed write drops the connection and the
// next send connects again.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Replies handed on; a handler runs on the connection's reader thread with the reply's body.
struct devmon_handle_row {
  uint32_t type;
  void (*handler)(uint32_t type, const void *body, uint32_t len);
};

// The table of replies to hand on (the program registers DEVMON_HANDLE_MAP at start).
void nrv_devmon_set_handle_map(const devmon_handle_row *rows, size_t count);
// The device monitor's port; 5555 unless changed (tests).
void nrv_devmon_set_port(uint16_t port);
// Writes a 98-byte head with cmd as cmd_type (one segment of len bytes when len is not 0), then the body.
// 0 when both were written completely; 1 otherwise, also when no connection can be made.
int nrv_send_msg_to_devmon(const void *body, uint32_t len, uint32_t cmd);
// Drops the connection and waits for its reader thread.
void nrv_devmon_close();
