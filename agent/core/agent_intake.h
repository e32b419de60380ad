// Request intake: the event-loop callback of an accepted management connection, routing of a request
// to its queue by command code, the inline answering, and the release of a connection.
//
// One request per connection. Whoever writes the answer releases the connection (free_ssl_data). A
// request dropped before a queue takes it gets no answer; only a message version above 52 is answered
// (status DA_ERR_NO_SUPPORT_VERSION).
#pragma once

#include "core/agent_epoll.h"
#include "core/agent_frame.h"
#include "core/agent_queue.h"

// Server type of the node, set by the start-up step "GetServerType"; 0 is the SDI type.
struct sdi_agent_server_type_t {
  int server_type;
  char str_server_type[128];
};
inline constexpr int AGENT_SERVER_TYPE_SDI = 0;
extern sdi_agent_server_type_t g_agent_server_flag;  // server_type starts at -1 (not known, not SDI)
int get_agent_server_flag();

// Hooks into subsystems that are built elsewhere. Each starts out as the neutral behaviour noted and is
// replaced at start-up by the owner's function. Set them before the loop and the threads run.
struct agent_core_hooks_t {
  // High-risk signature check of a received frame: 0 accept (the trailer may be stripped), 1 refuse.
  // Neutral: accept unchanged.
  int (*risk_operation)(uvi_agent_comm_struct *comm_msg);
  // Non-zero: the command is not allowed in upgrade mode, the value is the answer's status.
  // Neutral: 0.
  int (*checkUpgradeMode)(uint32_t type);
  // 3 when the type word is not a common command of a local storage process. Neutral: 3.
  int (*norvane_agent_common_cmd_is_have_code)(uint32_t type);
  // Forwards a common command; 0 when it took the request over. Neutral: not supported.
  int (*norvane_agent_common_cmd_handle)(norvane_agent_req_hdr *req, int fd, ev_user_data_t *p_user_data);
  // Handles one SDI queue entry; 0 on success. Neutral: not supported, request still held.
  int (*sdi_msg_handle)(pending_msg_t *entry, int *request_released);
  // Sends a component answer (rsp, the entry's user data, the descriptor); 0 when sent.
  int (*component_response_handle)(norvane_agent_rsp_hdr *rsp, void *user_data, int *context);
  // Releases a component queue entry (request and component connection data).
  void (*free_component_request)(pending_msg_t *entry);
  // Starts the process monitor thread (step "AsyncThread"); 0 when started. Set by the program to
  // supervision's; unset, the step fails with a line saying so.
  int (*start_monitor_thread_service)();
  // Starts the process alarm collection thread (step "AsyncThread"); 0 when started. Set by the program
  // to the process alarms'; unset, the step fails with a line saying so.
  int (*start_heartbeat_get_alarm_thread_service)();
};
extern agent_core_hooks_t g_agent_core_hooks;

// Event-loop callback of an accepted connection; p_data is its ev_user_data_t.
void rx_handle(ev_io_t *p_evio, int fd, int mask, void *p_data);

int check_mask_and_openssl(ev_io_t *evio, int fd, int mask, ev_user_data_t *p_user_data);
void failedHandleParseMessage(ev_loop_t *evlp, int fd, ev_user_data_t *p_user_data, norvane_agent_req_hdr *req,
                              uint8_t *value);

int IsAsyncOrSdiRequest(norvane_agent_req_hdr *req);
int HandleAsyncAndSdiRequest(norvane_agent_req_hdr *req, pending_msg_t *pending_m);
void handle_request_msg_to_que(norvane_agent_req_hdr *req, pending_msg_t *pending_m, ev_user_data_t *p_user_data,
                               int fd);
void handle_request_msg_by_handle_type(norvane_agent_req_hdr *req, pending_msg_t *pending_m,
                                       ev_user_data_t *p_user_data, int fd);

// Dispatches one request, writes the audit line and the answer, frees request and answer. 0 on
// success, 1 on failure. Does not close the connection.
int request_bussiness_handle(norvane_agent_req_hdr *req, int fd, ev_user_data_t *p_user_data);

// Routing predicates on the command code: 0 when the code IS in the list, 1 otherwise.
int is_send_msg_to_agent_thread_pool(uint16_t code);
int is_query_requeset_msg(uint16_t code);
int agent_is_daz_requeset_msg(uint16_t code);
int agent_is_pool_requeset_msg(uint16_t code);
// 1 for an SDI code.
int is_sdi_cmd(uint16_t code);
// 0 inline, 1 relay to the management service, 2 synchronous queue.
int get_handle_type_by_msg_code(uint16_t code);

// Releases a connection: the record with its TLS object, then the socket (unless fd is 0).
void free_ssl_data(ev_user_data_t *p_user_data, int fd);
void free_userdata(ev_user_data_t *p_user_data);

// Answers the request held in pending_m with errcode and no body (audit line, 8-byte header). Frees
// nothing and closes nothing.
void async_ev_error_snd_2_uvi(pending_msg_t *pending_m, int errcode);
