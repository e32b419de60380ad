// What the device monitor calls of the network sub-health manager: its event queue, its bond test and
// its storage plane table. The queue is drained one entry at a time by its own thread (every 500 ms,
// sooner when an entry arrives), each handler running with its own copy of the body.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>

typedef void (*sub_health_msg_handler_t)(void *body, size_t len);

// Copies len bytes of body onto the queue with their handler. Always 0: a lost message (no memory, a
// body of 0 bytes or over 16 MiB) is only logged.
int handle_save_msg(int tag, const void *body, size_t len, sub_health_msg_handler_t handler);
// The same for a handler that also takes the tag (the device monitor's replies).
int handle_save_tagged_msg(int tag, const void *body, size_t len,
                           void (*handler)(uint32_t tag, const void *body, uint32_t len));
// The device monitor's NIC and PCIe notifications (tag 41) reach the intake the sub-health manager
// registers at its start; before that they are dropped with a log line.
void net_subhealth_set_event_intake(sub_health_msg_handler_t intake);
void net_subhealth_event_intake(void *body, size_t len);
// The device monitor's ping events (tag 51) reach the sender the sub-health manager registers at its
// start; before that they are dropped with a log line.
void net_subhealth_set_ping_forward(sub_health_msg_handler_t forward);
void net_subhealth_ping_forward(void *body, size_t len);
// Empties the queue (start-up).
void init_send_queue();
// Starts the queue's thread once (the first queued entry starts it too); later calls find it
// running. 0, or 1 ("create thread fail").
int NetDevmonEventThreadCreate();
// 1 when the interface is a bond (the bonding driver has its status file /proc/net/bonding/<name>).
int nic_is_bond(const char *name);
// Entries queued and entries dropped so far, by tag (tests).
int sub_health_saved_events(int tag);
int sub_health_refused_events(int tag);
// Waits up to timeout_ms until the queue is empty and no handler runs: false when it is not by then
// (tests: a case ends only after the handlers of what it queued, which use the state it restores).
bool sub_health_queue_TEST_await_idle(int timeout_ms);
