// Listening sockets of the plain port (listen_port) and the TLS port (listen_port - 1), their listener
// threads and the accepting of connections onto the event loop.
#pragma once

#include <stdint.h>
#include <sys/select.h>

struct agent_socket {
  int socket_num;    // 1 or 2 listening sockets
  int socket_fd[2];  // -1: not open, opened on the listener's next cycle
  char is_loop_ip;   // 1 when the management address counts as loop-back
};

extern agent_socket g_agent_socket;    // plain port
extern agent_socket g_openssl_socket;  // TLS port
extern volatile uint8_t g_agent_manager_ip_changed;
extern volatile uint8_t g_openssl_manager_ip_changed;

// Module step "TransportService": plain, then TLS sockets. 1 when a listener cannot be set up; a
// socket that cannot be opened does not fail the step (it is retried every cycle).
[[nodiscard]] int InitUvoTransportService();
// 1 plain, 2 TLS.
[[nodiscard]] int agent_transport_service_init(int initType);
void set_agent_socket_num();
void set_openssl_socket_num();
// The address slot index binds, by the plan; in a sandbox a loop-back one whatever the plan names
// (config/listen_ip.h).
const char *GetSocketIpStrig(agent_socket *p_socket, int index);
// Whether slot index would bind the address another slot of the same listener has: a lower slot, or a
// higher one that is open (a management address that is the loop-back one, or is turned to it in a
// sandbox). Such a slot is left closed and not tried, where a bind would only find the port taken,
// every second; the port is served on that address all the same.
bool agent_socket_slot_repeats(agent_socket *p_socket, int index);
[[nodiscard]] int agent_transport_socket_init(agent_socket *p_socket, int index, int listen_port);

// Listener thread functions and one cycle's wait.
void *agent_transport_service_handle(void *arg);
void *agent_transport_openssl_handle(void *arg);
void SetSelectSocket(fd_set *set, agent_socket *socket, int sslFlage);
[[nodiscard]] int agent_transport_accept_socket(int listen_fd, int ssl_flag);
void check_manage_ip_change();

// Start the listener threads (the TLS one also starts the hourly verification check timer). 0 / 1.
[[nodiscard]] int start_transport_thread_service();
[[nodiscard]] int start_transport_openssl_service();

// A listening port another process holds at the start: one warning naming the port and its holder (pid,
// program, user) in the run log and on the start's standard error. what: "TLS port" and the like; ip:
// the address the listener tried to bind, whose holder is named (not one on the port at another address).
void listen_port_held_warn(const char *what, const char *ip, int port);

// Test only: a listener cycle's reopening of the slots that are not open (0 plain, 1 TLS), without its wait.
void TEST_agent_transport_reopen(int ssl_flag);
// Test only: a listener cycle without its wait (0 plain, 1 TLS): the reaction to a management address
// change, then the reopening.
void TEST_agent_transport_cycle(int ssl_flag);
// Test only: ends both listener threads after their current cycle and joins them.
void TEST_agent_transport_stop();
