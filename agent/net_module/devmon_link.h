// The network sub-health manager's loop-back connection to the device monitor (its server on the
// loop-back address of the cluster's IP family, port 5555): the switch messages, the generic sends and
// the replies. Every write and the close of the socket happen under g_subscribe_info.lock, so no write
// can reach a descriptor closed and reused meanwhile. Replies of the handle map with one segment are
// queued to the sub-health event queue; any other reply, a read error or the peer closing drops the
// connection, and a drop resets the recorded ping-check list version to "0".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "config/net_subhealth_switch.h"
#include "rivnet/nrv_message_head.h"

// Replies handed on; a handler runs on the sub-health queue's thread with its own copy of the body.
struct devmon_handle_row {
  uint32_t type;
  void (*handler)(uint32_t type, const void *body, uint32_t len);
};

// Fills a zeroed head of a msg_len-byte message: command, magic, and one segment of the bytes past
// the head when there are any. Nothing else is set.
void net_sub_health_set_head(nrv_message_head_t *head, uint32_t msg_len, uint32_t command);

// The table of replies to hand on (the program registers DEVMON_HANDLE_MAP at start).
void nrv_devmon_set_handle_map(const devmon_handle_row *rows, size_t count);
// The device monitor's port (g_subscribe_info.port); 5555 unless changed.
void nrv_devmon_set_port(uint16_t port);
// Connects when there is no connection. A new connection re-arms the subscriptions (reg_flag) and the
// deliveries of six switches (not connection detect nor pause storm). 0 connected; 1 otherwise. A new
// connection is made, its connect and then the wait for its accept, within the receive time-out
// (net_recv_timeout_seconds) with the lock let go: a listener of another user than root or the agent's
// refuses it at once, even while the connect is still in progress. Another thread that needs the link
// meanwhile takes that connection's verdict, waiting for it as long as its own receive time-out at most
// (then 1, logged).
int reconnect_devmon(subscribe_info *info);
// Writes one 102-byte switch message. 0 when all of it was written; 1 otherwise (no connection too).
int NotifySubhealthSwitch(uint32_t command, int value);
// Sends every switch whose notify flag is set, in table order; a flag is cleared only after its value
// was written whole, and raised again when the value changed meanwhile.
void net_sub_health_notify_switches();
// Writes a 98-byte head with cmd as cmd_type (one segment of len bytes when len is not 0), then the
// body; connects first when there is no connection. 0 when both were written completely; 1 otherwise.
int nrv_send_msg_to_devmon(const void *body, uint32_t len, uint32_t cmd);
// Called after each new connection, with the link's lock held: the hook must not write to the link
// (it may arm work that does). Null: none. Set once at start.
void nrv_devmon_set_connect_hook(void (*hook)());
// Drops the connection (one still waiting for its accept is not taken) and waits for its reader thread.
void nrv_devmon_close();
// Connections made so far (tests).
unsigned nrv_devmon_connections();
