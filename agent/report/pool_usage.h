// The pool usage query (0x3C0): the management service asks for the capacities of the storage pools
// the local VBS serves. The request goes on to the VBS over the asynchronous channel and the VBS's
// answer goes back unchanged; on its way the callback works out each pool's usage in percent, logs it
// and counts the pools in the statistics state (pool_usage_num).
//
// Threads: the handler runs on the asynchronous request thread, the callback on the channel's queue
// thread, before the answer is written. pool_usage_num is atomic; the statistics thread reads it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

#define POOL_USAGE_BODY_MAX 118  // body bytes behind the manager address
#define POOL_USAGE_ROWS 3

// One logged usage row: "time", "pool_id" or "pool_usage", and its text.
struct pool_usage_info {
  char key[16];
  char value[48];
};

// The asynchronous handler: 0 when the request went to the VBS (its answer follows), else the status
// the core answers with at once: DA_FAIL for a bad length or address, DA_ERR_TYPE for an unmapped
// type, DA_ERR_PARA when the body cannot be rebuilt, or the channel's code.
int norvane_agent_get_pool_capacity(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);
// The VBS's answer (or its time-out, 543015 without a body) before it goes to the manager: never changes
// it. A readable answer of n pools sets pool_usage_num to n; one whose pools hold a total of 0 leaves it
// 0; one that cannot be read leaves it as it was.
void get_pool_capacity_callback(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, void *args);
// 0 when the answer can be read: a request, a body, status 0 and more than 13 bytes. 1 otherwise.
int CheckInputParaForGetPoolCapCb(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Fills the usage rows of one pool and logs them (debug level); position is not used. 0, or -1 when
// the time stamp cannot be copied.
int get_pool_usage(nrv_u16 pool_id, double usage, nrv_u16 position);
// The rows get_pool_usage logs: the cycle's time stamp, the pool id ("%d") and the usage ("%.7lf").
int fill_pool_usage_info(nrv_u16 pool_id, double usage, pool_usage_info rows[POOL_USAGE_ROWS]);

// The request body's check: an address of ip_len bytes (16, or 64 in the wide form), then at most
// POOL_USAGE_BODY_MAX bytes. 0 with the address text (its last byte forced to NUL) in ip (at least
// ip_len bytes); DA_FAIL (logged) for a bad length or an address holding an injection character.
int pool_usage_check_request(const uint8_t *body, uint32_t length, uint32_t ip_len, char *ip, size_t ip_size);

// Tests: the VBS's time-out in channel ticks of 100 ms (0 restores 120 s).
void pool_usage_TEST_set_ticks(uint32_t ticks);
