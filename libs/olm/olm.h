// Service-node monitor library: the state of the node's applications.
//
// On one machine the monitor's application table is a text file under the sandbox root (NORVANE_ROOT),
// written by whatever plays the applications (a test, a fake VBS): one line per application,
//
//   <application id> <LS id> <logic id> <status>
//
// numbers in decimal or 0x-hexadecimal, blanks between them; '#' starts a comment line. Status 0 is
// normal, 2 invalid, any other value abnormal. The file is read afresh at every call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OLM_APP_TABLE "/var/run/olm/app_table"

#define OLM_OK 0
#define OLM_ERR_PARA 1       // null info
#define OLM_ERR_NO_TABLE 2   // the table cannot be read
#define OLM_ERR_NOT_FOUND 3  // no line for the application id

typedef struct {
  uint64_t ls_id;
  uint32_t logic_id;
  uint32_t status;
} olm_app_mon_info;

// The application's line of the table: OLM_OK with *info filled, or an OLM_ERR_ code. A later line of
// the same id wins, so a writer may append changes.
int olm_get_appstatus(uint32_t app_id, olm_app_mon_info *info);

// While this file exists under the root, every olm_shm_ops_init fails and counts nothing (a sandbox's
// way to refuse the table).
#define OLM_INIT_FAIL_FILE "/var/run/olm/init_fail"

// Opens the application table (created empty, with its folder, when missing) for the process's users.
// Opens are counted: every further init only counts, and only the exit that balances the first init
// closes the table. OLM_OK, or OLM_ERR_NO_TABLE (nothing counted). Thread-safe.
int olm_shm_ops_init(void);
// Balances one init; the last closes the table. An exit without an open init does nothing.
void olm_shm_ops_exit(void);
// Number of opens not yet balanced.
int olm_shm_ops_open_count(void);

// The message channel between the node side (the CM agent) and each service process, per module id.
// A process's library connects to a UNIX socket under the root (made with mode 0600), names its LS id
// once and then carries whole messages both ways; each side's handlers run on a thread of the library,
// no lock of the library held. The node side takes a process only when the socket's peer runs as an
// allowed uid (by default its own uid and root), since an accepted peer may speak for any LS id.
#define OLM_MSG_SOCKET "/var/run/olm/msg.sock"
// While this file exists under the root, every message-handler registration (either side) fails.
#define OLM_REG_FAIL_FILE "/var/run/olm/reg_fail"

#define OLM_ERR_REG 4   // registration refused: the switch above, no LS id, or the socket cannot be served
#define OLM_ERR_SEND 5  // no connection to the peer, or the write failed

// Called for each message a node side sends to this process for the module.
typedef void (*olm_agent_msg_handler)(void *msg, int32_t len);
// Called for each message a process sends to the module: the LS id the process named.
typedef void (*olm_server_msg_handler)(uint32_t lsid, void *msg, int32_t len);

// The LS id this process speaks for. The monitor knows it from starting the process; here a process
// sets it, or NRV_OLM_LSID (decimal) in its environment is read at the first registration.
void olm_agent_set_ls_id(uint32_t lsid);
// Installs (or replaces) the module's handler and starts the library's connection to the node side,
// which it keeps retrying while the node side is not there. OLM_OK, OLM_ERR_PARA (null handler) or
// OLM_ERR_REG.
int olm_agent_register_message_handler(uint32_t mid, olm_agent_msg_handler handler);
// One whole message to the node side's module. OLM_OK, OLM_ERR_PARA (null buffer with a length, or a
// message too large) or OLM_ERR_SEND (not connected, or the write failed).
int olm_agent_send_to_server(uint32_t mid, void *buf, uint32_t len);
// 1 while this process's connection to the node side is up.
int olm_agent_connected(void);

// Installs (or replaces) the module's handler and starts serving the socket. OLM_OK, OLM_ERR_PARA or
// OLM_ERR_REG (also when another live node side serves the socket).
int olm_server_register_message_handler(uint32_t mid, olm_server_msg_handler handler);
// One whole message to the process that named lsid. OLM_OK, OLM_ERR_PARA or OLM_ERR_SEND.
int olm_server_send_to_agent(uint32_t lsid, uint32_t mid, void *buf, uint32_t len);
// The uids whose processes the node side takes; n 0 restores the default (own uid and root). Applies
// to connections accepted afterwards.
void olm_server_set_allowed_uids(const uint32_t *uids, size_t n);
// Connections refused since the node side started serving.
unsigned olm_server_refused_peers(void);

// Notifier chains of the node side: what happens to the processes. A process registers over its
// connection with its version (its incarnation; a higher number is newer) and later reports a fault,
// stop, restart or its unregistration; a registered process whose connection drops counts as a fault.
// Each event calls every callback of its chain, in registration order, on the library's thread, with no
// lock of the library held. Only connections the uid check took (see above) raise events.
#define OLM_CHAIN_NORMAL 0
#define OLM_CHAIN_FAULT 1
#define OLM_CHAIN_UNREGISTER 2
#define OLM_CHAIN_STOP 3
#define OLM_CHAIN_RESTART 4
#define OLM_CHAIN_NUM 5
// While "/var/run/olm/chain_fail_<chain>" exists under the root, registrations on that chain fail.
#define OLM_CHAIN_FAIL_FILE "/var/run/olm/chain_fail_"
#define OLM_NOTIFY_DONE 1        // a callback took the event
#define OLM_NOTIFY_BAD 0x8002    // a callback refused it

typedef struct olm_notifier_block {
  int (*notifier_call)(struct olm_notifier_block *nb, int32_t event, void *data);
  struct olm_notifier_block *next;
  int priority;
} olm_notifier_block;
// The data of every event: the process's LS id and version, and the chain's number.
typedef struct proc_event_report {
  uint32_t lsid;
  uint32_t version;
  int32_t event;
} proc_event_report_t;
typedef int (*olm_notifier_fn)(olm_notifier_block *nb, int32_t event, void *data);

// Adds cb to the chain (file and line name the caller in the library's records). OLM_OK, OLM_ERR_PARA
// (no callback, a chain outside 0 to 4) or OLM_ERR_REG (the chain's switch above).
int __olm_notifier_chain_register_cb(int32_t chain, olm_notifier_fn cb, const char *file, int line);
// The process side: registers this process with its version (sent at once when connected, else on
// connecting, and again after every reconnect).
int olm_agent_register_process(uint32_t version);
// Reports OLM_CHAIN_FAULT, _STOP, _RESTART or _UNREGISTER for this process with a version. OLM_OK,
// OLM_ERR_PARA (another chain) or OLM_ERR_SEND (not connected). An unregistration ends the registration.
int olm_agent_report_event(int32_t chain, uint32_t version);

// Stops both sides' threads, closes their sockets and forgets handlers, chains and the LS id (a test's
// or a process's exit). Never from a handler.
void olm_msg_stop(void);

#ifdef __cplusplus
}
#endif
